// rows: how a row of a table is named in its test's name and shown in a failure.

#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "harness/child.hpp"

namespace harness {

// A row shows as its name in a failure's message, rather than as a dump of
// its bytes.  GoogleTest finds a printer by argument-dependent lookup
// alone, so a table brings this one into the namespace of its rows with
// `using harness::operator<<;`.  Only a type with a printable name member
// counts as a row, so that nothing else in that namespace prints this way.
template <class Row, class = decltype(std::declval<std::ostream &>() << std::declval<const Row &>().name)>
std::ostream &operator<<(std::ostream &out, const Row &row)
{
  return out << row.name;
}

// A test's name taken from its row's: the last argument of
// INSTANTIATE_TEST_SUITE_P for a table whose rows are named.
struct RowName {
  template <class Row>
  std::string operator()(const testing::TestParamInfo<Row> &info) const
  {
    return info.param.name;
  }
};
inline constexpr RowName row_name{};

// A row's setting, held once however often its row is copied.  GoogleTest
// copies each row several times while it registers the table, in every
// process that it starts, whatever test that process runs; a setting of a
// mebibyte of arguments would be copied each time.
class SharedSetting {
 public:
  SharedSetting(Setting setting) : setting_(std::make_shared<const Setting>(std::move(setting))) {}
  operator const Setting &() const { return *setting_; }

 private:
  std::shared_ptr<const Setting> setting_;
};

}  // namespace harness
