# lint: the checks of the sources as they are written.
# shellcheck shell=bash
#
# The checks of the sources as they are written: their format, the
# analysers of the C++, the C and the shell, and the manual page with the
# release that it names.

# Every C++ and C file, headers included, is as clang-format would write it.
check_format() {
  local list sources
  list=$(listing '*.cpp' '*.hpp' '*.c')
  mapfile -t sources <<<"$list"
  clang-format --dry-run --Werror "${sources[@]}"
  echo "clang-format: clean"
}

# The analysis goes down every branch wherever cppcheck can be told to:
# a newer one limits the branches by default and says so, and that
# notice would fail the check as any other would.  An older one refuses
# the option, so it is tried on a file of one line first.
check_cppcheck() {
  local list sources depth=()
  list=$(listing '*.cpp' '*.hpp' '*.c')
  mapfile -t sources <<<"$list"
  echo 'int probe;' >"$SCRATCH/probe.c"
  if cppcheck --check-level=exhaustive --quiet "$SCRATCH/probe.c" >/dev/null 2>&1; then
    depth=(--check-level=exhaustive)
  fi
  cppcheck --enable=warning,performance,portability --error-exitcode=1 --inline-suppr \
    --std=c++17 --library=googletest --quiet "${depth[@]}" "${sources[@]}"
  echo "cppcheck: clean${depth[*]:+, every branch}"
}

check_shellcheck() {
  local list scripts
  list=$(listing '*.sh' .ci/run)
  mapfile -t scripts <<<"$list"
  shellcheck "${scripts[@]}"
  echo "shellcheck: clean"
}

# The manual page renders without a single warning, and it and
# debian/changelog name the release that configure has: its version and
# its day, which is that of the release time.
check_manual() {
  local warnings version day time
  warnings=$(groff -man -ww -z main.1 2>&1)
  if [[ -n $warnings ]]; then
    printf '%s\n' "$warnings" >&2
    return 1
  fi
  cmake --preset release >/dev/null
  version=$(fact build/release version)
  day=$(fact build/release release_date)
  time=$(fact build/release release_time)
  [[ $(date -u -d "@$time" +%F) == "$day" ]] ||
    { echo "the release time $time is not midnight of $day" >&2; return 1; }
  (( time % 86400 == 0 )) || { echo "the release time $time is not a midnight" >&2; return 1; }
  [[ $(sed -n '/^\.TH /p' main.1) == ".TH MAIN 1 $day \"main $version\" \"User Commands\"" ]] ||
    { echo "main.1's .TH line does not name $day and main $version" >&2; return 1; }
  # The changelog, the Debian package's and the only one: its newest entry
  # is the first Debian revision of this version, of the same time.
  [[ $(dpkg-parsechangelog -l debian/changelog -S Version) == "$version-1" &&
    $(dpkg-parsechangelog -l debian/changelog -S Timestamp) == "$time" ]] ||
    { echo "debian/changelog's newest entry is not $version-1 of $(date -u -d "@$time" -R)" >&2; return 1; }
  echo "main.1: renders cleanly; it and debian/changelog name main $version of $day"
}

# Over the test build's compile database, a unit to each core: one at a
# time takes minutes.  Headers are checked through the units that include
# them.  The benchmark's units have no place in the compile database: its
# scripts build them with the system's c++ and C compilers, its C++ with
# the flags of bench/compile_flags.txt, which clang-tidy finds beside them
# when it is given no database.  So they are read with the C++ library
# that those builds use (through the database, clang-tidy would take
# main.cpp's, libc++, as it does for configure's probes, which are built
# with main's flags).  Every finding is printed, and any fails the check.
# What clang-tidy says goes to a file, and its status is kept apart: a
# failing command substitution would end the run before the findings were
# printed.
check_tidy() {
  local list units bench_units c_units said status=0
  ensure_test_build
  list=$(listing '*.cpp' ':!bench/*')
  mapfile -t units <<<"$list"
  list=$(listing 'bench/*.cpp')
  mapfile -t bench_units <<<"$list"
  list=$(listing '*.c')
  mapfile -t c_units <<<"$list"
  {
    printf '%s\0' "${units[@]}" | xargs -0 -n 1 -P "$(nproc)" clang-tidy --quiet -p build/test || status=1
    printf '%s\0' "${bench_units[@]}" | xargs -0 -n 1 -P "$(nproc)" clang-tidy --quiet || status=1
    clang-tidy --quiet "${c_units[@]}" -- -std=c11 || status=1
  } >"$SCRATCH/tidy" 2>&1
  said=$(grep -v '^[0-9]* warnings generated\.$' "$SCRATCH/tidy" || true)
  if [[ -n $said ]]; then
    printf '%s\n' "$said" >&2
    status=1
  fi
  (( status == 0 )) || { echo "clang-tidy: failed" >&2; return 1; }
  echo "clang-tidy: clean"
}

# What the scripts and presets promise, from fixed inputs: the benchmark's
# closing line of known runs, odd and even in number, whose median is known;
# and the Windows suite's retry, which its preset's description promises
# as one more run of a failing row, and no more.
check_promises() {
  summary_says "1000 1000 1000 2000 1000" "500 900 700 1600 600" \
    "main against busybox true: wall 0.700x, the median of 5 runs (from 0.500x to 0.900x); page faults 0.750x"
  summary_says "1000 1000 1000 2000" "500 900 700 1600" \
    "main against busybox true: wall 0.750x, the median of 4 runs (from 0.500x to 0.900x); page faults 0.750x"
  echo "bench/run.sh: the closing line of known runs is right"
  sed 's/"count": 2/"count": 3/' presets/windows.json >"$SCRATCH/windows.json"
  must_reject "a test-windows preset that runs a failing row thrice" retries_checked "$SCRATCH/windows.json"
  retries_checked presets/windows.json
  echo "presets/windows.json: a failing row of the Windows suite runs once more, and no more"
}

# What bench/run.sh's summary says of the tables of known figures, whose
# second gives busybox's true and main the wall times BUSYBOX and MAIN (each
# a run's, in turn), is the line WANT: summary_says BUSYBOX MAIN WANT.
summary_says() {
  local said
  said=$(
    {
      echo '| program | counted | instructions | ratio | wall (us) | ratio | page faults | ratio |'
      echo '| busybox true | step | 100 | 1 | 800 | 1 | 40 | 1 |'
      echo '| main | step | 90 | 0.9 | 600 | 0.75 | 30 | 0.75 |'
      echo
      echo "| wall (us) of each run | $(sed 's/[0-9]*/run/g; s/ / | /g' <<<"$1") |"
      echo "| busybox true | ${1// / | } |"
      echo "| main | ${2// / | } |"
    } | bash bench/run.sh --summary main "busybox true" | sed '/^$/d'
  )
  [[ $said == "$3" ]] || { printf 'bench/run.sh --summary says\n  %s\nof known runs, not\n  %s\n' "$said" "$3" >&2; return 1; }
}

# The test-windows preset of the presets file PRESETS runs a failing test
# once more, and fails it only if it fails again: retries_checked PRESETS.
retries_checked() {
  local said
  cat >"$SCRATCH/retries.cmake" <<'CMAKE'
file(READ "${PRESETS}" text)
string(JSON count LENGTH "${text}" testPresets)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON name GET "${text}" testPresets ${index} name)
  if(name STREQUAL "test-windows")
    string(JSON mode ERROR_VARIABLE none GET "${text}" testPresets ${index} execution repeat mode)
    string(JSON runs ERROR_VARIABLE none GET "${text}" testPresets ${index} execution repeat count)
    message("${mode} ${runs}")
  endif()
endforeach()
CMAKE
  said=$(cmake -DPRESETS="$1" -P "$SCRATCH/retries.cmake" 2>&1)
  [[ $said == "until-pass 2" ]] ||
    { echo "$1: the test-windows preset repeats a failing row as '$said', not 'until-pass 2'" >&2; return 1; }
}
