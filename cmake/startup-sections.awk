# startup-sections.awk: the input sections of .text, .rodata, .data and .bss in a GNU ld link map.
#
# Prints one line per input section: its address and size in decimal, its
# output section, and a linker script input section description that
# matches it (*/FILE(SECTION) or */ARCHIVE:MEMBER(SECTION)).  A line of the
# map that starts with one space names an input section, followed on the
# same line or the next by its address, size and file.  Strings and
# constants that the linker merges across files are left out, since
# merging does not keep them where a script puts them; so are empty
# sections, which no run touches.  Run after hex.awk, which gives hex().
function print_section(name, address, size, file,    member) {
  if (hex(size) == 0 || name ~ /^\.rodata\.(str|cst)/) return
  member = ""
  if (match(file, /\(.*\)$/)) {
    member = ":" substr(file, RSTART + 1, RLENGTH - 2)
    file = substr(file, 1, RSTART - 1)
  }
  sub(/.*\//, "", file)
  printf "%d %d %s */%s%s(%s)\n", hex(address), hex(size), output, file, member, name
}
/^Linker script and memory map/ { mapped = 1; next }
!mapped { next }
/^[^ ]/ { output = $1; pending = ""; next }
output !~ /^\.(text|rodata|data|bss)$/ { next }
/^ [^ *]/ {
  if (NF >= 4 && $2 ~ /^0x/) { print_section($1, $2, $3, $4) } else if (NF == 1) { pending = $1 }
  next
}
pending != "" && NF >= 3 && $1 ~ /^0x/ && $2 ~ /^0x/ { print_section(pending, $1, $2, $3); pending = ""; next }
{ pending = "" }
