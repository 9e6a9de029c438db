// Linked into zorvik-app only when it is built with the sanitizers: the program reads its
// suppression file by itself, so every way of starting it (tests, make targets, by hand)
// applies it. UBSAN_OPTIONS set in the environment still take precedence.
extern "C" const char* __ubsan_default_options() {
  return "print_stacktrace=1:suppressions=" ZORVIK_UBSAN_SUPPRESSIONS;
}
