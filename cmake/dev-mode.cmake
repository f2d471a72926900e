# dev-mode: what only the program's developers build: CTest, the memcheck settings and the suite.

# For ctest -T memcheck.  Valgrind follows the suite into each run of the
# program, and a finding in either makes that process exit 99, so the test
# fails whatever becomes of the log, which the two processes share.  Blocks
# still reachable at exit (the C++ runtime's emergency exception pool, when
# it is not freed) are neither shown nor counted; lost blocks are errors.
# The system's own programs, which the harness's tests run, are not
# followed: their findings are not ours.  Origins of uninitialised values
# are not tracked: that changes no finding, only what its report says,
# and costs every row of the suite its shadow of each value; to see where
# one came from, run its row again with --track-origins=yes added here.
set(MEMORYCHECK_COMMAND_OPTIONS
    "-q --trace-children=yes --trace-children-skip=/bin/*,/usr/bin/* --leak-check=full --show-leak-kinds=definite,indirect,possible --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=99 --num-callers=30"
    CACHE STRING "Options given to valgrind by ctest -T memcheck")
# Under valgrind or an emulator the suite runs a few times, each run a
# shard of its rows (GoogleTest's GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX),
# rather than once per row: there a start of the suite costs more than
# most rows.  The shards are CTest tests labelled shard and the rows tests
# labelled row, so that a test preset takes one or the other; a build that
# asks for no shards has only the rows.
set(MAIN_SUITE_SHARDS 0 CACHE STRING "How many shards of the suite to register beside its rows, or 0 for none")
# Whether the suite can ask if it runs under valgrind (RUNNING_ON_VALGRIND),
# so that a row that valgrind cannot follow skips there with its reason.
# Without the header (which Debian's valgrind package installs) the
# suite cannot tell, and builds all the same.
include(probe-cache)
main_source_compiles("#include <valgrind/valgrind.h>\nint main() { return RUNNING_ON_VALGRIND ? 1 : 0; }"
                     MAIN_VALGRIND_HEADER)
include(CTest)
include(target-programs)  # what the suite runs: this build's programs or another toolchain's
if(BUILD_TESTING)
  add_subdirectory(tests)
endif()
