# hex.awk: hex(), the value of a hexadecimal number, for the awk programs of cmake/ and bench/.
#
# awk has no portable reading of hexadecimal: mawk takes "0x1f" as 31
# through the C library, gawk as 0.  Each program that needs it runs with
# this file first (awk -f hex.awk -f PROGRAM), or with its text in front of
# the program's own.
function hex(s,    i, v) {
  sub(/^0x/, "", s); s = tolower(s); v = 0
  for (i = 1; i <= length(s); ++i) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
  return v
}
