// Linked only into the sanitizer build's programs that open an OpenGL context.
//
// ASAN_OPTIONS, read after these, still has the last word.
//
// intercept_tls_get_addr=0: up to GCC 13 the runtime's __tls_get_addr hook takes a dynamic TLS
// block that happens to start 16 bytes into a page for a glibc older than 2.25, whose blocks
// carried a header there, and reads that header. The block of libLLVM, which Mesa's llvmpipe
// compiles its shaders with, is a small heap allocation on the main thread, so about one run in
// a hundred hands LeakSanitizer a garbage range, and its tracer dies at exit with "Tracer
// caught signal 11" instead of looking for leaks.
//
// verify_asan_link_order=0: the tests preload shims into the viewer ahead of the runtime.
extern "C" const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0:verify_asan_link_order=0";
}
