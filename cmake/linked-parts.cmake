# linked-parts: what a static link copies into main from other packages, for the copyright file and Built-Using.
#
# A static main carries parts of the C library, of the C++ runtime that
# configure chose and of libgcc's unwinder, each under its own licence, so
# the copyright file has to say so, and Debian's Built-Using field names
# the source packages that they were taken from, at their exact versions,
# so that those sources stay available beside the package.  A dynamic main
# loads its libraries from their own packages, which carry their own
# notices, and copies in nothing that either needs.
#
# Sets MAIN_COPYRIGHT_LINKED (the copyright file's paragraphs about them)
# and MAIN_BUILT_USING (the field's value, empty for a dynamic build).
# The parts named here are a Linux program's; a Windows program is linked
# from mingw-w64's runtime instead, and goes in no Debian package, so its
# copyright file names the program's own files only.

set(MAIN_COPYRIGHT_LINKED "")
set(MAIN_BUILT_USING "")
if(NOT MAIN_LINKS_STATIC OR NOT MAIN_IMAGE_FORMAT STREQUAL "elf")
  return()
endif()

# Each part: its name, the licence paragraph in packaging/linked/, its
# copyright holders, and the archives that the link takes it from.
set(parts glibc)
set(glibc_licence glibc)
set(glibc_holders "1991-2022 Free Software Foundation, Inc.")
set(glibc_archives libc.a)
if(MAIN_RUNTIME STREQUAL "libc++")
  list(APPEND parts "libc++ and libc++abi")
  set("libc++ and libc++abi_licence" libc++)
  set("libc++ and libc++abi_holders" "2003-2022 University of Illinois at Urbana-Champaign and the LLVM Project's contributors")
  set("libc++ and libc++abi_archives" libc++.a libc++abi.a)
else()
  list(APPEND parts libstdc++)
  set(libstdc++_licence gcc-runtime)
  set(libstdc++_holders "1997-2022 Free Software Foundation, Inc.")
  set(libstdc++_archives libstdc++.a)
endif()
list(APPEND parts "libgcc's unwinder")
set("libgcc's unwinder_licence" gcc-runtime)
set("libgcc's unwinder_holders" "1997-2022 Free Software Foundation, Inc.")
set("libgcc's unwinder_archives" libgcc_eh.a)

# The source package of each archive is asked of dpkg, for the file that
# the compiler itself would link: for a cross target that is the cross
# library package's source, which is what this build was made from.
find_program(MAIN_DPKG_QUERY dpkg-query)
set(sources "")
foreach(part IN LISTS parts)
  foreach(archive IN LISTS "${part}_archives")
    execute_process(
        COMMAND ${CMAKE_CXX_COMPILER} ${MAIN_RUNTIME_FLAGS} "-print-file-name=${archive}"
        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY
    )
    if(NOT IS_ABSOLUTE "${path}")
      message(FATAL_ERROR "${CMAKE_CXX_COMPILER} links no ${archive}, which a static main is made of")
    endif()
    if(NOT MAIN_DPKG_QUERY)
      continue()
    endif()
    # dpkg knows each file by the path that its package installed, not
    # the one that the compiler reached it through.
    file(REAL_PATH "${path}" path)
    execute_process(
        COMMAND "${MAIN_DPKG_QUERY}" -S "${path}"
        OUTPUT_VARIABLE owner OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed ERROR_QUIET
    )
    if(failed)
      message(FATAL_ERROR "no installed package has ${path}, so Built-Using cannot name its source")
    endif()
    string(REGEX REPLACE ": .*" "" owner "${owner}")
    execute_process(
        COMMAND "${MAIN_DPKG_QUERY}" -W "-f=\${source:Package} (= \${source:Version})" "${owner}"
        OUTPUT_VARIABLE source COMMAND_ERROR_IS_FATAL ANY
    )
    list(APPEND sources "${source}")
  endforeach()
endforeach()
if(MAIN_DPKG_QUERY)
  list(REMOVE_DUPLICATES sources)
  list(SORT sources)
  list(JOIN sources ", " MAIN_BUILT_USING)
else()
  message(WARNING "dpkg-query is missing, so the .deb cannot name the sources that main is built using")
endif()

# main is one file holding all of these, and a DEP-5 file takes the last
# paragraph that matches a file as the one that holds, so one paragraph
# names them all and their licences together; each licence then has its
# own paragraph, with its text.
set(holders "2026 The main developers")
set(licences "")
set(names "")
foreach(part IN LISTS parts)
  list(APPEND holders "${${part}_holders}")
  list(APPEND licences "${${part}_licence}")
  list(APPEND names "${part}")
endforeach()
list(REMOVE_DUPLICATES holders)
list(REMOVE_DUPLICATES licences)
list(JOIN holders "\n           " holders)
set(expression none)
set(texts "")
foreach(licence IN LISTS licences)
  file(READ "${PROJECT_SOURCE_DIR}/packaging/linked/${licence}" text)
  string(REGEX MATCH "^License: [^\n]*" name "${text}")
  string(REPLACE "License: " "" name "${name}")
  string(APPEND expression " and ${name}")
  string(APPEND texts "\n${text}")
endforeach()
list(JOIN names ", " names)
set(MAIN_COPYRIGHT_LINKED "
Files: usr/bin/main
Copyright: ${holders}
License: ${expression}
Comment: main is linked statically, so besides its own code it holds the
 parts that it uses of ${names}.
${texts}")
message(STATUS "Linked in: ${names}; built using ${MAIN_BUILT_USING}")
