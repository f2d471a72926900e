// passes_buffer: a buffer handed to another function, which a stack protector guards with a canary.
//
// The probe is the plain C array that the protector exists for, whose
// address leaves the frame; the analysers' advice against such arrays is
// what the probe must not take.
void take(char *);
void probe()
{
  char buffer[64];  // NOLINT(*-avoid-c-arrays,*-magic-numbers): the guarded array itself
  take(buffer);     // NOLINT(*-pro-bounds-array-to-pointer-decay): its address leaves the frame
}
