# cpack-finish: what cpack 3.25 leaves undone in its packages, done to each after cpack writes it.
#
# Run by cpack (CPACK_POST_BUILD_SCRIPTS) with the CPACK_ variables of
# cmake/packaging.cmake.  Two things cpack cannot do for these packages:
#   - The .deb: cpack's control file has no Built-Using field, a cross
#     build's dpkg-shlibdeps would name the cross library packages, its
#     Installed-Size counts each folder as the file system reports it
#     (4 KiB on ext4, less on tmpfs), and cpack copies the umask into the
#     modes of the .deb's ar members.  So the .deb is unpacked with
#     dpkg-deb, its control file completed, and packed again by dpkg-deb,
#     which gives the members fixed modes and root as their owner.
#   - Both: cpack makes the folders with the umask's modes (its
#     CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS goes through mkdir, which
#     the umask still narrows), so every folder is given 0755 here.  The
#     files already have fixed modes, which install() sets.
#   - The .tar.gz: cpack adds each folder's entries in the order in which
#     the file system lists them, so the tarball is packed again by GNU tar
#     in the order of the names, with root as owner whoever built it.  It
#     is for any Linux, so it carries the copyright file with every
#     licence's text and no lintian override, which only Debian reads.
# Both are packed from what cpack wrote, so every other file and mode is
# cpack's.  The .zip needs nothing more: cpack-project.cmake makes its
# member times the release's in UTC.

# dpkg-shlibdeps' answer is parsed, so it must not be translated.
set(ENV{LC_ALL} C)
set(ENV{LANGUAGE} "")
foreach(command IN ITEMS dpkg-deb dpkg-shlibdeps tar gzip)
  string(MAKE_C_IDENTIFIER "main_${command}" name)
  find_program(${name} ${command} REQUIRED)
endforeach()
set(work "${CPACK_TOPLEVEL_DIRECTORY}/finish")
set(folder_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Gives every folder of TREE, TREE itself included, the one mode 0755.
function(main_fix_folders tree)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/*")
  foreach(entry IN LISTS entries ITEMS "${tree}")
    if(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
      file(CHMOD "${entry}" PERMISSIONS ${folder_mode})
    endif()
  endforeach()
endfunction()

function(main_finish_deb package)
  # dpkg-shlibdeps wants the program inside its package's folder,
  # debian/<package>, beside an empty debian/control.
  set(tree "${work}/debian/${CPACK_PACKAGE_NAME}")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}/debian")
  file(WRITE "${work}/debian/control" "")
  execute_process(COMMAND "${main_dpkg_deb}" --raw-extract "${package}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  # cpack ends its control file with an empty line, which would end the
  # paragraph before the fields that follow.
  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX REPLACE "\n+$" "\n" control "${control}")

  # A dynamic program depends on the packages of the libraries that it
  # loads, at the least version that their own packages declare.  For a
  # cross target dpkg-shlibdeps reads the cross library packages' files,
  # which name the target's packages with its architecture (libc6:armhf)
  # or name themselves (libgcc-s1-armhf-cross); inside a package of that
  # architecture both mean the target's own package, plainly named.
  if(NOT CPACK_MAIN_LINKS_STATIC)
    set(search "")
    foreach(dir IN LISTS CPACK_MAIN_LIBRARY_DIRS)
      list(APPEND search "-l${dir}")
    endforeach()
    execute_process(
        COMMAND "${main_dpkg_shlibdeps}" ${search} -O "debian/${CPACK_PACKAGE_NAME}/usr/bin/main"
        WORKING_DIRECTORY "${work}" OUTPUT_VARIABLE depends ERROR_VARIABLE complaints RESULT_VARIABLE failed
    )
    # Its objdump complains of every MIPS relocation, harmlessly; what it
    # says is shown only when it fails.
    if(failed)
      message(FATAL_ERROR "dpkg-shlibdeps failed: ${complaints}")
    endif()
    string(REGEX REPLACE "^shlibs:Depends=|\n$" "" depends "${depends}")
    set(arch "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
    string(REGEX REPLACE ":${arch}( |,|$)" "\\1" depends "${depends}")
    string(REGEX REPLACE "-${arch}-cross( |,|$)" "\\1" depends "${depends}")
    if(control MATCHES "\nDepends:")
      message(FATAL_ERROR "cpack wrote a Depends field of its own: ${control}")
    endif()
    string(APPEND control "Depends: ${depends}\n")
  endif()
  file(READ "${CPACK_MAIN_BUILT_USING_FILE}" built_using)
  if(NOT built_using STREQUAL "")
    string(APPEND control "Built-Using: ${built_using}\n")
  endif()
  # The size that the package takes once installed, in KiB, as
  # dpkg-gencontrol counts it: each file's size rounded up, and 1 for each
  # folder, whatever the file system of the build gives a folder.
  set(size 0)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/*")
  foreach(entry IN LISTS entries ITEMS "${tree}")
    if(entry MATCHES "^${tree}/DEBIAN(/|$)")
      continue()
    elseif(IS_DIRECTORY "${entry}" AND NOT IS_SYMLINK "${entry}")
      math(EXPR size "${size} + 1")
    else()
      file(SIZE "${entry}" bytes)
      math(EXPR size "${size} + (${bytes} + 1023) / 1024")
    endif()
  endforeach()
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\n" control "${control}")
  string(APPEND control "Installed-Size: ${size}\n")
  file(WRITE "${tree}/DEBIAN/control" "${control}")

  # (dpkg-deb also refuses a control folder that the umask made private.)
  main_fix_folders("${tree}")
  execute_process(
      COMMAND "${main_dpkg_deb}" --root-owner-group -Zgzip -z9 --build "${tree}" "${package}"
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY
  )
endfunction()

function(main_finish_tgz package)
  set(tree "${work}/tree")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${tree}")
  execute_process(COMMAND "${main_tar}" -xpzf "${package}" -C "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB copyright "${tree}/*/share/doc/*/copyright")
  if(NOT copyright)
    message(FATAL_ERROR "${package} has no copyright file")
  endif()
  # (Written into the file that cpack made, which keeps its mode.)
  file(READ "${CPACK_MAIN_STANDALONE_COPYRIGHT}" text)
  file(WRITE "${copyright}" "${text}")
  file(GLOB lintian "${tree}/*/share/lintian")
  if(lintian)
    file(REMOVE_RECURSE ${lintian})
  endif()
  main_fix_folders("${tree}")
  file(GLOB top RELATIVE "${tree}" "${tree}/*")
  execute_process(
      COMMAND "${main_tar}" --sort=name --format=gnu --owner=root:0 --group=root:0
              "--mtime=@$ENV{SOURCE_DATE_EPOCH}" -C "${tree}" -cf - ${top}
      COMMAND "${main_gzip}" -9 -n
      OUTPUT_FILE "${package}" COMMAND_ERROR_IS_FATAL ANY
  )
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    main_finish_deb("${package}")
  elseif(package MATCHES "\\.tar\\.gz$")
    main_finish_tgz("${package}")
  endif()
endforeach()
