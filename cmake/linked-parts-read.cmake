# linked-parts-read: the copyright files and Built-Using of main, read from its link map after the link.
#
# Run by the build (cmake/linked-parts.cmake) with
#   MAP          the linker's map of main
#   STATIC       1 when main is linked statically
#   SOURCE_DIR   this tree, for LICENSE and packaging/
#   BINARY_DIR   where it writes:
#     copyright             the .deb's, which points to /usr/share/common-licenses
#     copyright-standalone  the .tar.gz's and the .zip's, with every text in full
#     built-using           the .deb's Built-Using field, empty for a dynamic main
#     linked-files          each file that the link took a part from, with its part
#   MAINTAINER   the Upstream-Contact
#
# Every archive and start file that the map shows the linker taking a
# member or section from is one of the parts below, or the build stops:
# a part that nobody named would go out without its notice.  A dynamic
# main is linked with the start files alone, whose licences (glibc's
# and GCC's runtime exceptions) ask for no notice in the program, and it
# loads its libraries from their own packages.

cmake_minimum_required(VERSION 3.25)

# dpkg's answers are parsed, so they must not be translated.
set(ENV{LC_ALL} C)
set(ENV{LANGUAGE} "")

# Each part: the file names that it is linked from (a regular expression
# on the base name), or the members of such a file (on NAME(MEMBER)),
# the licence paragraph in packaging/linked/ that it is under, its
# copyright holders and how the copyright file names it.  A part named by
# its members comes before the one of their archive, and takes them.
set(parts
    glibc libstdc++ libgcc libgcc_eh crt libc++ libc++abi libunwind
    gdtoa-gay gdtoa mingw-w64
)
set(glibc_files "^(lib(c|m|pthread|dl|rt|c_nonshared)\\.a|[grS]?crt1\\.o|crt[in]\\.o)$")
set(glibc_licence glibc)
set(glibc_holders "1991-2022 Free Software Foundation, Inc.")
set(glibc_name "glibc, the GNU C library (its start-up, the clock, the generator and exit)")
set(libstdc++_files "^lib(std|sup)c\\+\\+\\.a$")
set(libstdc++_licence gcc-runtime)
set(libstdc++_holders "1989-2022 Free Software Foundation, Inc.")
set(libstdc++_name "the GNU C++ library")
set(libgcc_files "^libgcc\\.a$")
set(libgcc_licence gcc-runtime)
set(libgcc_holders "${libstdc++_holders}")
set(libgcc_name "GCC's low-level runtime")
set(libgcc_eh_files "^libgcc_eh\\.a$")
set(libgcc_eh_licence gcc-runtime)
set(libgcc_eh_holders "${libstdc++_holders}")
set(libgcc_eh_name "libgcc's unwinder")
set(crt_files "^crt(begin|end)[ST]?\\.o$")
# Where GCC itself ships crti.o and crtn.o (RISC-V's does), they lie in
# its own folder, and are its, not the C library's of the same names.
set(crt_paths "/gcc(-cross)?/[^/]+/[^/]+/crt[in]\\.o$")
set(crt_licence gcc-runtime)
set(crt_holders "${libstdc++_holders}")
set(crt_name "GCC's start and end files")
set(libc++_files "^libc\\+\\+\\.a$")
set(libc++_licence libc++)
set(libc++_holders "2003-2022 University of Illinois at Urbana-Champaign and the LLVM Project's contributors")
set(libc++_name "LLVM's C++ library, with its ABI library, libc++abi, which Debian's libc++.a holds")
set(libc++abi_files "^libc\\+\\+abi\\.a$")
set(libc++abi_licence libc++)
set(libc++abi_holders "${libc++_holders}")
set(libc++abi_name "LLVM's C++ ABI library")
set(libunwind_files "^libunwind\\.a$")
set(libunwind_licence libc++)
set(libunwind_holders "${libc++_holders}")
set(libunwind_name "LLVM's unwinder")
# mingw-w64's runtime is under the ZPL, but for David M. Gay's gdtoa,
# which its number formatting and parsing are built on.
set(gdtoa-gay_members "^libmingwex\\.a\\(.*-(qnan|strtodnrp)\\.o\\)$")
set(gdtoa-gay_licence gdtoa-gay)
set(gdtoa-gay_holders "2004, 2005 David M. Gay")
set(gdtoa-gay_name "gdtoa, David M. Gay's conversions of floating-point numbers, in mingw-w64's runtime")
set(gdtoa_members
    "^libmingwex\\.a\\(.*-(gdtoa|dmisc|gmisc|misc|smisc|sum|ulp|gethex|hd_init|hexnan|strtodg|strtof|strtopx|strtod|dtoa|g_[a-z_]*fmt|g__fmt|mingw_pformat)\\.o\\)$"
)
set(gdtoa_licence gdtoa)
set(gdtoa_holders "1997-2001 Lucent Technologies")
set(gdtoa_name "gdtoa's conversions of floating-point numbers, in mingw-w64's runtime")
set(mingw-w64_files "^(crt2\\.o|lib(mingw32|mingwex|moldname|msvcrt|kernel32)\\.a)$")
set(mingw-w64_licence mingw-w64)
set(mingw-w64_holders "2009-2016 the mingw-w64 project")
set(mingw-w64_name "mingw-w64's runtime and the import libraries of Windows' DLLs")

# Each file that the link took something from, with each member that it
# took of an archive.  GNU ld's map names an archive's member as
# ARCHIVE(MEMBER) and a start file by its path, as lld's does; a path
# that the linker script or a symbol merely spells out names no file, so
# only files that exist count.
file(READ "${MAP}" map)
string(REGEX MATCHALL "/[^ \t\n()]+\\.a\\([^ \t\n()]+\\)|/[^ \t\n()]+\\.o[ \t\n]" candidates "${map}")
set(files "")
foreach(candidate IN LISTS candidates)
  string(REGEX REPLACE "[ \t\n]$" "" candidate "${candidate}")
  string(REGEX REPLACE "\\(.*" "" path "${candidate}")
  string(LENGTH "${path}" length)
  string(SUBSTRING "${candidate}" ${length} -1 member)
  cmake_path(NORMAL_PATH path)
  if(EXISTS "${path}" AND NOT IS_DIRECTORY "${path}")
    list(APPEND files "${path}${member}")
  endif()
endforeach()
list(REMOVE_DUPLICATES files)
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "${MAP} names no file that the link took a part from")
endif()

find_program(dpkg_query dpkg-query)
find_program(apt_cache apt-cache)

# Sets VAR to the source package of the installed or known package PACKAGE.
function(main_source_of var package)
  execute_process(
      COMMAND "${dpkg_query}" -W "-f=\${source:Package}" "${package}"
      OUTPUT_VARIABLE source RESULT_VARIABLE failed ERROR_QUIET
  )
  if(failed AND apt_cache)
    execute_process(
        COMMAND "${apt_cache}" show --no-all-versions "${package}"
        OUTPUT_VARIABLE shown RESULT_VARIABLE failed ERROR_QUIET
    )
    set(source "${package}")
    if(shown MATCHES "\nSource: ([^ \n]+)")
      set(source "${CMAKE_MATCH_1}")
    endif()
  endif()
  if(failed)
    message(FATAL_ERROR "neither dpkg nor apt knows ${package}, whose source Built-Using needs")
  endif()
  set("${var}" "${source}" PARENT_SCOPE)
endfunction()

# Sets VAR to the source and version that the package shipping FILE was
# built from.  A cross library package (libc6-dev-arm64-cross) is built
# by a source of its own (cross-toolchain-base) from the real one, which
# its Built-Using names among the tools that built it: the real source is
# that of the same package for the host (libc6-dev).
function(main_built_from var file)
  execute_process(
      COMMAND "${dpkg_query}" -S "${file}"
      OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET
  )
  if(failed)
    # Debian's merged /usr: dpkg may know the file by its other name.
    file(REAL_PATH "${file}" real)
    execute_process(
        COMMAND "${dpkg_query}" -S "${real}"
        OUTPUT_VARIABLE owner RESULT_VARIABLE failed ERROR_QUIET
    )
  endif()
  if(failed)
    message(FATAL_ERROR "no installed package has ${file}, so Built-Using cannot name its source")
  endif()
  string(REGEX REPLACE "[:,].*" "" owner "${owner}")
  string(STRIP "${owner}" owner)
  execute_process(
      COMMAND "${dpkg_query}" -W "-f=\${source:Package} (= \${source:Version})\n\${Built-Using}" "${owner}"
      OUTPUT_VARIABLE answer COMMAND_ERROR_IS_FATAL ANY
  )
  string(FIND "${answer}" "\n" end)
  string(SUBSTRING "${answer}" 0 ${end} own)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${answer}" ${end} -1 built_using)
  if(owner MATCHES "^(.+)-[a-z0-9]+-cross$" AND NOT built_using STREQUAL "")
    main_source_of(source "${CMAKE_MATCH_1}")
    string(REGEX MATCH "(^|, )${source} \\(= [^)]+\\)" own "${built_using}")
    string(REGEX REPLACE "^, " "" own "${own}")
    if(own STREQUAL "")
      message(FATAL_ERROR "${owner} names no ${source} in its Built-Using, '${built_using}'")
    endif()
  endif()
  set("${var}" "${own}" PARENT_SCOPE)
endfunction()

set(carried "")
set(sources "")
set(listing "")
foreach(entry IN LISTS files)
  string(REGEX REPLACE "\\(.*" "" path "${entry}")
  get_filename_component(name "${entry}" NAME)
  get_filename_component(file "${path}" NAME)
  set(found "")
  # A part known by its folder comes before one that only shares a name.
  foreach(part IN LISTS parts)
    if(DEFINED ${part}_paths AND path MATCHES "${${part}_paths}")
      set(found "${part}")
      break()
    endif()
  endforeach()
  if(found STREQUAL "")
    foreach(part IN LISTS parts)
      if((DEFINED ${part}_members AND name MATCHES "${${part}_members}")
         OR (DEFINED ${part}_files AND file MATCHES "${${part}_files}"))
        set(found "${part}")
        break()
      endif()
    endforeach()
  endif()
  if(found STREQUAL "" AND NOT STATIC)
    # A dynamic link adds a file of no part only where a sanitizer's
    # runtime is linked in (GCC 14's libasan_preinit.o), and such a build
    # is one to test, never to ship; the start files ask for no notice.
    string(APPEND listing "none ${entry}\n")
    continue()
  elseif(found STREQUAL "")
    message(FATAL_ERROR "the link of main took ${entry}, which no part of its copyright file names")
  endif()
  string(APPEND listing "${found} ${entry}\n")
  if(NOT STATIC)
    continue()
  endif()
  list(APPEND carried "${found}")
  # The files of each part, by name, for its paragraph.
  if(DEFINED ${found}_members)
    string(REGEX REPLACE "^.*\\((.*-)?|\\.o\\)$" "" file "${name}")
  else()
    string(REGEX REPLACE "\\.[ao]$" "" file "${file}")
  endif()
  list(APPEND "${found}_linked" "${file}")
  if(dpkg_query AND NOT path IN_LIST built_from)
    list(APPEND built_from "${path}")
    main_built_from(source "${path}")
    list(APPEND sources "${source}")
  endif()
endforeach()
file(WRITE "${BINARY_DIR}/linked-files" "${listing}")
list(REMOVE_DUPLICATES carried)
list(REMOVE_DUPLICATES sources)
list(SORT sources)
list(JOIN sources ", " built_using)
if(STATIC AND NOT dpkg_query)
  message(WARNING "dpkg-query is missing, so the .deb cannot name the sources that main is built using")
endif()
file(WRITE "${BINARY_DIR}/built-using" "${built_using}")

# ---- The copyright files ----
#
# The program's own files are all under the Expat licence, in LICENSE.  A
# static main also holds the parts above, under their own licences, which
# travel with it.  DEP-5's patterns are paths in the source, which has no
# file of those parts, so they sit under Files: *: its License names the
# Expat licence and each carried part's, and each licence has a paragraph
# of its own, with its text and the parts under it.

# Sets VAR to TEXT as the continuation lines of a DEP-5 field.
# A line of blanks or a form feed (the GNU licences' page breaks) ends
# the field unless it is written as an empty one, a lone dot.
function(main_dep5_text var text)
  string(ASCII 12 form_feed)
  string(REPLACE "${form_feed}" "" text "${text}")
  string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
  string(REGEX REPLACE "^\n+" "" text "${text}")
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
  string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
  string(REGEX REPLACE "\n" "\n " text "${text}")
  set("${var}" " ${text}" PARENT_SCOPE)
endfunction()

file(READ "${SOURCE_DIR}/LICENSE" expat)
string(REGEX REPLACE "^.*Copyright [^\n]*\n\n" "" expat "${expat}")
main_dep5_text(expat "${expat}")
set(expression Expat)
set(holders "2026 The main developers")
set(paragraphs "\nLicense: Expat\n${expat}\n")
set(licences "")
foreach(part IN LISTS carried)
  list(APPEND licences "${${part}_licence}")
  list(APPEND holders "${${part}_holders}")
endforeach()
list(REMOVE_DUPLICATES licences)
list(REMOVE_DUPLICATES holders)
set(names "")
foreach(licence IN LISTS licences)
  file(READ "${SOURCE_DIR}/packaging/linked/${licence}" text)
  string(REGEX MATCH "^License: [^\n]*" short "${text}")
  string(REPLACE "License: " "" short "${short}")
  string(APPEND expression " and ${short}")
  set(under "")
  foreach(part IN LISTS carried)
    if(${part}_licence STREQUAL licence)
      list(REMOVE_DUPLICATES ${part}_linked)
      list(JOIN ${part}_linked ", " linked)
      list(APPEND under "${${part}_name}, from ${linked}")
      list(APPEND names "${part}")
    endif()
  endforeach()
  list(JOIN under ";\n " under)
  set(comment "Comment: main is linked statically, and holds the parts that it uses of\n ${under}.")
  if(licence STREQUAL "glibc")
    # The LGPL lets a program be linked statically with the library as
    # long as its user can link it again with a changed library.
    string(APPEND comment "
 .
 To link main again with a changed glibc, build this program from its
 source, which its maintainers (Upstream-Contact) give with it under the
 Expat licence: the build makes main.o (CMake's target main_object), and
 linking main.o with the changed libc.a as the build does gives the new
 program.  Built-Using names the exact glibc that it was linked with.")
  endif()
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(APPEND paragraphs "\n${text}\n${comment}\n")
endforeach()
list(JOIN holders "\n           " holders)

set(header "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: main
Upstream-Contact: ${MAINTAINER}

Files: *
Copyright: ${holders}
License: ${expression}
")
if(names)
  string(APPEND header "Comment: The program's own files are under the Expat licence.  main is
 linked statically, so it also holds parts of other packages, each named
 in the paragraph of its licence below.
")
endif()
file(WRITE "${BINARY_DIR}/copyright" "${header}${paragraphs}")

# The .tar.gz and the .zip go where there is no /usr/share/common-licenses,
# so they carry each licence's text in full instead of pointing to it.
set(standalone "${paragraphs}")
string(REGEX MATCHALL "On Debian systems, the complete text of[^/]*/usr/share/common-licenses/[A-Za-z0-9.+-]+[A-Za-z0-9+-]" pointers "${paragraphs}")
foreach(pointer IN LISTS pointers)
  string(REGEX MATCH "[^/]+$" licence "${pointer}")
  file(READ "/usr/share/common-licenses/${licence}" full)
  main_dep5_text(full "${full}")
  string(REPLACE "${pointer}." "Its complete text follows.\n .\n${full}" standalone "${standalone}")
endforeach()
if(standalone MATCHES "common-licenses")
  message(FATAL_ERROR "the copyright file still points to /usr/share/common-licenses: ${standalone}")
endif()
file(WRITE "${BINARY_DIR}/copyright-standalone" "${header}${standalone}")
list(REMOVE_DUPLICATES names)
list(JOIN names ", " names)
message(STATUS "main carries ${names}; built using ${built_using}")
