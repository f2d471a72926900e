// passes_buffer: a buffer handed to another function, which a stack protector guards with a canary.
void take(char *);
void probe() { char buffer[64]; take(buffer); }
