// takes_address: a function whose address is taken, which CET marks as a branch target.
void take(void (*)());
void target() {}
void probe() { take(target); }
