/* The sanitizers' options of every program of a ZARNU_SANITIZE build (read by their
   runtimes at start): a finding ends the program with a report and a failing exit status.
   Leak reports are off: the GUI toolkit and its libraries keep caches to the end. */
const char* __asan_default_options(void);
const char* __ubsan_default_options(void);

const char* __asan_default_options(void)
{
    return "detect_leaks=0:abort_on_error=0:exitcode=86:detect_stack_use_after_return=0";
}

const char* __ubsan_default_options(void)
{
    return "print_stacktrace=1:halt_on_error=1:exitcode=86";
}
