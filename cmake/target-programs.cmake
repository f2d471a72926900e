# target-programs: the programs that the suite runs: this build's, or those of another toolchain's build beside it.
#
# The suite needs fork, exec, resource limits, chroot, a terminal and
# seccomp, which Windows has none of; but a suite built for this host runs
# Windows programs through wine.  MAIN_TARGET_TOOLCHAIN names the toolchain
# file of such a target.  Its main, main_seed and main_reference are then
# configured at once into target/ in this build's folder, with this build's
# settings, and built before the suite, and the suite reads that build's facts
# instead of this one's: what it runs, how it is started and how it was
# linked are all the target's.
#
# Defines main_target_facts (the facts that the suite is built with) and
# main_target_programs (what the suite runs, up to date), and sets
# MAIN_TARGET_FACTS to the facts.sh that describes them; this configure
# reads the same facts from their facts.cmake.

set(MAIN_TARGET_TOOLCHAIN "" CACHE FILEPATH "A toolchain file whose programs the suite runs, built beside it")

add_library(main_target_facts INTERFACE)
add_custom_target(main_target_programs)
if(NOT MAIN_TARGET_TOOLCHAIN)
  target_link_libraries(main_target_facts INTERFACE main_facts)
  add_dependencies(main_target_programs main main_seed main_reference)
  set(MAIN_TARGET_FACTS "${PROJECT_BINARY_DIR}/facts.sh")
  return()
endif()

set(target_dir "${PROJECT_BINARY_DIR}/target")
string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
message(STATUS "Configuring the programs of ${MAIN_TARGET_TOOLCHAIN} in ${target_dir}")
execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${PROJECT_SOURCE_DIR}" -B "${target_dir}" -G "${CMAKE_GENERATOR}"
            "-DCMAKE_TOOLCHAIN_FILE=${MAIN_TARGET_TOOLCHAIN}" "-DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}"
            "-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}" "-DCMAKE_CXX_FLAGS_${config}=${CMAKE_CXX_FLAGS_${config}}"
            "-DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}" "-DMAIN_STATIC=${MAIN_STATIC}"
            "-DMAIN_FORTIFY=${MAIN_FORTIFY}" -DMAIN_SEED_DOUBLE=ON
    RESULT_VARIABLE failed
)
if(failed)
  message(FATAL_ERROR "the programs of ${MAIN_TARGET_TOOLCHAIN} could not be configured")
endif()
target_include_directories(main_target_facts INTERFACE "${target_dir}/facts")
set(MAIN_TARGET_FACTS "${target_dir}/facts.sh")
add_custom_target(
    main_target_build
    COMMAND "${CMAKE_COMMAND}" --build "${target_dir}" --target main main_seed main_reference
    COMMENT "Building the programs of ${MAIN_TARGET_TOOLCHAIN}"
    USES_TERMINAL
)
add_dependencies(main_target_programs main_target_build)

# A wine target's runs share the prefix that its build names, which is made
# before the first row and whose server is ended after the last.
include("${target_dir}/facts.cmake")
if(facts_wine_prefix)
  separate_arguments(emulator UNIX_COMMAND "${facts_emulator}")
  list(GET emulator 0 wine)
  set(script "${PROJECT_SOURCE_DIR}/cmake/wine-prefix.cmake")
  set(defines "-DENVIRONMENT=${facts_emulator_environment}" "-DWINE=${wine}" "-DWINESERVER=${facts_emulator_server}")
  add_test(NAME WinePrefix.Made COMMAND "${CMAKE_COMMAND}" -DACTION=make ${defines} -P "${script}")
  add_test(NAME WinePrefix.ServerEnded COMMAND "${CMAKE_COMMAND}" -DACTION=end ${defines} -P "${script}")
  set_tests_properties(WinePrefix.Made PROPERTIES FIXTURES_SETUP main_target TIMEOUT 120)
  set_tests_properties(WinePrefix.ServerEnded PROPERTIES FIXTURES_CLEANUP main_target)
endif()
