/* The sanitizers' options of every program of a ZARNU_SANITIZE build (read by their
   runtimes at start): a finding ends the program with a report and a failing exit status.
   Leak reports are off: the GUI toolkit and its libraries keep caches to the end.
   A program built with ZARNU_SANITIZE_OWN_CRASH crashes on purpose (a test's crasher): the
   crash signals are left to the program and its crash handler, so it dies of its own signal
   as it does without the sanitizers.
   C++ rather than C: the test programs reuse a precompiled header made for C++ only. */
extern "C" {
const char* __asan_default_options();
const char* __ubsan_default_options();
}

#ifdef ZARNU_SANITIZE_OWN_CRASH
#define ZARNU_CRASH_SIGNALS ":handle_segv=0:handle_sigbus=0:handle_sigill=0:handle_sigfpe=0:handle_abort=0"
#else
#define ZARNU_CRASH_SIGNALS ""
#endif

extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0:abort_on_error=0:exitcode=86:detect_stack_use_after_return=0" ZARNU_CRASH_SIGNALS;
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1:exitcode=86" ZARNU_CRASH_SIGNALS;
}
