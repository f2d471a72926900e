// large_frame: a frame of 200 KB, which stack clash protection probes page by page.
void take(char *);
void probe() { char frame[200000]; take(frame); }
