# suite: the checks that build the suite and run it.
# shellcheck shell=bash
#
# The checks that build the suite and run it: with each compiler and
# runtime, under the sanitizers and valgrind, on every cross target, under
# wine and under a hostile runner; and those that hold the links and
# configure's facts to what they promise.

# The README's test command: clang++, and libc++, which configure must have
# chosen here.
check_test() {
  cmake --workflow --preset test --fresh
  local runtime
  runtime=$(fact build/test runtime)
  [[ $runtime == libc++ ]] || { echo "configure chose $runtime, not libc++, for the test build" >&2; return 1; }
}

# The test build's suite, once, under a runner that holds what a correct
# main's verdicts must not depend on: glibc tunables that make the C
# library's start-up open a file, the clock double's own variables, a
# locale and a time zone, a stack limit of 4 MiB (a quarter of which is
# the room for a program's arguments) and a descriptor open across exec.
check_hostile_runner() {
  ensure_test_build
  (
    ulimit -s 4096
    exec 7</dev/null
    GLIBC_TUNABLES=glibc.malloc.hugetlb=1 MAIN_FAKE_TIME=12345 MAIN_CALL_LOG=/dev/full \
      LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=Europe/Paris build/test/tests/main_tests --gtest_brief=1
  )
  echo "the suite passes under a hostile runner"
}

# The same suite built with g++ and libstdc++.
check_test_gcc() {
  cmake --workflow --preset test-gcc --fresh
}

# The suite linked by lld (the test-lld preset, which is the test preset
# with -fuse-ld=lld), in a folder that was first configured with the
# default linker, as a user's test folder would be: configure must keep no
# verdict of that linker's for lld.  The driver's word that it took
# -fuse-ld=lld proves nothing, so configure must have found lld, and the
# suite then holds the program to it (lld's signature in .comment) and to
# configure's packed relocations, either way; under lld the start-up
# layout, which extends GNU ld's default script, is not applied.
check_lld() {
  local folder=build/test-lld said
  cmake --preset test-lld -DCMAKE_EXE_LINKER_FLAGS= --fresh >/dev/null
  said=$(CXX=clang++ cmake --preset test-lld) || { printf '%s\n' "$said"; return 1; }
  cmake --build --preset test-lld
  ctest --preset test-lld
  [[ $(fact "$folder" linker) == lld && $(fact "$folder" startup_layout) == 0 ]] ||
    { echo "under -fuse-ld=lld, configure found the linker '$(fact "$folder" linker)', and startup_layout=$(fact "$folder" startup_layout)" >&2; return 1; }
  echo "the suite passes with main linked by lld (packed relocations: $(fact "$folder" packs_relocations)), without the start-up layout"
}

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
check_sanitize() {
  cmake --workflow --preset sanitize --fresh
}

# The suite under valgrind, which follows it into every run of the program:
# the workflow's plain run of its shards first, so that a failure under
# valgrind is valgrind's finding and not a row that fails anyway; then the
# shards under valgrind, as many at once as this machine has cores, once
# the build's facts say that the suite can tell it runs under valgrind.  The
# reasons of the rows that skipped under valgrind follow.
check_memcheck() {
  cmake --workflow --preset memcheck --fresh
  if (( $(fact build/memcheck valgrind_header) != 1 )); then
    echo "build/memcheck: the suite cannot tell that it runs under valgrind (no <valgrind/valgrind.h>)," \
      "so the rows that valgrind cannot follow the program into would fail rather than skip" >&2
    return 1
  fi
  rm -f build/memcheck/Testing/Temporary/LastDynamicAnalysis_*.log
  ctest --preset memcheck --test-dir build/memcheck -T memcheck -j "$(nproc)"
  skipped_rows "under valgrind" build/memcheck/Testing/Temporary/LastDynamicAnalysis_*.log
}

# The reasons of the rows that skipped WHERE, each with its rows (or their
# number, when many), from the LOGs of the shards, where GoogleTest printed
# them: a passing shard shows no output of its own.  Sorted, as awk keeps
# a table in an order of its own.
skipped_rows() {
  local where=$1
  shift
  awk -v where="$where" \
    '/^\[ RUN      \] / { row = $4 }
     / Skipped$/ { getline reason; rows[reason] = rows[reason] (n[reason]++ ? " " : "") row }
     END { for (reason in n) print "--- skipped " where ": " reason ": " (n[reason] > 3 ? n[reason] " rows" : rows[reason]) }' \
    "$@" | sort
}

# Each cross target (or the ones named) built as Debian builds a package
# for another architecture, which is then the target's tested build:
# dpkg-buildpackage -a with the cross profile, in a copy of the tree, the
# suite run by dh_auto_test natively or under qemu-user; then the reasons
# of the rows that skipped there.  ctest's count of what passed is of the
# tests that it has, so its log is held to every test and row that the
# build registers (suite_ran_whole), once it has rejected a copy of the log
# without one row and one without the tests that are not shards.  The
# build is the developers' own: the presets' warnings on top of
# dpkg-buildflags' flags, each an error (pkg.main.werror), and main's
# compile line is checked to hold them, as a flag that debian/rules dropped
# would otherwise pass unseen.
check_cross() {
  local arch names began folder build warnings word line log
  warnings=$(preset_warnings) || return 1
  names=$(chosen_targets "$@")
  for arch in $names; do
    echo "--- $arch"
    began=$SECONDS
    folder=$(cross_package folder "$arch")
    build=$(cross_package build "$arch")
    rm -rf "$folder"
    copy_tree "$folder/main"
    (cd "$folder/main" && DEB_CXXFLAGS_APPEND=$warnings \
      dpkg-buildpackage -a "$arch" -Pcross,pkg.main.werror -j"$(nproc)" -us -uc -b) >"$folder/log" 2>&1 ||
      { tail -n 80 "$folder/log" >&2; echo "--- $arch: the package build failed (all of it in $folder/log)" >&2; return 1; }
    grep -x '100% tests passed, 0 tests failed out of [0-9]*' "$folder/log" ||
      { echo "--- $arch: dh_auto_test ran no suite" >&2; return 1; }
    # (ctest -N, which suite_ran_whole asks, writes a log of its own over the run's.)
    log=$folder/LastTest.log
    cp "$build/Testing/Temporary/LastTest.log" "$log"
    sed '0,/^\[ RUN      \] /{//d}' "$log" >"$SCRATCH/row-in-no-shard.log"
    must_reject "a log of the shards that lacks a row" suite_ran_whole "$build" "$SCRATCH/row-in-no-shard.log"
    grep -v ' Testing: MainFlags\.' "$log" >"$SCRATCH/flags-not-run.log"
    must_reject "a log of the shards alone" suite_ran_whole "$build" "$SCRATCH/flags-not-run.log"
    suite_ran_whole "$build" "$log"
    line=$(grep -F '"command": ' "$build/compile_commands.json" | grep -F ' -c ' | grep -F '/main.cpp"' || true)
    for word in $warnings -Werror; do
      [[ " ${line%\"*} " == *" $word "* ]] ||
        { echo "--- $arch: main.cpp was compiled without $word: ${line:-no compile line}" >&2; return 1; }
    done
    skipped_rows "on $arch" "$log"
    echo "--- $arch: built and tested in $((SECONDS - began)) s"
  done
}

# The log LOG of ctest's run in the build folder BUILD ran every test that
# ctest has there but the rows, and, in those (the shards), every row that
# it has, each once: ctest's own count is of the tests that it has, so a
# shard left out, or a run of the shards alone, would pass it.
# suite_ran_whole BUILD LOG.
suite_ran_whole() {
  local build=$1 log=$2 rows others ran tested left
  rows=$(command ctest --test-dir "$build" -N -L '^row$' | sed -n 's/^ *Test *#[0-9]*: //p' | sort)
  others=$(command ctest --test-dir "$build" -N -LE '^row$' | sed -n 's/^ *Test *#[0-9]*: //p' | sort)
  [[ -n $rows && -n $others ]] || { echo "$build: ctest has no rows, or nothing but rows" >&2; return 1; }
  tested=$(sed -n 's/^[0-9]*\/[0-9]* Testing: //p' "$log" | sort -u)
  left=$(comm -23 <(printf '%s\n' "$others") <(printf '%s\n' "$tested"))
  [[ -z $left ]] || { printf '%s: ctest ran none of these tests:\n%s\n' "$log" "$left" >&2; return 1; }
  ran=$(sed -n 's/^\[ RUN      \] //p' "$log" | sort)
  left=$(comm -23 <(printf '%s\n' "$rows") <(printf '%s\n' "$ran" | uniq))
  [[ -z $left ]] || { printf '%s: no shard ran these rows:\n%s\n' "$log" "$left" >&2; return 1; }
  left=$(uniq -d <<<"$ran")
  [[ -z $left ]] || { printf '%s: more than one shard ran these rows:\n%s\n' "$log" "$left" >&2; return 1; }
  left=$(comm -13 <(printf '%s\n' "$rows") <(printf '%s\n' "$ran" | uniq))
  [[ -z $left ]] || { printf '%s: the shards ran rows that ctest does not have:\n%s\n' "$log" "$left" >&2; return 1; }
}

# The warnings that the presets build with (presets/base.json's
# CMAKE_CXX_FLAGS), for a build that its presets do not configure.
preset_warnings() {
  local flags
  flags=$(sed -n 's/^ *"CMAKE_CXX_FLAGS": "\(-W[^"]*\)",\{0,1\}$/\1/p' presets/base.json)
  [[ -n $flags && $flags != *$'\n'* ]] || { echo "presets/base.json holds no one CMAKE_CXX_FLAGS of warnings" >&2; return 1; }
  printf '%s\n' "$flags"
}

# The release build must be the static one here: the suite holds the binary
# to whatever configure chose, so a toolchain that silently lost static PIE
# would pass it with a dynamic program.
check_static_pie() {
  ensure_test_build
  if [[ $(fact build/test links_static) == 1 ]]; then
    echo "release build linked as a static PIE"
  else
    echo "this toolchain no longer links a static PIE" >&2
    return 1
  fi
}

# What is made from the targets' records (presets/cross.json, HACKING.md's
# table of targets) is what they make now, and every record is whole.
check_target_records() {
  bash .ci/targets.sh --check
  echo "the presets and the table of targets are the records' ($(the_native_target) and $(chosen_targets | wc -l) cross targets)"
}

# Each target links as its record promises for this Debian release: the
# record is the promise, and configure's facts are what the build came
# to.  The machine's own target is the test build's; the cross targets are
# the ones named, or every one (the driver leaves out, by name, those
# whose compiler this release does not ship).  A property that the record
# does not name must be absent, so that a change in either direction is
# seen; and the facts must be of the record's target, so that another's
# are not taken for them.
check_target_links() {
  local release native names arch build words want value got failed=0 checked=0
  # shellcheck source=/dev/null
  release=$(. /etc/os-release && printf '%s' "${VERSION_ID:-}")
  names=$(chosen_targets "$@")
  native=$(the_native_target)
  for arch in "$native" $names; do
    if [[ $arch == "$native" ]]; then
      ensure_test_build
      build=build/test
    else
      ensure_cross_package "$arch"
      build=$(cross_package build "$arch")
    fi
    if ! words=$(promised_link "$arch" "$release"); then
      echo "$arch: its record promises no link on Debian ${release:-?}" >&2
      failed=1
      continue
    fi
    for want in debian_arch family; do
      case $want in
        debian_arch) value=$arch ;;
        family) value=$(target_fact "$arch" MAIN_FAMILY) ;;
      esac
      got=$(fact "$build" "$want")
      [[ $got == "$value" ]] || { echo "$arch: $build has $want=$got, its record $value" >&2; failed=1; }
    done
    for want in links_static packs_relocations startup_layout; do
      case $want in
        links_static) [[ " $words " == *" static "* ]] && value=1 || value=0 ;;
        packs_relocations) [[ " $words " == *" packed_relocations "* ]] && value=1 || value=0 ;;
        startup_layout) [[ " $words " == *" startup_layout "* ]] && value=1 || value=0 ;;
      esac
      got=$(fact "$build" "$want")
      if [[ $got != "$value" ]]; then
        echo "$arch: its record promises '$words' on Debian ${release:-?}, but $build has $want=$got" >&2
        failed=1
      fi
    done
    checked=$((checked + 1))
  done
  (( failed == 0 )) || return 1
  echo "every target checked links as its record says for Debian ${release:-?} ($checked targets)"
}

# Configure reads the same facts in a translated locale as in C: the
# preset of a cross target (the first of those given, as any will do),
# whose binutils are translated (the host's linker may be LLVM's, which is
# not), and the Windows one.  The locale is made from Debian's source of it
# into a private folder, and is checked to translate binutils at all, or
# the check would prove nothing.  The French configure asks every probe
# afresh, unlike the run's others (cmake/probe-cache.cmake): an answer
# from C would hide a probe that reads a translated word.
check_locale() {
  local locales=$SCRATCH/locale preset folder target triplet
  target=$(chosen_targets "$@" | head -n 1)
  triplet_of "$target"
  mkdir -p "$locales"
  localedef -i fr_FR -f UTF-8 "$locales/fr_FR.UTF-8"
  local french=(env LOCPATH="$locales" LC_ALL=fr_FR.UTF-8 LANGUAGE=fr)
  [[ $("${french[@]}" "$triplet-objdump" -f /bin/true) == *"format de fichier"* ]] ||
    { echo "$triplet-objdump does not speak French under ${french[*]}" >&2; return 1; }
  for preset in "test-$target" windows; do
    folder=$SCRATCH/locale-$preset
    cmake --preset "$preset" -B "$folder" --fresh >/dev/null
    cp "$folder/facts.sh" "$SCRATCH/facts-C.sh"
    env -u MAIN_PROBE_CACHE "${french[@]}" cmake --preset "$preset" -B "$folder" --fresh >/dev/null
    diff -u "$SCRATCH/facts-C.sh" "$folder/facts.sh" ||
      { echo "$preset: configure under ${french[*]} decided otherwise" >&2; return 1; }
    echo "$preset: the same facts in French as in C"
  done
}

# On a machine without libc++, configure's runtime line names the packages
# to install, and tells that from a compiler that takes no -stdlib=libc++.
# The runtime is hidden in a mount namespace of this check's own: an empty
# folder over its headers, and over its libraries' folder a tree of links
# to everything else in it.  In a chroot, whose root is no mount point,
# unshare cannot make the mounts private itself; they are private already
# when the mount that holds them is, and each is checked to be, so that
# nothing outside the check ever sees libc++ gone.  Nor does the run's
# probe cache keep what configure learns while it is gone.
check_libcxx_missing() {
  local headers library libraries line propagation=private
  headers=$(readlink -f /usr/include/c++/v1)
  library=$(readlink -f "$(clang++ -print-file-name=libc++.a)")
  libraries=$(dirname "$library")
  mountpoint -q / || propagation=unchanged
  # The inner script's $1 to $3 are its own arguments, expanded there.
  # shellcheck disable=SC2016
  line=$(
    unshare -m --propagation "$propagation" bash -euo pipefail -c '
      private() {
        [[ $(findmnt -n -o PROPAGATION --mountpoint "$1") == private ]] ||
          { umount "$1"; echo "a mount on $1 would be seen outside this check" >&2; exit 1; }
      }
      mount -t tmpfs none "$1"
      private "$1"
      mkdir "$3/original" "$3/libraries"
      mount --bind "$2" "$3/original"
      private "$3/original"
      cp -as "$3/original/." "$3/libraries"
      rm -f "$3/libraries"/libc++*
      mount --bind "$3/libraries" "$2"
      private "$2"
      env -u MAIN_PROBE_CACHE cmake --preset release -B "$3/build" --fresh | grep "^-- C++ runtime: "
    ' hide "$headers" "$libraries" "$SCRATCH"
  )
  [[ $line == *"libstdc++ ("*"Debian's libc++-dev and libc++abi-dev are missing)" ]] ||
    { echo "with libc++ hidden, configure says: $line" >&2; return 1; }
  echo "with libc++ hidden: $line"
}

# The processes still running in the wine prefix PREFIX, one /proc entry a
# line.  Another run of the same tree, in another root, has a prefix of the
# same path, so a process is known by the folder that its WINEPREFIX names
# in its own root: the device and inode that wine itself finds its server by.
wine_survivors() {
  local own entry variable named
  own=$(stat -Lc %d:%i "$1") || return 1
  while read -r entry; do
    # wine takes only an absolute WINEPREFIX, and the first of two.
    named=
    while IFS= read -r -d '' variable; do
      [[ $variable != WINEPREFIX=* ]] || { named=${variable#WINEPREFIX=}; break; }
    done 2>/dev/null <"$entry" || true
    [[ -z $named || $(stat -Lc %d:%i "${entry%/environ}/root$named" 2>/dev/null) != "$own" ]] || echo "$entry"
  done < <(grep -lsz '^WINEPREFIX=/' /proc/[0-9]*/environ)
}

# The suite, built for this host, runs the Windows main.exe and its seed
# double under wine; the build is the one that configure holds it to (a
# PE image that needs only Windows' own DLLs), and no process of its wine
# prefix outlives the run.
check_windows() {
  local target=test-windows/target prefix left
  cmake --workflow --preset test-windows --fresh
  [[ $(fact "build/$target" image_format) == pe ]] || { echo "the test-windows suite ran no PE program" >&2; return 1; }
  [[ $(fact "build/$target" links_static) == 1 ]] ||
    { echo "main.exe needs a DLL beyond Windows' own" >&2; return 1; }
  prefix=$(fact "build/$target" wine_prefix)
  [[ -n $prefix ]] || { echo "the Windows build names no wine prefix" >&2; return 1; }
  left=$(wine_survivors "$prefix")
  [[ -z $left ]] || { printf 'still running in the wine prefix:\n%s\n' "$left" >&2; return 1; }
  echo "main.exe: linked alone; configure's probe of its link imports $(fact "build/$target" imports)"
}
