/* Lets AddressSanitizer run with the shim preloaded ahead of its runtime;
 * ASAN_OPTIONS from the environment still applies on top. */
const char *__asan_default_options(void);
const char *__asan_default_options(void) {
    return "verify_asan_link_order=0";
}
