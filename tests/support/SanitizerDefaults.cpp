// Sanitizer defaults of every test program, compiled into each one (the runtimes
// look these up by name at start-up). Set in code rather than through the test
// environment so a test program run by hand behaves as under ctest.
extern "C" {
const char* __asan_default_options() {
  return "detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1";
}
const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }
const char* __tsan_default_options() { return "halt_on_error=1:second_deadlock_stack=1"; }
}
