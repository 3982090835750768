// Suppressions for ThreadSanitizer builds of these tests (read by the sanitizer at start; unused
// otherwise).
//
// xcb_connect asks libXau for the authority file's name, and XauFileName keeps it in a static buffer
// without a lock, so two threads that connect at once race inside libXau (both write the same path).
// The renderer connects on its painter thread while the test, like any host, connects on its own;
// the race is the library's, and no lock of ours could cover the host's connections.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() { return "race:XauFileName\n"; }
