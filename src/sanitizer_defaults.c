/* Defaults of the sanitized programs (make test). Undefined-behaviour checks
 * trap there instead of calling their runtime, so a failed check ends the
 * program with an illegal instruction: AddressSanitizer then reports it with
 * the stack, file and line of the check, as it reports a bad access. */
const char* __asan_default_options(void);
const char* __asan_default_options(void) { return "handle_sigill=1"; }
