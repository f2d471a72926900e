# bench/levels.sh: the x86-64 levels that the C library's string functions are picked for, sourced by the bench.
# shellcheck shell=bash
#
# glibc resolves memmove, strlen and their kin once at start to the
# variant that the processor runs best: SSE2 on every x86-64 (baseline),
# SSSE3 and SSE4.2 (x86-64-v2), AVX2 (x86-64-v3), EVEX and AVX-512
# (x86-64-v4).  Masking features with the glibc.cpu.hwcaps tunable makes
# a static program pick a lesser level's variants, so one machine runs
# each level at or below its own.  Preferences that glibc derives from the
# features (AVX_Fast_Unaligned_Load) are masked with them, since the
# resolvers read those.

# The GLIBC_TUNABLES value that runs a program at each level: empty for
# the machine's own level.
declare -A level_tunables=(
  [v4]=""
  [v3]="glibc.cpu.hwcaps=-AVX512F,-AVX512VL,-AVX512BW,-AVX512DQ,-AVX512CD"
)
level_tunables[v2]="${level_tunables[v3]},-AVX2,-AVX,-FMA,-BMI1,-BMI2,-LZCNT,-MOVBE,-F16C,-AVX_Fast_Unaligned_Load"
level_tunables[baseline]="${level_tunables[v2]},-SSE4_2,-SSE4_1,-SSSE3,-POPCNT"
# The levels from the highest down.
levels=(v4 v3 v2 baseline)

# Prints the highest level whose features every processor in /proc/cpuinfo
# has, by the flags that the psABI's levels name (Linux calls LZCNT abm,
# SSE3 pni, LAHF/SAHF lahf_lm).
machine_level() {
  awk '
    /^flags/ {
      split("", has); for (i = 3; i <= NF; ++i) has[$i] = 1
      level = "baseline"
      if (has["cx16"] && has["lahf_lm"] && has["popcnt"] && has["pni"] && has["sse4_1"] && has["sse4_2"] && has["ssse3"]) {
        level = "v2"
        if (has["avx"] && has["avx2"] && has["bmi1"] && has["bmi2"] && has["f16c"] && has["fma"] && has["abm"] && has["movbe"] && has["xsave"]) {
          level = "v3"
          if (has["avx512f"] && has["avx512bw"] && has["avx512cd"] && has["avx512dq"] && has["avx512vl"]) level = "v4"
        }
      }
      if (lowest == "" || rank[level] < rank[lowest]) lowest = level
    }
    BEGIN { rank["baseline"] = 0; rank["v2"] = 1; rank["v3"] = 2; rank["v4"] = 3 }
    END { print (lowest == "" ? "baseline" : lowest) }
  ' /proc/cpuinfo
}

# Prints the levels that this machine can run, from its own down.
levels_here() {
  local own level found=""
  own=$(machine_level)
  for level in "${levels[@]}"; do
    [[ $level == "$own" ]] && found=1
    [[ -n $found ]] && echo "$level"
  done
}
