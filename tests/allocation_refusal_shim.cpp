// Preloaded into the viewer by the bad-input tests: every request for exactly the number of
// bytes CELORAMA_REFUSED_ALLOCATION names fails, as where memory has run out, so that one
// chosen allocation of the viewer's fails and no other does. The C library's own allocator
// serves every other request; a sanitizer's allocator is not stood in front of.
#include <cerrno>
#include <cstddef>
#include <cstdlib>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* old, size_t size);
}

namespace {

size_t refusedBytes()
{
    static const size_t bytes = [] {
        const char* text = std::getenv("CELORAMA_REFUSED_ALLOCATION");
        return text ? static_cast<size_t>(std::strtoull(text, nullptr, 10)) : size_t{0};
    }();
    return bytes;
}

bool refuses(size_t bytes)
{
    if (bytes == 0 || bytes != refusedBytes())
        return false;
    errno = ENOMEM;
    return true;
}

}  // namespace

extern "C" void* malloc(size_t size)
{
    return refuses(size) ? nullptr : __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size)
{
    size_t bytes = 0;
    const bool refused = !__builtin_mul_overflow(count, size, &bytes) && refuses(bytes);
    return refused ? nullptr : __libc_calloc(count, size);
}

extern "C" void* realloc(void* old, size_t size)
{
    return refuses(size) ? nullptr : __libc_realloc(old, size);
}
