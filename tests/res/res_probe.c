/* Entry point of the probe executable that carries the resources for the PE reader
   test; it is never run. */
int probe_entry(void) { return 0; }
