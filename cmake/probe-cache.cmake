# probe-cache: answers of configure's probes, shared by the build folders of one toolchain.
#
# A probe's answer depends on the toolchain and on what it is asked with,
# not on the build folder; yet every fresh folder would compile it again,
# and CI configures a score of folders with a handful of toolchains.  When
# the environment's MAIN_PROBE_CACHE names a folder, each answer is kept
# there under a key that hashes everything the answer can depend on: the
# compiler (its path, identity, version and time of change), the toolchain
# file and its neighbours, every flag and CMAKE_REQUIRED_* variable that
# try_compile passes on, the environment that steers the compiler driver,
# the probe's own question and this file.  Anything else changed asks the
# question again.  Without MAIN_PROBE_CACHE nothing is shared.
#
# The answer depends on the installed packages too, which the key cannot
# see; so the folder is meant to live for one run of CI, on one machine,
# and to be removed with it (.ci/run makes it in its scratch folder).

include_guard(GLOBAL)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)

# Sets OUT to the key of the question KIND VAR ARGN..., or to nothing when
# no cache is in use.
function(main_probe_key out kind var)
  set(folder "$ENV{MAIN_PROBE_CACHE}")
  if(NOT folder)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  file(REAL_PATH "${CMAKE_CXX_COMPILER}" compiler)
  file(TIMESTAMP "${compiler}" changed "%s" UTC)
  set(toolchain "")
  if(CMAKE_TOOLCHAIN_FILE)
    # A toolchain file may include its neighbours (debian-cross.cmake).
    get_filename_component(toolchain_folder "${CMAKE_TOOLCHAIN_FILE}" DIRECTORY)
    file(GLOB neighbours "${toolchain_folder}/*.cmake")
    list(SORT neighbours)
    foreach(file IN ITEMS "${CMAKE_TOOLCHAIN_FILE}" ${neighbours})
      file(SHA256 "${file}" hash)
      string(APPEND toolchain "${file}=${hash};")
    endforeach()
  endif()
  file(SHA256 "${CMAKE_CURRENT_FUNCTION_LIST_FILE}" mechanism)
  string(TOUPPER "${CMAKE_TRY_COMPILE_CONFIGURATION}" try_config)
  set(question "")
  foreach(
      name IN
      ITEMS CMAKE_VERSION
            CMAKE_CXX_COMPILER
            CMAKE_CXX_COMPILER_ID
            CMAKE_CXX_COMPILER_VERSION
            CMAKE_CXX_COMPILER_TARGET
            CMAKE_CXX_COMPILER_EXTERNAL_TOOLCHAIN
            CMAKE_SYSROOT
            CMAKE_SYSTEM_NAME
            CMAKE_SYSTEM_PROCESSOR
            CMAKE_LINKER
            CMAKE_AR
            CMAKE_CXX_FLAGS
            CMAKE_CXX_FLAGS_DEBUG
            CMAKE_CXX_FLAGS_${try_config}
            CMAKE_EXE_LINKER_FLAGS
            CMAKE_EXE_LINKER_FLAGS_DEBUG
            CMAKE_EXE_LINKER_FLAGS_${try_config}
            CMAKE_STATIC_LINKER_FLAGS
            CMAKE_TRY_COMPILE_CONFIGURATION
            CMAKE_TRY_COMPILE_TARGET_TYPE
            CMAKE_POSITION_INDEPENDENT_CODE
            CMAKE_CXX_STANDARD
            CMAKE_CXX_STANDARD_REQUIRED
            CMAKE_CXX_EXTENSIONS
            CMAKE_REQUIRED_FLAGS
            CMAKE_REQUIRED_DEFINITIONS
            CMAKE_REQUIRED_INCLUDES
            CMAKE_REQUIRED_LINK_OPTIONS
            CMAKE_REQUIRED_LIBRARIES
            MAIN_RUNTIME_FLAGS
  )
    string(APPEND question "${name}=[${${name}}]\n")
  endforeach()
  foreach(name IN ITEMS CPATH CPLUS_INCLUDE_PATH LIBRARY_PATH COMPILER_PATH GCC_EXEC_PREFIX)
    string(APPEND question "ENV{${name}}=[$ENV{${name}}]\n")
  endforeach()
  string(APPEND question "compiler=${compiler}@${changed}\ntoolchain=${toolchain}\nmechanism=${mechanism}\n")
  string(APPEND question "kind=${kind}\nvar=${var}\n")
  foreach(word IN LISTS ARGN)
    string(APPEND question "argument=[${word}]\n")
  endforeach()
  string(SHA256 key "${question}")
  file(MAKE_DIRECTORY "${folder}")
  set(${out} "${folder}/${key}" PARENT_SCOPE)
endfunction()

# Sets FOUND when the cache holds an answer at KEY, and ANSWER to it.
function(main_probe_recall found answer key)
  set(${found} FALSE PARENT_SCOPE)
  if(key AND EXISTS "${key}")
    file(READ "${key}" said)
    set(${answer} "${said}" PARENT_SCOPE)
    set(${found} TRUE PARENT_SCOPE)
  endif()
endfunction()

# Caches VAR with ANSWER in this folder, as check_cxx_source_compiles
# would have, and says which, as it does.
function(main_probe_answered var answer)
  if(answer)
    message(STATUS "Performing Test ${var} - Success (asked before with this toolchain)")
  else()
    message(STATUS "Performing Test ${var} - Failed (asked before with this toolchain)")
  endif()
  set(${var} "${answer}" CACHE INTERNAL "Test ${var}")
endfunction()

# Keeps ANSWER at KEY.  Another configure may be asking the same
# question at the same time, so the answer is written aside and renamed
# into place, which is atomic: a reader finds the whole answer or none.
function(main_probe_keep key answer)
  if(key)
    string(RANDOM LENGTH 12 aside)
    file(WRITE "${key}.${aside}" "${answer}")
    file(RENAME "${key}.${aside}" "${key}")
  endif()
endfunction()

# check_cxx_source_compiles, with its answer shared.
function(main_source_compiles source var)
  if(DEFINED CACHE{${var}})
    return()
  endif()
  main_probe_key(key compiles "${var}" "${source}")
  main_probe_recall(found answer "${key}")
  if(found)
    main_probe_answered("${var}" "${answer}")
  else()
    check_cxx_source_compiles("${source}" "${var}")
    main_probe_keep("${key}" "${${var}}")
  endif()
endfunction()

# check_linker_flag for C++, with its answer shared.
function(main_linker_flag flags var)
  if(DEFINED CACHE{${var}})
    return()
  endif()
  main_probe_key(key links "${var}" ${flags})
  main_probe_recall(found answer "${key}")
  if(found)
    main_probe_answered("${var}" "${answer}")
  else()
    check_linker_flag(CXX "${flags}" "${var}")
    main_probe_keep("${key}" "${${var}}")
  endif()
endfunction()
