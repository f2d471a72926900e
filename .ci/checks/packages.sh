# packages: the checks of what a user installs.
# shellcheck shell=bash
#
# The checks of what a user installs: the release build's bytes, the
# installed tree, the .tar.gz and the .zip, and the Debian packages that
# Debian's own tools build, each read back as those tools and a user
# would read it.

# The release binary must not depend on where the tree lies: two copies in
# differently named folders build the same bytes, and those are the bytes
# that the suite tested.  The copy is of the working tree, so a local run
# checks uncommitted changes too.
check_reproducible() {
  local copy
  ensure_test_build
  for copy in one "elsewhere/two"; do
    copy_tree "$SCRATCH/$copy"
    (cd "$SCRATCH/$copy" && cmake --workflow --preset release >/dev/null)
  done
  cmp "$SCRATCH/one/build/release/main" "$SCRATCH/elsewhere/two/build/release/main"
  cmp "$SCRATCH/one/build/release/main" build/test/main
  echo "release build reproducible, and identical to the tested binary"
}

# Installing puts the program in bin/ and its manual page in
# share/man/man1/ under the prefix; --strip strips the installed copy only,
# as installed_checked holds it, which first rejects the build's own
# program and the installed one made 0700.
check_install() {
  local program=$SCRATCH/prefix/bin/main
  cmake --workflow --preset release >/dev/null
  cmake --install build/release --prefix "$SCRATCH/prefix" --strip >/dev/null
  cp -p "$program" "$SCRATCH/private-main"
  chmod 0700 "$SCRATCH/private-main"
  must_reject "a program of mode 0700" installed_checked build/release "$SCRATCH/private-main"
  must_reject "the unstripped build, with its .comment" installed_checked build/release build/release/main
  installed_checked build/release "$program"
  gzip -t "$SCRATCH/prefix/share/man/man1/main.1.gz"
  has_symbols build/release build/release/main
  echo "installed as bin/main, 0755, stripped, without .comment, with its manual page; the build keeps its symbols"
}

# The installed PROGRAM, of the build folder BUILD's target, is 0755 for
# everyone to run, stripped, without the sections that dh_strip removes,
# and runs silently: installed_checked BUILD PROGRAM.
installed_checked() {
  local mode
  mode=$(stat -c %a "$2")
  [[ $mode == 755 ]] || { echo "$2 is installed with mode $mode, not 755" >&2; return 1; }
  unneeded_sections "$1" "$2" || return 1
  silent_stripped "$1" "$2"
}

# The package workflow, under umask 002, writes the .tar.gz, whose members
# are as release_members_checked holds them (which first rejects a planted
# tarball of a group-writable folder), which holds the stripped program and
# the compressed manual page under usr/, and which stands alone
# (standalone_checked).  A user's umask that lets the group write must
# reach no member's mode.
check_packages() {
  local tarball time planted=$SCRATCH/planted-tar
  (umask 002 && cmake --workflow --preset package --fresh)
  tarball=build/release/main-$(fact build/release version)-Linux.tar.gz
  [[ -f $tarball ]] || { echo "the package workflow wrote no $tarball" >&2; return 1; }
  time=$(fact build/release release_time)
  mkdir -p "$planted/usr/bin"
  chmod 0775 "$planted/usr"
  tar --sort=name --format=gnu --owner=0 --group=0 --numeric-owner "--mtime=@$time" -C "$planted" -cf - usr |
    gzip -9 -n >"$planted.tar.gz"
  must_reject "a tarball of a group-writable folder" release_members_checked "$planted.tar.gz" "$time"
  sorted_members "$tarball"
  release_members_checked "$tarball" "$time"
  mkdir -p "$SCRATCH/tar"
  tar -xzf "$tarball" -C "$SCRATCH/tar"
  silent_stripped build/release "$SCRATCH/tar/usr/bin/main"
  gzip -t "$SCRATCH/tar/usr/share/man/man1/main.1.gz"
  standalone_checked build/release "$SCRATCH/tar" usr/share/doc/main/copyright
  echo "$tarball: members in order, 0644 or 0755 under umask 002; usr/bin/main, stripped, and its manual page; it stands alone"
}

# lintian, pedantic and showing even its experimental tags and its notes,
# has nothing to say of the FILEs (each a .changes, a .dsc or a .deb) but,
# where a program among them is static (STATIC is 1), that one of its two
# overrides is unused: each lintian raises one of the two tags that stand
# for a static PIE (debian/rules).  One lintian reads them all, since its own start costs
# more than a package: lintian_quiet STATIC FILE...
lintian_quiet() {
  local static=$1 said unused standards
  shift
  said=$(lintian --pedantic --display-info --display-experimental "$@" 2>&1 |
    grep -v '^running with root privileges') || true
  # The source's Standards-Version is the newest release's, which an older
  # release's lintian does not know yet: that it says so, and nothing else.
  standards=$(sed -n 's/^Standards-Version: *//p' debian/control)
  said=$(grep -vxE "W: main source: newer-standards-version ${standards//./\\.} \\(current is [0-9.]+\\)" <<<"$said") || true
  if [[ $static == 1 ]]; then
    unused='I: main: unused-override (shared-library-lacks-prerequisites|statically-linked-binary) '
    unused+='\[usr/bin/main\] \[usr/share/lintian/overrides/main:[0-9]+\]'
    said=$(grep -vxE "$unused|N: 0 hints overridden; [0-9]+ unused overrides?" <<<"$said") || true
  fi
  [[ -z $said ]] || { printf 'lintian: %s\n' "$said" >&2; return 1; }
}

# The .deb DEB again as PLANTED.deb, its lintian overrides holding one
# more, of a tag that nothing raises, which lintian reports as unused:
# overridden_more DEB PLANTED.  Its md5sums are made again, so that the
# override is the one thing wrong with it.
overridden_more() {
  local deb=$1 tree=$2 overrides=usr/share/lintian/overrides/main
  rm -rf "$tree"
  dpkg-deb -R "$deb" "$tree"
  echo "main: no-manual-page [usr/bin/main]" >>"$tree/$overrides"
  (cd "$tree" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  dpkg-deb --root-owner-group -Zxz -b "$tree" "$tree.deb" >/dev/null
}

# Of the .deb DEB, unpacked in TREE, from the build folder BUILD:
#   - its copyright file passes copyright_checked;
#   - it names what main carries, and Built-Using its sources
#     (carried_checked, which first rejects an empty Built-Using for a
#     static program);
#   - Installed-Size is what the members of its data archive take, read
#     from the archive and not from any tree: each file's size in KiB,
#     rounded up, and 1 for each other member, and 1 more for the control
#     folder, which dpkg-gencontrol meets in the package's folder and
#     counts as well (reckoned here by hand, so that it cannot agree with
#     dpkg-gencontrol's by construction);
#   - the program keeps no section that dh_strip would remove.
packaged_checked() {
  local build=$1 deb=$2 tree=$3 size
  copyright_checked "$tree/usr/share/doc/main/copyright"
  if [[ $(fact "$build" links_static) == 1 ]]; then
    must_reject "a static package's empty Built-Using" carried_checked "$build" "$tree/usr/share/doc/main/copyright" ""
  fi
  carried_checked "$build" "$tree/usr/share/doc/main/copyright" "$(dpkg-deb -f "$deb" Built-Using)"
  size=$(dpkg-deb --fsys-tarfile "$deb" | tar -tv |
    awk -v size=1 '{ size += substr($1, 1, 1) == "-" ? int(($3 + 1023) / 1024) : 1 } END { print size }')
  [[ $(dpkg-deb -f "$deb" Installed-Size) == "$size" ]] ||
    { echo "$deb: Installed-Size $(dpkg-deb -f "$deb" Installed-Size), where its members take $size KiB" >&2; return 1; }
  unneeded_sections "$build" "$tree/usr/bin/main"
}

# The unpacked package TREE, from the build folder BUILD, holds no lintian
# override, and its copyright file COPYRIGHT (a path inside it) carries
# every licence's text instead of pointing to Debian's copies, and names
# what main carries.
standalone_checked() {
  local build=$1 tree=$2 copyright=$2/$3
  [[ ! -e $tree/usr/share/lintian ]] || { echo "$tree holds a lintian override" >&2; return 1; }
  if grep -n 'common-licenses' "$copyright" >&2; then
    echo "$copyright points to Debian's licence texts" >&2
    return 1
  fi
  copyright_checked "$copyright"
  carried_checked "$build" "$copyright" -
}

# The DEP-5 file COPYRIGHT parses strictly with python3-debian, has a
# Files paragraph, and every licence that a Files paragraph names has a
# paragraph with its text.  lintian's view of the copyright files is
# check_debian_package's, on the real source package and its .debs.  A
# file of the same bytes as one that passed earlier in the run passed
# already: the cross packages of dynamic programs share one file.
copyright_checked() {
  local copyright=$1 passed
  passed=$(sha256sum <"$copyright")
  ! grep -qxF "$passed" "$SCRATCH/copyrights-passed" 2>/dev/null || return 0
  /usr/bin/python3 - "$copyright" <<'EOF' || return 1
import re
import sys
from debian import copyright
with open(sys.argv[1], encoding="utf-8") as f:
    parsed = copyright.Copyright(f, strict=True)
texts = {p.license.synopsis: p.license.text for p in parsed.all_license_paragraphs()}
if not list(parsed.all_files_paragraphs()):
    sys.exit(f"{sys.argv[1]}: no Files paragraph")
for files in parsed.all_files_paragraphs():
    for name in re.split(r" and | or ", files.license.synopsis):
        if not texts.get(name, "").strip() and not files.license.text.strip():
            sys.exit(f"{sys.argv[1]}: no paragraph with the text of {name}")
EOF
  echo "$passed" >>"$SCRATCH/copyrights-passed"
}

# Every archive and start file that the link map of the build folder
# BUILD shows the link of main taking a part from (ARCHIVE(MEMBER), or a
# start file by its path, that exists) is named in COPYRIGHT: by "glibc"
# for the C library's, by its own name otherwise.  Unless BUILT_USING is
# "-", for a package that has no such field, each one's source is in it
# (an empty one names none): the source of the package that ships the file, or for a cross
# library package (libc6-dev-arm64-cross) one of the sources that its own
# Built-Using names, never the cross toolchain's.  A dynamic program
# carries only start files, whose licences ask for no notice.
carried_checked() {
  local build=$1 copyright=$2 built_using=$3 path owner source cross stem entry found licence placed=() checked=0
  [[ $(fact "$build" links_static) == 1 ]] || return 0
  while IFS= read -r path; do
    [[ -f $path ]] || continue
    path=$(realpath "$path")
    owner=$(dpkg-query -S "$path" 2>/dev/null) ||
      owner=$(dpkg-query -S "${path#/usr}")
    owner=${owner%%[:,]*}
    source=$(dpkg-query -W -f='${source:Package}' "$owner")
    cross=$(dpkg-query -W -f='${Built-Using}' "$owner")
    stem=$(basename "$path")
    stem=${stem%.[ao]}
    if [[ $source == glibc || ($owner == libc6-dev-*-cross && $cross == *"glibc (= "*) ]]; then
      stem=glibc
    fi
    licence=$(licence_of "$source" "$stem") || { echo "no licence is known for $path, of $source" >&2; return 1; }
    placed+=("$stem" "$licence")
    if [[ $built_using != - ]]; then
      found=
      if [[ $owner == *-cross && -n $cross ]]; then
        IFS=, read -ra entries <<<"$cross"
        for entry in "${entries[@]}"; do
          [[ ", $built_using," == *", ${entry# },"* ]] && found=1
        done
      elif [[ ", $built_using," == *", $source (= "* ]]; then
        found=1
      fi
      [[ -n $found ]] || { echo "Built-Using '$built_using' names no source of $path ($owner)" >&2; return 1; }
    fi
    checked=$((checked + 1))
  done < <(grep -oE '/[^ 	()]+\.a\(|/[^ 	()]+\.o([ 	]|$)' "$build/main.map" | sed 's/[( 	]$//' | sort -u)
  (( checked )) || { echo "$build/main.map names no part that main carries" >&2; return 1; }
  /usr/bin/python3 - "$copyright" "${placed[@]}" <<'EOF'
import re
import sys
from debian import copyright
with open(sys.argv[1], encoding="utf-8") as f:
    parsed = copyright.Copyright(f, strict=True)
pairs = sys.argv[2:]
for stem, licences in zip(pairs[0::2], pairs[1::2]):
    shorts = []
    for licence in licences.split():
        with open(f"packaging/linked/{licence}", encoding="utf-8") as f:
            shorts.append(re.match(r"License: (.*)", f.read()).group(1))
    short = " or ".join(shorts)
    comments = [p.comment or "" for p in parsed.all_license_paragraphs() if p.license.synopsis in shorts]
    if stem == "glibc":
        named = [c for c in comments if re.search(r"\bglibc\b", c)]
    else:
        named = [c for c in comments if re.search(rf"(^|[^\w.+-]){re.escape(stem)}(?=[^\w+-]|$)", c, re.M)]
    if not named:
        sys.exit(f"{sys.argv[1]}: {stem}, which main carries, is not in the paragraph of its licence, {short}")
EOF
  [[ $built_using != *-cross\ * && $built_using != *cross-toolchain* ]] ||
    { echo "Built-Using '$built_using' names the cross toolchain, not the sources" >&2; return 1; }
}

# The licence paragraph, of packaging/linked/, that a part built from
# the Debian source SOURCE is under, the part named STEM ("glibc" for the
# C library's), or the paragraphs that it may be under, one of which must
# name it: mingw-w64's runtime holds gdtoa's conversions under their own.
# It follows the sources' own packages, not the file names that the
# copyright file was written from.
licence_of() {
  case $1:$2 in
    *:glibc) echo glibc ;;
    gcc-[0-9]*:* | gcc-mingw-w64:*) echo gcc-runtime ;;
    llvm-toolchain-[0-9]*:*) echo libc++ ;;
    mingw-w64:*) echo mingw-w64 gdtoa gdtoa-gay ;;
    *) return 1 ;;
  esac
}

# The program PROGRAM, of the build folder BUILD's target, keeps no
# .comment or .note section, which dh_strip removes (the .note.* sections,
# which the loader and debuggers read, stay): unneeded_sections BUILD PROGRAM.
unneeded_sections() {
  local sections
  sections=$(read_image "$1" "$2" | awk '$1 == "section" { print $2 }')
  [[ -n $sections ]] || { echo "read-image read no section of $2" >&2; return 1; }
  if grep -xE '\.comment|\.note' <<<"$sections"; then
    echo "$2 keeps the sections above, which dh_strip would remove" >&2
    return 1
  fi
}

# What tar lists of ARCHIVE, a .deb's data or a .tar.gz, given the
# options of tar that follow it: listed ARCHIVE OPTION...
listed() {
  local archive=$1
  shift
  case $archive in
    *.deb) dpkg-deb --fsys-tarfile "$archive" | tar "$@" ;;
    *) tar "$@" -zf "$archive" ;;
  esac
}

# The main-dbgsym unpacked in TREE holds the debug file of the build ID
# ID, where debuggers look for it: debug_file_checked TREE ID.
debug_file_checked() {
  [[ -f $1/usr/lib/debug/.build-id/${2:0:2}/${2:2}.debug ]] ||
    { echo "main-dbgsym, unpacked in $1, has no file for the build ID $2" >&2; return 1; }
}

# The members of each archive given, a .deb or a .tar.gz, are in the
# order of their names.
sorted_members() {
  local archive names
  for archive; do
    names=$(listed "$archive" -t)
    [[ -n $names ]] || { echo "$archive: no member listed" >&2; return 1; }
    sort -c <<<"$names" || { printf '%s: members out of order:\n%s\n' "$archive" "$names" >&2; return 1; }
  done
}

# Every member of each archive given, a .deb or a .tar.gz, is owned by
# root:root, by name and by number.
owned_by_root() {
  local archive names
  for archive; do
    for names in "$(listed "$archive" -tv)" "$(listed "$archive" --numeric-owner -tv)"; do
      [[ -n $names ]] || { echo "$archive: no member listed" >&2; return 1; }
      if awk '$2 != "root/root" && $2 != "0/0"' <<<"$names" | grep .; then
        echo "$archive: the members above are not owned by root:root, 0/0" >&2
        return 1
      fi
    done
  done
}

# The .tar.gz is the same bytes when built again from a copy of the tree
# in another folder on another file system (a tmpfs), by a user other
# than root, under umask 077 instead of 022, in another time zone and
# locale, and some seconds later, and its members still belong to root;
# the .zip is the same bytes built in two time zones.  (The Debian
# packages' own such check is check_debian_package's second build.)
check_packages_reproducible() {
  local copy package tmpfs builder=nobody second version
  for copy in first "elsewhere/second"; do
    copy_tree "$SCRATCH/$copy"
  done
  (cd "$SCRATCH/first" && umask 022 && TZ=UTC LC_ALL=C cmake --workflow --preset package >/dev/null)
  sleep 3
  # The second copy lies on a tmpfs of its own (a root's /dev/shm may be
  # a plain folder) and belongs to the other user, who builds it with a
  # home there.
  tmpfs=$SCRATCH/tmpfs
  mkdir "$tmpfs"
  # (The other user passes through the scratch folder, and reads nothing there.)
  chmod o+x "$SCRATCH"
  mount -t tmpfs -o mode=0755 main-packages "$tmpfs"
  [[ $(stat -f -c %T "$tmpfs") == tmpfs ]] || { echo "$tmpfs is not on a tmpfs" >&2; return 1; }
  second=$tmpfs/elsewhere/second
  mkdir -p "$tmpfs/home" "$tmpfs/elsewhere"
  mv "$SCRATCH/elsewhere/second" "$second"
  chown -R "$builder:" "$tmpfs"
  (cd "$second" && umask 077 && TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 HOME=$tmpfs/home \
    as_user "$builder" \
    cmake --workflow --preset package >/dev/null)
  version=$(fact "$SCRATCH/first/build/release" version)
  package=main-$version-Linux.tar.gz
  cmp "$SCRATCH/first/build/release/$package" "$second/build/release/$package"
  echo "$package: the same bytes, built on disk by root and on a tmpfs by $builder"
  owned_by_root "$second/build/release/$package"
  echo "its members belong to root:root, 0/0, as built by $builder"
  # The tmpfs holds a whole build in memory: it goes once it has been read,
  # or, if the check fails, with the run's scratch folder.
  umount "$tmpfs"
  (cd "$SCRATCH/first" && TZ=UTC cmake --workflow --preset package-windows >/dev/null)
  mv "$SCRATCH/first/build/package-windows" "$SCRATCH/windows-utc"
  (cd "$SCRATCH/first" && TZ=America/New_York cmake --workflow --preset package-windows --fresh >/dev/null)
  package=main-$version-win64.zip
  cmp "$SCRATCH/windows-utc/$package" "$SCRATCH/first/build/package-windows/$package"
  echo "$package: the same bytes, built in UTC and in New York"
}

# The packages of each cross target (or the ones named), as its package
# build in check_cross made them: main's .deb and main-dbgsym's, of the
# target's Debian architecture; Depends empty for a static program and
# naming the target's own libc6 with a version for a dynamic one, never a
# cross package; the .deb passes packaged_checked; its program is the
# tested one, by build ID (dh_strip strips otherwise than cmake), whose
# debug file main-dbgsym holds, and, run natively or under the target's
# qemu, it exits 0 and writes nothing; lintian is as quiet of the
# .changes as of the host's (lintian_quiet).  The .tar.gz is made from the
# same build: its members are in order, it stands alone, and it holds the
# tested main, stripped.
check_packages_cross() {
  local arch names folder build version deb dbgsym tarball depends run id file static=0 changes=()
  names=$(chosen_targets "$@")
  for arch in $names; do
    echo "--- $arch"
    ensure_cross_package "$arch"
    folder=$(cross_package folder "$arch")
    build=$(cross_package build "$arch")
    version=$(fact "$build" version)
    deb=$folder/main_${version}-1_$arch.deb
    dbgsym=$folder/main-dbgsym_${version}-1_$arch.deb
    tarball=$build/main-$version-Linux-$arch.tar.gz
    [[ -f $deb && -f $dbgsym ]] || { echo "$folder holds no $deb and $dbgsym" >&2; return 1; }
    [[ $(dpkg-deb -f "$deb" Architecture) == "$arch" ]] ||
      { echo "$deb: Architecture is $(dpkg-deb -f "$deb" Architecture)" >&2; return 1; }
    depends=$(dpkg-deb -f "$deb" Depends)
    if [[ $(fact "$build" links_static) == 1 ]]; then
      [[ -z $depends ]] || { echo "$deb: a static program with Depends: $depends" >&2; return 1; }
    else
      [[ $depends =~ (^|, )libc6\ \(\>=\ [0-9.]+\)(,|$) && $depends != *:* && $depends != *-cross* ]] ||
        { echo "$deb: Depends '$depends' does not name the target's libc6 with a version" >&2; return 1; }
    fi
    changes+=("$folder/main_${version}-1_$arch.changes")
    [[ $(fact "$build" links_static) == 0 ]] || static=1
    rm -rf "${SCRATCH:?}/$arch" && mkdir -p "$SCRATCH/$arch"
    dpkg-deb -x "$deb" "$SCRATCH/$arch"
    dpkg-deb -x "$dbgsym" "$SCRATCH/$arch"
    packaged_checked "$build" "$deb" "$SCRATCH/$arch"
    id=$(build_id "$build" "$build/main")
    [[ $(build_id "$build" "$SCRATCH/$arch/usr/bin/main") == "$id" ]] ||
      { echo "$deb: its main is not the tested $build/main (build ID $id)" >&2; return 1; }
    debug_file_checked "$SCRATCH/$arch" "$id"
    # The build's own emulator, with its options, or none.
    read -r -a run <<<"$(fact "$build" emulator)"
    run+=("$SCRATCH/$arch/usr/bin/main")
    runs_silently "${run[@]}"

    rm -f "$tarball"
    cmake --build "$build" --target tarball >/dev/null
    [[ -f $tarball ]] || { echo "the tarball target wrote no $tarball" >&2; return 1; }
    sorted_members "$deb" "$tarball"
    rm -rf "${SCRATCH:?}/$arch-tar" && mkdir -p "$SCRATCH/$arch-tar"
    tar -xzf "$tarball" -C "$SCRATCH/$arch-tar"
    standalone_checked "$build" "$SCRATCH/$arch-tar" usr/share/doc/main/copyright
    [[ $(build_id "$build" "$SCRATCH/$arch-tar/usr/bin/main") == "$id" ]] ||
      { echo "$tarball: its main is not the tested $build/main (build ID $id)" >&2; return 1; }
    stripped "$build" "$SCRATCH/$arch-tar/usr/bin/main"
    echo "$deb: Architecture $arch, Depends '${depends}', the tested main (build ID $id), its debug file, runs silently;" \
      "$(basename "$tarball"): the tested main, stripped"
  done
  if ! lintian_quiet "$static" "${changes[@]}"; then
    for file in "${changes[@]}"; do
      lintian_quiet "$static" "$file" || echo "$file: lintian said the above" >&2
    done
    return 1
  fi
  echo "lintian: nothing to say of the ${#changes[@]} .changes but the static programs' unused overrides"
}

# The .zip holds main.exe, the README and the copyright file, nothing else;
# its main.exe is the one that the suite ran, stripped, and runs silently.
# Its member times and the PE header's time stamp are the release's, the
# first in UTC; its copyright file stands alone and names what main.exe
# carries, as the link map shows it.
check_windows_package() {
  local zips listed tested=build/test-windows/target/main.exe environment server quiet=0 release stamp
  prerequisite check_windows "$tested"
  cmake --workflow --preset package-windows --fresh
  zips=(build/package-windows/main-*-win64.zip)
  [[ ${#zips[@]} -eq 1 && -f ${zips[0]} ]] || { echo "expected one main-*-win64.zip in build/package-windows" >&2; return 1; }
  listed=$(unzip -Z1 "${zips[0]}" | sort | tr '\n' ' ')
  [[ $listed == "README.md copyright main.exe " ]] || { echo "the .zip holds $listed" >&2; return 1; }
  mkdir -p "$SCRATCH/zip"
  unzip -q "${zips[0]}" -d "$SCRATCH/zip"
  release=$(fact build/windows release_time)
  # A .zip's member times are a date and time of day without a zone.
  /usr/bin/python3 - "${zips[0]}" "$release" <<'EOF'
import datetime
import sys
import zipfile
release = datetime.datetime.fromtimestamp(int(sys.argv[2]), datetime.timezone.utc)
for member in zipfile.ZipFile(sys.argv[1]).infolist():
    if member.date_time != release.timetuple()[:6]:
        sys.exit(f"{sys.argv[1]}: {member.filename} has the time {member.date_time}, not {release} (UTC)")
EOF
  stamp=$(read_image build/windows "$SCRATCH/zip/main.exe" | sed -n 's/^time-stamp //p')
  [[ $stamp == "$release" ]] || { echo "the packed main.exe's PE time stamp is '$stamp', not $release" >&2; return 1; }
  # Stripped as cpack strips it: under the release's SOURCE_DATE_EPOCH,
  # which binutils writes into a PE header as the time of the image.  The
  # strip is made here again, not taken from the packing, so that the two
  # are compared rather than one trusted.
  SOURCE_DATE_EPOCH=$release x86_64-w64-mingw32-strip -o "$SCRATCH/tested.exe" "$tested"
  cmp "$SCRATCH/tested.exe" "$SCRATCH/zip/main.exe"
  standalone_checked build/windows "$SCRATCH/zip" copyright
  read -ra environment <<<"$(fact build/test-windows/target emulator_environment)"
  runs_silently emulated "${environment[@]}" "$(fact build/test-windows/target emulator)" "$SCRATCH/zip/main.exe" || quiet=$?
  server=$(fact build/test-windows/target emulator_server)
  emulated "${environment[@]}" "$server" -k || true
  emulated "${environment[@]}" "$server" -w
  (( quiet == 0 )) || return 1
  echo "${zips[0]}: main.exe (the tested one, stripped), README.md, copyright"
}

# The source release, made twice from copies of the tree, each with the
# index that git would make of it now: by root under umask 022 in UTC,
# and elsewhere by another user under umask 077, in another zone and
# locale, some seconds later.  The first copy's index is committed, and a
# planted file then added to the index alone, which its release, made
# from HEAD as a user's is, must not hold; the second's is made from the
# tree named.  The two are the same bytes, each beside the same SHA-256
# sum, which names the tarball alone and so checks from any folder that
# holds the two; the members are what git holds, less debian/, under
# main-<version>/, sorted by name, owned by 0:0 and at the release's time;
# and the gzip header holds neither a name nor a time.
check_source_release() {
  local base=$SCRATCH/release copy builder=nobody tree='' version name tarball listed expected
  # (Each copy writes its own tree object, which must be the same.)
  for copy in elsewhere/two one; do
    indexed_copy "$base/$copy"
    [[ -z $tree || $tree == "$(git -C "$base/$copy" write-tree)" ]] ||
      { echo "the two copies are not the same tree" >&2; return 1; }
    tree=$(git -C "$base/$copy" write-tree)
  done
  git -C "$base/one" -c user.name=CI -c user.email=ci@localhost commit -q -m "the tree under test"
  echo "in the index, not in HEAD" >"$base/one/planted-in-the-index"
  git -C "$base/one" add planted-in-the-index
  (cd "$base/one" && umask 022 && TZ=UTC LC_ALL=C cmake --preset release >/dev/null &&
    cmake --build --preset source-release >/dev/null)
  sleep 2
  chmod o+x "$SCRATCH" "$base" "$base/elsewhere"
  chown -R "$builder:" "$base/elsewhere/two"
  # shellcheck disable=SC2016 # the tree is the inner shell's argument
  (cd "$base/elsewhere/two" && umask 077 && TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 HOME=$base/elsewhere/two \
    as_user "$builder" \
    sh -c 'cmake --preset release "-DMAIN_RELEASE_TREE=$1" >/dev/null && cmake --build --preset source-release >/dev/null' \
    sh "$tree")
  version=$(fact "$base/one/build/release" version)
  name=main-$version
  tarball=build/release/$name.tar.gz
  cmp "$base/one/$tarball" "$base/elsewhere/two/$tarball"
  cmp "$base/one/$tarball.sha256" "$base/elsewhere/two/$tarball.sha256"
  mkdir "$base/sums"
  cp "$base/one/$tarball" "$base/one/$tarball.sha256" "$base/sums/"
  for copy in one/build/release elsewhere/two/build/release sums; do
    (cd "$base/$copy" && sha256sum --quiet --strict -c "$name.tar.gz.sha256")
  done
  # What git holds, as ls-tree lists it, against what git archive packed.
  listed=$(tar -tzf "$base/one/$tarball")
  expected=$(git -C "$base/one" ls-tree -r --name-only "$tree" | grep -v '^debian/' | sed "s|^|$name/|" | sort)
  diff <(grep -v '/$' <<<"$listed" | sort) <(printf '%s\n' "$expected") >&2 ||
    { echo "$tarball does not hold what git holds (above: < the tarball, > git)" >&2; return 1; }
  release_members_checked "$base/one/$tarball" "$(fact "$base/one/build/release" release_time)"
  echo "$name.tar.gz: the same bytes from two copies, users, umasks and zones; $(cut -d' ' -f1 "$base/one/$tarball.sha256")"
}

# The members of TARBALL, the source release or the .tar.gz, are sorted,
# owned by 0:0 and at the release's time TIME, with a mode of 0644 or 0755,
# and its gzip header has no file name and no time.
release_members_checked() {
  local tarball=$1 time=$2 day
  [[ -n $(tar -tzf "$tarball") ]] || { echo "$tarball lists no member" >&2; return 1; }
  tar -tzf "$tarball" | tar_order_checked
  day=$(TZ=UTC date -d "@$time" '+%F %T')
  if TZ=UTC tar --numeric-owner --full-time -tvzf "$tarball" |
    awk -v day="$day" '$2 != "0/0" || $4 " " $5 != day || ($1 != "-rw-r--r--" && $1 != "-rwxr-xr-x" && $1 != "drwxr-xr-x")' | grep .; then
    echo "$tarball: the members above are not 0:0, 0644 or 0755, at $day" >&2
    return 1
  fi
  gzip_unnamed_untimed "$tarball"
}

# The gzip header of ARCHIVE holds no file name and no time.  gzip's own
# listing (-lvN) shows the header's name and time, or the file's where the
# header holds none, so two copies of other names and times tell which.
gzip_unnamed_untimed() {
  local copies=$SCRATCH/gzip-header listed
  rm -rf "$copies" && mkdir -p "$copies"
  cp "$1" "$copies/one.gz"
  cp "$1" "$copies/two.gz"
  touch -d @0 "$copies/one.gz"
  touch -d @15552000 "$copies/two.gz"
  listed=$(cd "$copies" && TZ=UTC gzip -lvN one.gz two.gz |
    awk '$1 != "method" && $NF != "(totals)" { print $3, $4, $5, $9 }')
  [[ $listed == $'Jan 1 00:00 one\nJun 30 00:00 two' ]] ||
    { printf '%s: its gzip header holds a name or a time; gzip lists copies of it as:\n%s\n' "$1" "$listed" >&2; return 1; }
}

# The names on standard input, as tar lists them, are in the order of
# GNU tar's --sort=name: each folder's entries by their bytes, a folder
# before what it holds.  Sorted here, not by tar, so that a fault of the
# packing's own sort cannot pass.
tar_order_checked() {
  /usr/bin/python3 -c '
import sys
names = [line.rstrip("\n") for line in sys.stdin]
key = [tuple(n.rstrip("/").encode().split(b"/")) for n in names]
if key != sorted(key):
    sys.exit("members out of order: " + " ".join(n for n, k, s in zip(names, key, sorted(key)) if k != s))
'
}

# Whether a user namespace can be made here, which the unshare modes of
# mmdebstrap, sbuild and autopkgtest begin with and the kernel refuses
# inside a chroot (whose root is not its mount namespace's).  The tools
# say only "unshare failed", so a check asks first, and where none can be
# made says that CHECK cannot run, for want of the unshare modes of WHOSE:
# makes_user_namespaces CHECK WHOSE.
makes_user_namespaces() {
  unshare --user true 2>/dev/null && return
  echo "--- $1: cannot run where no user namespace can be made (in a chroot, say), as $2 unshare modes need"
  return 1
}

# The Debian source package, and what Debian's own tools make of it.  The
# source is the source release as main_<version>.orig.tar.gz, with this
# tree's debian/ beside it.  sbuild builds it, running the suite in
# dh_auto_test, in a clean root of this machine's release that mmdebstrap
# makes (both in their unshare mode, so nothing of this machine reaches
# the build); then
#   - lintian, pedantic, has nothing to say of the .changes (and so of
#     every .deb) or of the .dsc but the one unused override, once it has
#     rejected the .deb with one more (overridden_more);
#   - the Description is the project's summary and three lines of text;
#   - the .deb passes packaged_checked, against the link map of the
#     second build below, whose .deb is the same bytes, and that build
#     has the release's C++ runtime, libc++ (runtime_released);
#   - main-dbgsym holds /usr/lib/debug/.build-id/<id>.debug for the build
#     ID of the stripped program, and gdb, given that folder, finds main
#     in main.cpp through it;
#   - autopkgtest runs debian/tests on the installed package, in a clean
#     root of its own from the same root tarball;
#   - piuparts installs both packages in a copy of that root, removes and
#     purges them, and finds the root as it was;
#   - the package built a second time, by dpkg-buildpackage on this
#     machine without the suite (nocheck), from the source unpacked by
#     dpkg-source elsewhere on a tmpfs, by another user under umask 077, in
#     another zone and locale, gives the same bytes of both .debs;
#   - built a third time, by reprotest with the suite, under the variations
#     that it can make here, the clock's included (see reprotest_checked),
#     it gives those bytes again.
check_debian_package() {
  local base=$SCRATCH/debian release version name root arch deb dbgsym id builder=nobody second build said
  makes_user_namespaces check_debian_package "sbuild's and autopkgtest's" || return "$CANNOT_RUN_HERE"
  black_box_rejects
  # shellcheck source=/dev/null
  release=$(. /etc/os-release && echo "$VERSION_CODENAME")
  arch=$(dpkg --print-architecture)
  prerequisite check_source_release "$SCRATCH/release/one/build/release/facts.sh"
  version=$(fact "$SCRATCH/release/one/build/release" version)
  name=main_$version
  mkdir -p "$base/sbuild"
  cp "$SCRATCH/release/one/build/release/main-$version.tar.gz" "$base/$name.orig.tar.gz"
  tar -xzf "$base/$name.orig.tar.gz" -C "$base"
  cp -r debian "$base/main-$version/"
  (cd "$base" && dpkg-source -b "main-$version" >/dev/null)
  root=$base/$release.tar
  mmdebstrap --variant=buildd --include=apt-utils --mode=unshare --quiet "$release" "$root" >"$base/mmdebstrap.log" 2>&1 ||
    { tail -n 20 "$base/mmdebstrap.log" >&2; return 1; }
  # The changelog's distribution is unstable, which the root's release
  # stands in for.
  (cd "$base/sbuild" && with_subordinate_ids sbuild --chroot-mode=unshare "--chroot=$root" --dist=unstable \
    --no-run-lintian --no-run-piuparts --no-run-autopkgtest --nolog "../${name}-1.dsc" >"$base/sbuild.log" 2>&1) ||
    { tail -n 60 "$base/sbuild.log" >&2; return 1; }
  grep -q '^100% tests passed' "$base/sbuild.log" || { echo "sbuild ran no suite" >&2; return 1; }
  deb=$base/sbuild/${name}-1_$arch.deb
  dbgsym=$base/sbuild/main-dbgsym_${version}-1_$arch.deb
  overridden_more "$deb" "$base/planted"
  must_reject "a package with an unused override" lintian_quiet 1 "$base/planted.deb"
  lintian_quiet 1 "$base/sbuild/${name}-1_$arch.changes" "$base/${name}-1.dsc"
  said=$(dpkg-deb -f "$deb" Description)
  [[ $said == "$(fact "$SCRATCH/release/one/build/release" summary)"$'\n'* ]] ||
    { printf 'the Description does not begin with the summary:\n%s\n' "$said" >&2; return 1; }
  if grep -q '^ *;' <<<"$said" || (( $(wc -l <<<"$said") != 4 )); then
    printf 'the Description is not the summary and three lines of text:\n%s\n' "$said" >&2
    return 1
  fi

  # The second build, which also gives the link map.
  second=$base/tmpfs
  mkdir "$second"
  mount -t tmpfs -o mode=0755 main-debian "$second"
  mkdir -p "$second/home" "$second/elsewhere"
  cp "$base/$name.orig.tar.gz" "$base/${name}-1.dsc" "$base/${name}-1.debian.tar.xz" "$second/elsewhere/"
  chmod o+x "$SCRATCH" "$base"
  chown -R "$builder:" "$second"
  # shellcheck disable=SC2016 # the .dsc is the inner shell's argument
  (cd "$second/elsewhere" && umask 077 && TZ=Pacific/Kiritimati LC_ALL=C.UTF-8 HOME=$second/home \
    DEB_BUILD_OPTIONS=nocheck DEB_BUILD_PROFILES=nocheck \
    as_user "$builder" \
    sh -c 'dpkg-source -x "$1" main && cd main && dpkg-buildpackage -us -uc -b' sh "${name}-1.dsc" >"$base/second.log" 2>&1) ||
    { tail -n 30 "$base/second.log" >&2; return 1; }
  cmp "$deb" "$second/elsewhere/${name}-1_$arch.deb"
  cmp "$dbgsym" "$second/elsewhere/main-dbgsym_${version}-1_$arch.deb"
  echo "main and main-dbgsym: the same bytes, built by sbuild and again by $builder on a tmpfs"
  build=$base/build
  cp -r "$second/elsewhere/main/obj-$(dpkg-architecture -qDEB_HOST_GNU_TYPE)" "$build"
  umount "$second"
  reprotest_checked "$base/main-$version" "$deb" "$dbgsym"
  mkdir "$base/planted-build"
  sed 's/^runtime=.*/runtime=libstdc++/' "$build/facts.sh" >"$base/planted-build/facts.sh"
  must_reject "a package built with libstdc++" runtime_released "$base/planted-build" "$SCRATCH/release/one/build/release"
  runtime_released "$build" "$SCRATCH/release/one/build/release"

  mkdir -p "$base/installed"
  dpkg-deb -x "$deb" "$base/installed"
  dpkg-deb -x "$dbgsym" "$base/installed"
  packaged_checked "$build" "$deb" "$base/installed"
  silent_stripped "$build" "$base/installed/usr/bin/main"
  id=$(build_id "$build" "$base/installed/usr/bin/main")
  debug_file_checked "$base/installed" "$id"
  # (-iex: the folder must be set before gdb reads the program.)
  said=$(gdb -nx -batch -iex "set debug-file-directory $base/installed/usr/lib/debug" -ex 'info line main' \
    "$base/installed/usr/bin/main" 2>&1) || true
  [[ $said == *'main.cpp" starts at address '*' <main()>'* ]] ||
    { printf 'gdb finds no main in main.cpp: %s\n' "$said" >&2; return 1; }
  echo "main-dbgsym: build ID $id; gdb: $said"

  (cd "$base" && with_subordinate_ids autopkgtest "$deb" "main-$version/" -- unshare -t "$root" >"$base/autopkgtest.log" 2>&1) ||
    { tail -n 30 "$base/autopkgtest.log" >&2; return 1; }
  said=$(sed -n '/@@@@@@@@@@@@@@@@@@@@ summary/,$p' "$base/autopkgtest.log")
  grep -qx 'black-box *PASS' <<<"$said" || { printf 'autopkgtest passed no black-box test:\n%s\n' "$said" >&2; return 1; }
  printf '%s\n' "$said"

  # dpkg-preconfigure, which apt runs before it installs anything, makes
  # debconf's folder tmp.ci; mmdebstrap's cleaned root lacks it, so it is
  # apt's leftover, not the package's.
  mkdir "$base/piuparts" "$base/piuparts/root"
  tar -xf "$root" -C "$base/piuparts/root"
  piuparts --existing-chroot="$base/piuparts/root" --hard-link --tmpdir="$base/piuparts" \
    --distribution="$release" --no-upgrade-test --ignore=/var/cache/debconf/tmp.ci/ \
    "$base/sbuild/${name}-1_$arch.changes" >"$base/piuparts.log" 2>&1 ||
    { grep -v -e ' DEBUG: ' -e '(Reading database' "$base/piuparts.log" | tail -n 30 >&2; return 1; }
  grep -q 'INFO: PASS: All tests.' "$base/piuparts.log" || { echo "piuparts passed no test" >&2; return 1; }
  echo "piuparts: main and main-dbgsym installed, removed and purged, and nothing left behind"
  dpkg-deb -I "$deb"
}

# The package built once more, by reprotest from the unpacked source TREE,
# with the suite, under every variation of a build that reprotest can make
# here, and found to be the same bytes as DEB and DBGSYM, sbuild's, which
# stand in for reprotest's own control build, so that the variations cost
# one build and not two: reprotest_checked TREE DEB DBGSYM.  What varies:
# the environment, the build's path, the kernel's name and version as
# setarch gives them, address randomisation, the set of processors, the
# clock (faketime, which the build's own tools and the suite run under,
# while the programs that the suite starts in an environment of their own
# read the kernel's), the order of each folder's entries (disorderfs, over
# FUSE), the host and domain names (in a UTS namespace of a user namespace
# of its own, which the check asks for already), HOME, the locale (made
# here from its source, as no package of it is installed), PATH, the time
# zone and the umask.  Left out, since it cannot run here:
#   user_group: Debian 12's reprotest runs the build through `sudo -h
#     localhost`, which Debian 12's sudo refuses outside of listing ("a
#     remote host may only be specified when listing privileges"); the
#     second build above is another user's, under another umask.
# The clock is put a fixed time ahead, rather than reprotest's random one,
# so that a failure happens again.  The probes' answers of this run's other
# configures are not shared: each probe runs under the variations.
reprotest_checked() {
  local tree=$1 work control log locales
  work=$(dirname "$tree")
  control=$work/control
  log=$work/reprotest.log
  locales=$work/locales
  # reprotest's layout of a build's artifacts: the pattern's matches
  # beside the copy of the source tree's folder, source-root.
  mkdir -p "$control/source-root" "$locales"
  cp "$2" "$3" "$control/"
  localedef -i et_EE -f UTF-8 "$locales/et_EE.UTF-8"
  (cd "$tree" && env -u MAIN_PROBE_CACHE LOCPATH="$locales" reprotest --verbosity 1 --no-diffoscope \
    --control-build "$control" \
    --variations=+all,-user_group,time.faketimes+=+373days+7hours+13minutes,locales.locale=et_EE.UTF-8 \
    -c 'dpkg-buildpackage -us -uc -b' . '../*.deb' -- null >"$log" 2>&1) ||
    {
      # reprotest ends with the script of the build that failed; what
      # failed in it is said before.
      grep -v -e '^ *Start ' -e '^ *[0-9]*/[0-9]* Test ' "$log" | sed '/^run_build() {$/,$d' | tail -n 60 >&2
      return 1
    }
  grep -q '^Reproduction successful' "$log" || { tail -n 20 "$log" >&2; return 1; }
  grep -q '^100% tests passed' "$log" || { echo "reprotest's build ran no suite" >&2; return 1; }
  grep -q '^INFO:reprotest.build:FAKETIME variation: faketime = ' "$log" ||
    { echo "reprotest's build did not run under faketime" >&2; return 1; }
  echo "main and main-dbgsym: the same bytes, built by reprotest with the suite under $(
    sed -n 's/^INFO:reprotest:build "experiment-1": //p' "$log")"
}

# The package's test, debian/tests/black-box, fails a main that writes a
# word, and one that exits 1, and passes one that does neither, before
# autopkgtest's verdict of it is believed.
black_box_rejects() {
  local planted=$SCRATCH/planted-main
  printf '#!/bin/sh\necho a word\n' >"$planted-writes"
  printf '#!/bin/sh\nexit 1\n' >"$planted-fails"
  printf '#!/bin/sh\nexit 0\n' >"$planted-quiet"
  chmod +x "$planted-writes" "$planted-fails" "$planted-quiet"
  must_reject "a main that writes" env MAIN_PROGRAM="$planted-writes" debian/tests/black-box
  must_reject "a main that exits 1" env MAIN_PROGRAM="$planted-fails" debian/tests/black-box
  MAIN_PROGRAM=$planted-quiet debian/tests/black-box >/dev/null ||
    { echo "debian/tests/black-box fails a main that exits 0 and writes nothing" >&2; return 1; }
}

# The package build BUILD has the C++ runtime of the release build
# RELEASE, libc++, which a package built by another compiler than the
# release's would lack: runtime_released BUILD RELEASE.
runtime_released() {
  local built released
  built=$(fact "$1" runtime)
  released=$(fact "$2" runtime)
  [[ $built == "$released" && $released == libc++ ]] ||
    { echo "$1 has the C++ runtime $built, the release $released, where both must have libc++" >&2; return 1; }
}

# The README's "Debian package" commands, as written, in a root of this
# machine's release that mmdebstrap makes with nothing but apt: from a
# fresh clone, as the root's root, to the package installed; the installed
# main then exits 0 and writes nothing.  The clone holds this tree as git
# would commit it now, as the source release's check takes it, so that a
# local run checks uncommitted changes too, and a copy without history
# (as in check_debian13's root) can be checked as well.  mmdebstrap's
# unshare mode gives the root its own user namespace, so the check skips
# where check_debian_package does; it mounts the root's /proc and /dev/pts
# with mount, which a root with only apt lacks.
check_readme_package() {
  local base=$SCRATCH/readme release
  makes_user_namespaces check_readme_package "mmdebstrap's" || return "$CANNOT_RUN_HERE"
  # shellcheck source=/dev/null
  release=$(. /etc/os-release && echo "$VERSION_CODENAME")
  mkdir -p "$base"
  awk '/^## / { section = $0 == "## Debian package" } section && /^```/ { block = !block; next } section && block' \
    README.md >"$base/commands"
  [[ -s $base/commands ]] || { echo 'README.md has no commands under "## Debian package"' >&2; return 1; }
  indexed_copy "$base/tree"
  git -C "$base/tree" -c user.name=CI -c user.email=ci@localhost commit -q -m "the tree under test"
  git clone --quiet --no-local "$base/tree" "$base/main"
  # shellcheck disable=SC2016 # the hooks' $1 is the root, which mmdebstrap gives them
  mmdebstrap --variant=apt --mode=unshare --quiet \
    --customize-hook="copy-in $base/main $base/commands /root" \
    --customize-hook='chroot "$1" sh -c "cd /root/main && sh -ex /root/commands"' \
    --customize-hook='chroot "$1" sh -c "said=\$(main --help </dev/null 2>&1) && test -z \"\$said\""' \
    "$release" /dev/null >"$base/log" 2>&1 ||
    { tail -n 40 "$base/log" >&2; return 1; }
  grep -q '^100% tests passed' "$base/log" || { echo "the README's build ran no suite" >&2; return 1; }
  echo "README.md's Debian package commands: built, tested and installed in a $release root with only apt; main runs silently"
}

# Runs the command with root given 65536 subordinate user and group IDs,
# which the unshare modes of sbuild and autopkgtest map their roots to,
# in a mount namespace of its own, so that the machine's /etc/subuid and
# /etc/subgid stay as they are.
with_subordinate_ids() {
  local ids=$SCRATCH/subordinate-ids
  echo "root:1000000:65536" >"$ids"
  # shellcheck disable=SC2016 # the file and the command are the inner shell's arguments
  unshare --mount --propagation private sh -c \
    'mount --bind "$1" /etc/subuid && mount --bind "$1" /etc/subgid && shift && exec "$@"' sh "$ids" "$@"
}
