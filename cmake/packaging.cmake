# packaging: the .tar.gz and .deb that cpack makes of the installed tree.
#
# Both install under /usr, and both are reproducible: built again from the
# same tree, in another folder, under another umask, time zone or locale,
# or later, they are the same bytes.  cpack 3.25 gets part of the way by
# itself and cmake/cpack-finish.cmake does the rest; what each part takes
# is said where it is set.

set(CPACK_PACKAGE_NAME "${PROJECT_NAME}")
set(CPACK_PACKAGE_VENDOR "The main developers")
set(CPACK_PACKAGE_CONTACT "${MAIN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "seed the C library's generator from the clock and exit")
# One string: set() given several joins them as a list, and the semicolons
# between them would start the description's lines.
set(CPACK_PACKAGE_DESCRIPTION "main seeds the C library's pseudo-random generator with the low 32 bits
of the current calendar time and exits with status 0.  It reads no
argument, environment variable, file or standard input, and writes nothing.")
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# A cross build's tarball names its architecture, as the .deb does; the
# host's keeps the plain name.  (cpack 3.25 takes CPACK_ARCHIVE_FILE_NAME
# only for a package per component, so the name is set for all packages;
# the .deb keeps Debian's own name, DEB-DEFAULT.)
if(CMAKE_CROSSCOMPILING)
  set(CPACK_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}-Linux-${MAIN_DEBIAN_ARCH}")
endif()
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The target's architecture, which a cross build's toolchain file names;
# cpack would otherwise take the host's.
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${MAIN_DEBIAN_ARCH}")

# ---- The time of the release ----

# Every time in the packages is the time of the release, the one date that
# packaging/changelog.in keeps, so that the two cannot drift apart.  cpack
# takes SOURCE_DATE_EPOCH from its environment (the .deb's member times and
# its ar headers, the .tar.gz's member times, and both gzip headers, which
# it then leaves without a time); a packager's own SOURCE_DATE_EPOCH wins.
file(STRINGS "${PROJECT_SOURCE_DIR}/packaging/changelog.in" signature REGEX "^ -- ")
list(GET signature 0 signature)
set(date_pattern "([A-Z][a-z][a-z]), ([0-9][0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
string(APPEND date_pattern "([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([-+][0-9][0-9][0-9][0-9])$")
if(NOT signature MATCHES "  ${date_pattern}")
  message(FATAL_ERROR "packaging/changelog.in: no date of the form 'Sun, 20 Dec 2026 00:00:00 +0000' in '${signature}'")
endif()
set(local_time "${CMAKE_MATCH_1}, ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} ${CMAKE_MATCH_5}:${CMAKE_MATCH_6}:${CMAKE_MATCH_7}")
math(EXPR day "1${CMAKE_MATCH_2} - 100")
math(EXPR year "${CMAKE_MATCH_4}")
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months "${CMAKE_MATCH_3}" month)
math(EXPR clock "(1${CMAKE_MATCH_5} - 100) * 3600 + (1${CMAKE_MATCH_6} - 100) * 60 + (1${CMAKE_MATCH_7} - 100)")
string(SUBSTRING "${CMAKE_MATCH_8}" 0 1 sign)
string(SUBSTRING "${CMAKE_MATCH_8}" 1 2 hours)
string(SUBSTRING "${CMAKE_MATCH_8}" 3 2 minutes)
math(EXPR offset "${sign}((1${hours} - 100) * 3600 + (1${minutes} - 100) * 60)")
# Days since 1970-01-01 of a day of the Gregorian calendar, counted in
# years that begin in March so that the leap day comes last.
math(EXPR month "${month} + 1")
if(month LESS_EQUAL 2)
  math(EXPR year "${year} - 1")
  math(EXPR month "${month} + 9")
else()
  math(EXPR month "${month} - 3")
endif()
math(EXPR era "${year} / 400")
math(EXPR year_of_era "${year} - ${era} * 400")
math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
math(EXPR MAIN_SOURCE_DATE_EPOCH "(${era} * 146097 + ${day_of_era} - 719468) * 86400 + ${clock} - ${offset}")
# The arithmetic is checked against CMake's own calendar: the time read
# back in the changelog's zone must be the changelog's, weekday and all.
set(saved "$ENV{SOURCE_DATE_EPOCH}")
math(EXPR shifted "${MAIN_SOURCE_DATE_EPOCH} + ${offset}")
set(ENV{SOURCE_DATE_EPOCH} "${shifted}")
string(TIMESTAMP read_back "%a, %d %b %Y %H:%M:%S" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved}")
if(NOT read_back STREQUAL local_time)
  message(FATAL_ERROR "packaging/changelog.in's date '${local_time}' came out as ${MAIN_SOURCE_DATE_EPOCH}, "
                      "which is '${read_back}': the date or its weekday is wrong")
endif()

# ---- What cpack cannot do by itself ----

# Read by cpack before it makes each package: the release's time, unless
# the packager gave one.
configure_file(cmake/cpack-project.cmake.in cpack-project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/cpack-project.cmake")
# Run on each package that cpack has written; these reach it from here.
set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/cpack-finish.cmake")
set(CPACK_MAIN_BUILT_USING "${MAIN_BUILT_USING}")
set(CPACK_MAIN_LINKS_STATIC "${MAIN_LINKS_STATIC}")
set(CPACK_MAIN_LIBRARY_DIRS "")
if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps looks for the target's libraries where Debian's cross
  # library packages put them.
  foreach(root IN LISTS CMAKE_FIND_ROOT_PATH)
    list(APPEND CPACK_MAIN_LIBRARY_DIRS "${root}/lib")
  endforeach()
endif()
include(CPack)
