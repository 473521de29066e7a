// The address sanitizer's defaults for every program of a sanitized build; ASAN_OPTIONS adds to them and
// overrides them.
//
// intercept_tls_get_addr=0: this compiler's leak checker takes a plug-in's thread-local block (which the
// loader takes from malloc) that starts 16 bytes into a page for a block with a header in front, reads the
// allocator's own chunk header there as the block's extent and scans from an address near zero: its thread
// crashes ("Tracer caught signal 11") at the program's exit. The check follows those blocks without the
// interception: everything the loader allocates counts as reachable.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}
