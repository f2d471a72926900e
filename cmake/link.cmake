# link: how main is linked: a static PIE where the toolchain can link one that starts, else a dynamic PIE.
#
# Needs hardening.cmake's main_flags and its check helpers, and
# platform.cmake's MAIN_IMAGE_FORMAT.  Sets MAIN_LINKER (the linker that
# links main: GNU ld, gold, lld, or unknown), MAIN_LINKS_STATIC (main needs
# no library beyond the system's: no shared object at all on ELF, only
# Windows' own DLLs on PE), MAIN_IMPORTS (the libraries that the static
# link's probe still named), MAIN_PACKS_RELOCATIONS, and MAIN_SYSTEM_DLLS,
# the list of Windows' own DLLs that a PE program may import from.

# The list is data, in windows-dlls.txt beside this file, which the suite
# reads too, through the facts.
file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/windows-dlls.txt" MAIN_SYSTEM_DLLS REGEX "^[^#]")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_CURRENT_LIST_DIR}/windows-dlls.txt")
set(system_dll_patterns "")
foreach(dll IN LISTS MAIN_SYSTEM_DLLS)
  string(REPLACE "." "\\." pattern "${dll}")
  string(REPLACE "*" ".*" pattern "${pattern}")
  list(APPEND system_dll_patterns "${pattern}")
endforeach()
list(JOIN system_dll_patterns "|" system_dll_patterns)

# The linker, as it names itself when the driver passes it --version with
# the link's flags, which may choose another one than the driver's own
# (-fuse-ld=lld); it is asked again on every configure, since a folder may
# be configured again with other flags.  The start-up layout extends GNU
# ld's default script, which no other linker prints.
string(TOUPPER "${CMAKE_BUILD_TYPE}" main_config)
separate_arguments(main_linker_flags UNIX_COMMAND
                   "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_EXE_LINKER_FLAGS_${main_config}}")
execute_process(
    COMMAND "${CMAKE_CXX_COMPILER}" ${main_linker_flags} -Wl,--version OUTPUT_VARIABLE said ERROR_VARIABLE said
)
if(said MATCHES "(^|\n)GNU ld ")
  set(MAIN_LINKER "GNU ld")
elseif(said MATCHES "(^|\n)GNU gold ")
  set(MAIN_LINKER gold)
elseif(said MATCHES "(^|\n)[^\n]*LLD [0-9]")
  set(MAIN_LINKER lld)
else()
  set(MAIN_LINKER unknown)
endif()

# A program that uses the C++ runtime: its streams' set-up links the
# runtime's start-up and the vtables that the start-up relocates.
set(main_runtime_probe "#include <iostream>\nnamespace { const std::ios_base::Init streams; }\nint main() { return 0; }\n")

# Links SOURCE as PROBE, a program of the target, with every link flag
# taken so far and FLAGS, and sets LINKED when it links.
function(main_link_probe linked probe source)
  get_target_property(taken main_flags INTERFACE_LINK_OPTIONS)
  if(NOT taken)
    set(taken "")
  endif()
  set(CMAKE_TRY_COMPILE_TARGET_TYPE EXECUTABLE)
  try_compile(
      result
      SOURCE_FROM_CONTENT probe.cpp "${source}"
      COMPILE_DEFINITIONS ${MAIN_RUNTIME_FLAGS}
      LINK_OPTIONS ${taken} ${ARGN}
      COPY_FILE "${probe}"
      NO_CACHE
      OUTPUT_VARIABLE said
  )
  set(${linked} "${result}" PARENT_SCOPE)
  set(${linked}_said "${said}" PARENT_SCOPE)
endfunction()

# Sets VAR when a program linked with FLAGS, on top of every link flag
# taken so far, needs no library beyond the system's and still loads at a
# random address.  The driver's silence proves nothing: mingw-w64's takes
# -static-pie without a word and links against libstdc++-6.dll all the
# same, which a Windows without that DLL cannot start.  So a probe that
# uses the C++ runtime is linked, and read-image reads from its headers
# what it asks of the loader: an ELF program may name no loader (INTERP)
# and no shared object (NEEDED), and must be position-independent, for
# the loader to place at random; a PE program may import from Windows'
# own DLLs only, and must carry DYNAMIC_BASE.
function(main_links_alone var)
  if(DEFINED CACHE{${var}})
    return()
  endif()
  # The verdict is kept in the run's probe cache, as the other probes'
  # answers are, under a key that holds what it depends on beyond the
  # toolchain: the flags taken, the reader and Windows' own DLLs.
  get_target_property(taken main_flags INTERFACE_LINK_OPTIONS)
  file(SHA256 "${MAIN_IMAGE_READER}" reader)
  main_probe_key(key alone "${var}" "${main_runtime_probe}" "${taken}" ${ARGN} "${reader}" "${system_dll_patterns}")
  main_probe_recall(found answer "${key}")
  if(found)
    string(REGEX REPLACE "\n.*" "" needed "${answer}")
    string(REGEX REPLACE "^[^\n]*\n" "" why "${answer}")
  else()
    main_alone_verdict(why needed "${var}" ${ARGN})
    main_probe_keep("${key}" "${needed}\n${why}")
  endif()
  set(${var}_IMPORTS "${needed}" CACHE INTERNAL "What the probe linked with ${ARGN} imports")
  main_verdict("${var}" "Linked with ${ARGN}, main needs nothing beyond the system" "${why}")
endfunction()

# Sets WHY to why the probe linked with FLAGS does not link alone, or to
# nothing, and NEEDED to what it imports, a space between each.
function(main_alone_verdict why_var needed_var var)
  set(probe "${CMAKE_BINARY_DIR}/CMakeFiles/alone/${var}")
  main_link_probe(linked "${probe}" "${main_runtime_probe}" ${ARGN})
  set(why "")
  set(needed "")
  if(NOT linked)
    set(why "it does not link")
  else()
    main_read_image(read "${probe}")
    string(REGEX MATCHALL "\nneeds [^\n]+" needed "${read}")
    string(REPLACE "\nneeds " "" needed "${needed}")
    set(foreign "")
    foreach(library IN LISTS needed)
      string(TOLOWER "${library}" lower)
      if(NOT lower MATCHES "^(${system_dll_patterns})$")
        list(APPEND foreign "${library}")
      endif()
    endforeach()
    if(foreign)
      list(JOIN foreign ", " foreign)
      set(why "the program would still need ${foreign}")
    elseif(MAIN_IMAGE_FORMAT STREQUAL "pe" AND NOT needed)
      # Every Windows program reaches the system through kernel32.dll.
      set(why "read-image found no DLL, which is a misread of its headers")
    elseif(read MATCHES "\nloader ")
      set(why "the program would still name a loader")
    elseif(NOT read MATCHES "\nplaced-at-random\n")
      set(why "the program would load at a fixed address")
    endif()
  endif()
  list(JOIN needed " " needed)
  set(${why_var} "${why}" PARENT_SCOPE)
  set(${needed_var} "${needed}" PARENT_SCOPE)
endfunction()

# Sets VAR when FLAGS, on top of every link flag taken so far, pack the
# relative relocations of a program of the target: read-image finds a
# DT_RELR entry in its dynamic section, and, where configure can run the
# program, it starts, so that its start-up applies them.  The linker's
# word proves nothing: one that does not know the flag may take it with a
# warning and link as if it were absent (lld before 15 does), so the
# warning is quoted as the reason.  The verdict is asked again on every
# configure, never kept: one kept from another linker, as when a folder
# configured with GNU ld is configured again with -fuse-ld=lld, would add
# a flag that the new linker ignores.
function(main_packs_relocations var)
  set(probe "${CMAKE_BINARY_DIR}/CMakeFiles/relr/${var}")
  main_link_probe(linked "${probe}" "${main_runtime_probe}" ${ARGN})
  set(why "")
  if(NOT linked)
    set(why "it does not link")
  else()
    main_read_image(read "${probe}")
    if(NOT read MATCHES "\npacked-relocations\n")
      set(why "the program has no DT_RELR")
      string(REGEX MATCH "[^\n]*warning: [^\n]*" warning "${linked_said}")
      if(warning)
        string(STRIP "${warning}" warning)
        string(APPEND why "; the link said: ${warning}")
      endif()
    elseif(NOT CMAKE_CROSSCOMPILING_EMULATOR)
      execute_process(COMMAND "${probe}" RESULT_VARIABLE ran OUTPUT_QUIET ERROR_QUIET)
      if(NOT ran STREQUAL "0")
        set(why "the program has a DT_RELR, but it does not start (${ran})")
      endif()
    endif()
  endif()
  set(shown ${ARGN})
  list(TRANSFORM shown REPLACE "^LINKER:" "-Wl,")
  main_verdict("${var}" "Linked with ${shown}, the relative relocations are packed (DT_RELR)" "${why}")
endfunction()

# Sets VAR to why a program linked with FLAGS, on top of every link flag
# taken so far, cannot start with a GLIBC_TUNABLES of 8 KB, to nothing when
# it starts, or to "cannot run" when configure cannot run it at all.  Some
# static start-ups fault on such a variable before main, where the dynamic
# loader parses it and goes on; glibc 2.36's on i386 does.  Which ones do
# is a fact of the C library that the build finds, not of its target, so
# it is found by its effect wherever the host can run the probe.
function(main_static_start_up var)
  if(DEFINED CACHE{${var}})
    return()
  endif()
  set(probe "${CMAKE_BINARY_DIR}/CMakeFiles/start-up/${var}")
  main_link_probe(linked "${probe}" "int main() { return 0; }\n" ${ARGN})
  set(why "cannot run")
  if(linked)
    execute_process(COMMAND "${probe}" RESULT_VARIABLE plain OUTPUT_QUIET ERROR_QUIET)
    if(plain STREQUAL "0")
      # A well-formed variable, so that no C library warns of it either.
      string(REPEAT "glibc.malloc.perturb=0:" 356 tunables)
      set(saved "$ENV{GLIBC_TUNABLES}")
      set(ENV{GLIBC_TUNABLES} "${tunables}glibc.malloc.perturb=0")
      execute_process(COMMAND "${probe}" RESULT_VARIABLE tuned OUTPUT_QUIET ERROR_QUIET)
      set(ENV{GLIBC_TUNABLES} "${saved}")
      if(tuned STREQUAL "0")
        set(why "")
      else()
        set(why "its C library's static start-up fails on a GLIBC_TUNABLES of 8 KB (${tuned})")
      endif()
    endif()
  endif()
  set(${var} "${why}" CACHE INTERNAL "Why a static main would not start")
endfunction()

set(MAIN_LINKS_STATIC OFF)
set(MAIN_PACKS_RELOCATIONS OFF)
set(MAIN_IMPORTS "")
set(static_flag "")
if(MAIN_STATIC)
  # A static PIE loads no shared object, which is most of a C++ program's
  # start-up, and keeps ASLR.  Plain -static gives ASLR up on ELF, and the
  # check turns it down there; a PE image keeps its relocations, static or
  # not, so there it is the static link that keeps ASLR.
  foreach(flag IN ITEMS -static-pie -static)
    string(MAKE_C_IDENTIFIER "MAIN_LINKS_ALONE${flag}" alone)
    main_links_alone("${alone}" ${flag})
    if(${alone})
      set(static_flag ${flag})
      set(MAIN_IMPORTS "${${alone}_IMPORTS}")
      break()
    endif()
  endforeach()
  if(NOT static_flag)
    message(WARNING "This toolchain cannot link a program that needs nothing beyond the system and keeps ASLR; "
                    "main is linked dynamically")
  endif()
endif()
# The program could not exit 0 on every run with a static start-up that
# faults.  A host that cannot run the target's programs without an emulator
# cannot ask, and takes the toolchain file's word, MAIN_STATIC_START_UP_DEFECT.
if(static_flag AND MAIN_IMAGE_FORMAT STREQUAL "elf")
  set(defect "cannot run")
  if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    string(MAKE_C_IDENTIFIER "MAIN_STATIC_START_UP${static_flag}" verdict)
    main_static_start_up("${verdict}" ${static_flag})
    set(defect "${${verdict}}")
  endif()
  if(defect STREQUAL "cannot run")
    set(defect "${MAIN_STATIC_START_UP_DEFECT}")
    if(defect)
      message(STATUS "Static start-up: configure cannot run it here; the toolchain file says: ${defect}")
    else()
      message(STATUS "Static start-up: configure cannot run it here, and the toolchain file names no defect")
    endif()
  elseif(defect)
    message(STATUS "Static start-up with ${static_flag}: ${defect}")
  else()
    message(STATUS "Static start-up with ${static_flag}: starts with a GLIBC_TUNABLES of 8 KB")
  endif()
  if(defect)
    message(STATUS "main is linked dynamically: ${defect}")
    set(static_flag "")
    set(MAIN_IMPORTS "")
  endif()
endif()
if(static_flag)
  target_link_options(main_flags INTERFACE ${static_flag})
  set(MAIN_LINKS_STATIC ON)
  # Drop the unused parts of the static libraries, and pack the relative
  # relocations that remain so that the self-relocation at start is short.
  main_link_flags("LINKER:--gc-sections")
  # DT_RELR is ELF's; a PE image keeps its own table of base relocations.
  if(MAIN_IMAGE_FORMAT STREQUAL "elf")
    main_packs_relocations(MAIN_PACKS_RELOCATIONS_BY_EFFECT "LINKER:-z,pack-relative-relocs")
    if(MAIN_PACKS_RELOCATIONS_BY_EFFECT)
      target_link_options(main_flags INTERFACE "LINKER:-z,pack-relative-relocs")
      set(MAIN_PACKS_RELOCATIONS ON)
    endif()
  endif()
else()
  main_link_flags(-pie)
endif()
