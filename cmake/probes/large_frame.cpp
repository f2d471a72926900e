// large_frame: a frame of 200 KB, which stack clash protection probes page by page.
//
// The frame is one plain array, larger than a guard page many times over.
void take(char *);
void probe()
{
  char frame[200000];  // NOLINT(*-avoid-c-arrays,*-magic-numbers): the large frame itself
  take(frame);         // NOLINT(*-pro-bounds-array-to-pointer-decay): so that it is not optimised away
}
