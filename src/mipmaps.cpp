#include "mipmaps.h"

#include "picture.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

float floatFromSubnormalOrInfiniteHalf(uint16_t half)
{
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
    uint32_t mantissa = half & 0x3ff;
    uint32_t bits = sign;
    if ((half & 0x7c00) == 0x7c00) {
        bits = sign | 0x7f800000 | (mantissa << 13);
    } else if (mantissa != 0) {
        int shift = 0;
        while (!(mantissa & 0x400)) {
            mantissa <<= 1;
            ++shift;
        }
        bits = sign | static_cast<uint32_t>(113 - shift) << 23 | ((mantissa & 0x3ff) << 13);
    }
    float value = 0.0f;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Normal halves, nearly every value of a picture, take a shift and an add: the box filter
// converts twelve halves for every texel it writes. Displayable halves have no sign.
inline float floatFromHalf(uint16_t half)
{
    const uint32_t exponent = half & 0x7c00;
    const uint32_t normal = (static_cast<uint32_t>(half) << 13) + 0x38000000;
    if (exponent == 0 || exponent == 0x7c00)
        return floatFromSubnormalOrInfiniteHalf(half);
    float value = 0.0f;
    std::memcpy(&value, &normal, sizeof value);
    return value;
}

uint32_t texelAt(const unsigned char* bytes)
{
    uint32_t texel = 0;
    std::memcpy(&texel, bytes, sizeof texel);
    return texel;
}

// Four-byte texels, nearly every 8-bit picture's as it goes up, a texel at a time: the four
// values of each of its bytes are summed in a 16-bit lane of their own, two lanes a word, so
// that every channel's mean is rounded exactly as one by one, at a quarter of the work.
void reduceFourByteRow(const unsigned char* a, const unsigned char* b, size_t second,
                       unsigned char* out, int outWidth)
{
    constexpr uint32_t lanes = 0x00ff00ff;
    constexpr uint32_t rounding = 0x00020002;
    for (int x = 0; x < outWidth; ++x, a += 8, b += 8, out += 4) {
        const uint32_t t[] = {texelAt(a), texelAt(a + second), texelAt(b), texelAt(b + second)};
        const uint32_t even = (t[0] & lanes) + (t[1] & lanes) + (t[2] & lanes) + (t[3] & lanes);
        const uint32_t odd = ((t[0] >> 8) & lanes) + ((t[1] >> 8) & lanes) + ((t[2] >> 8) & lanes) +
                             ((t[3] >> 8) & lanes);
        const uint32_t mean =
            (((even + rounding) >> 2) & lanes) | ((((odd + rounding) >> 2) & lanes) << 8);
        std::memcpy(out, &mean, sizeof mean);
    }
}

// High dynamic range texels are red, green and blue half floats, and an alpha of 1.
void reduceHalfFloatRow(const unsigned char* a, const unsigned char* b, size_t second,
                        unsigned char* out, int outWidth)
{
    for (int x = 0; x < outWidth; ++x) {
        uint16_t p[4][4];
        std::memcpy(p[0], a + static_cast<size_t>(2 * x) * halfFloatPixelBytes,
                    halfFloatPixelBytes);
        std::memcpy(p[1], a + static_cast<size_t>(2 * x) * halfFloatPixelBytes + second,
                    halfFloatPixelBytes);
        std::memcpy(p[2], b + static_cast<size_t>(2 * x) * halfFloatPixelBytes,
                    halfFloatPixelBytes);
        std::memcpy(p[3], b + static_cast<size_t>(2 * x) * halfFloatPixelBytes + second,
                    halfFloatPixelBytes);
        uint16_t mean[4] = {0, 0, 0, halfOne};
        for (int c = 0; c < 3; ++c)
            mean[c] = halfFromFloat(0.25f * (floatFromHalf(p[0][c]) + floatFromHalf(p[1][c]) +
                                             floatFromHalf(p[2][c]) + floatFromHalf(p[3][c])));
        std::memcpy(out, mean, halfFloatPixelBytes);
        out += halfFloatPixelBytes;
    }
}

#if defined(__x86_64__)
// The same with the processor's own conversions, four channels at once, which gives the same
// bits: the sums are made in the same order, and the conversion back rounds to nearest, ties to
// even, as halfFromFloat does for the displayable values a picture holds. A quarter of the
// time, where the loading thread otherwise lags the decoder by a sixth of a second at 8K.
__attribute__((target("f16c"))) inline __m128 texelF16C(const unsigned char* bytes)
{
    return _mm_cvtph_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes)));
}

__attribute__((target("f16c"))) void reduceHalfFloatRowF16C(const unsigned char* a,
                                                            const unsigned char* b, size_t second,
                                                            unsigned char* out, int outWidth)
{
    const __m128 quarter = _mm_set1_ps(0.25f);
    for (int x = 0; x < outWidth; ++x) {
        const size_t at = static_cast<size_t>(2 * x) * halfFloatPixelBytes;
        const __m128 sum =
            _mm_add_ps(_mm_add_ps(_mm_add_ps(texelF16C(a + at), texelF16C(a + at + second)),
                                  texelF16C(b + at)),
                       texelF16C(b + at + second));
        __m128i mean = _mm_cvtps_ph(_mm_mul_ps(quarter, sum), _MM_FROUND_TO_NEAREST_INT);
        mean = _mm_insert_epi16(mean, halfOne, 3);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out), mean);
        out += halfFloatPixelBytes;
    }
}

// Whether the processor converts half floats and the system keeps the vector registers those
// conversions use. GCC's __builtin_cpu_supports("f16c") asks the same, but clang before 16
// does not know the name.
bool hasF16C()
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    const unsigned int needed = bit_F16C | bit_AVX | bit_OSXSAVE;
    if ((ecx & needed) != needed)
        return false;
    unsigned int low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    // The SSE and AVX register states.
    return (low & 6) == 6;
}
#endif

// One row of the level above from rows `a` and `b` of the level below (the same row where that
// level is one row high), `width` texels wide.
void reduceRow(const MipChain& chain, const unsigned char* a, const unsigned char* b, int width,
               unsigned char* out, int outWidth)
{
    const int n = chain.pixelBytes;
    const size_t second = width > 1 ? static_cast<size_t>(n) : 0;
    if (n == 4) {
        reduceFourByteRow(a, b, second, out, outWidth);
        return;
    }
    if (n != halfFloatPixelBytes) {
        for (int x = 0; x < outWidth; ++x) {
            const unsigned char* p = a + static_cast<size_t>(2 * x) * n;
            const unsigned char* q = b + static_cast<size_t>(2 * x) * n;
            for (int c = 0; c < n; ++c)
                out[c] = static_cast<unsigned char>(
                    (p[c] + p[c + second] + q[c] + q[c + second] + 2) >> 2);
            out += n;
        }
        return;
    }
#if defined(__x86_64__)
    static const bool f16c = hasF16C();
    if (f16c) {
        reduceHalfFloatRowF16C(a, b, second, out, outWidth);
        return;
    }
#endif
    reduceHalfFloatRow(a, b, second, out, outWidth);
}

size_t rowBytes(const MipChain& chain, int width)
{
    return static_cast<size_t>(width) * chain.pixelBytes;
}

void madeRow(MipChain* chain, int level, int row, TakeMipRow take, void* context);

// Takes row `y` of level `level` and makes what it completes in the levels above, recursively.
void addRow(MipChain* chain, int level, int y, const unsigned char* row, TakeMipRow take,
            void* context)
{
    if (level + 1 >= static_cast<int>(chain->levels.size()))
        return;
    const MipLevel from = chain->levels[level];
    const MipLevel to = chain->levels[level + 1];
    unsigned char* made = chain->made[level].data();
    if (from.height == 1) {
        reduceRow(*chain, row, row, from.width, made, to.width);
    } else {
        // A level of odd height leaves its top row out, as every level rounds down.
        if (y / 2 >= to.height)
            return;
        const int partner = y ^ 1;
        const auto waiting =
            std::find_if(chain->pending.begin(), chain->pending.end(),
                         [&](const PendingRow& p) { return p.level == level && p.row == partner; });
        if (waiting == chain->pending.end()) {
            chain->pending.push_back(
                {level, y, std::vector<unsigned char>(row, row + rowBytes(*chain, from.width))});
            return;
        }
        const unsigned char* below = y & 1 ? waiting->pixels.data() : row;
        const unsigned char* above = y & 1 ? row : waiting->pixels.data();
        reduceRow(*chain, below, above, from.width, made, to.width);
        chain->pending.erase(waiting);
    }
    madeRow(chain, level + 1, y / 2, take, context);
}

// Row `row` of level `level` (1 or more) is made: it goes to `take`, and into the levels above.
void madeRow(MipChain* chain, int level, int row, TakeMipRow take, void* context)
{
    --chain->rowsLeft;
    const unsigned char* made = chain->made[level - 1].data();
    take(context, level, row, chain->levels[level].width, made);
    addRow(chain, level, row, made, take, context);
}

}  // namespace

int mipLevelCount(int width, int height)
{
    int levels = 1;
    for (int side = std::max(width, height); side > 1; side /= 2)
        ++levels;
    return levels;
}

void startMipChain(MipChain* chain, int width, int height, int pixelBytes)
{
    *chain = MipChain{pixelBytes, {{width, height}}, {}, {}, 0};
    const int count = mipLevelCount(width, height);
    for (int level = 1; level < count; ++level) {
        width = std::max(width / 2, 1);
        height = std::max(height / 2, 1);
        chain->levels.push_back({width, height});
        chain->made.emplace_back(rowBytes(*chain, width));
        chain->rowsLeft += height;
    }
}

void addBaseRows(MipChain* chain, int first, int count, const unsigned char* rows, ptrdiff_t stride,
                 TakeMipRow take, void* context)
{
    const int end = first + count;
    for (int y = first; y < end; ++y, rows += stride) {
        // Both rows of a pair in hand go straight into the level above, with no copy.
        const bool pair = chain->levels.size() > 1 && y % 2 == 0 && y + 1 < end &&
                          y / 2 < chain->levels[1].height;
        if (!pair) {
            addRow(chain, 0, y, rows, take, context);
            continue;
        }
        reduceRow(*chain, rows, rows + stride, chain->levels[0].width, chain->made[0].data(),
                  chain->levels[1].width);
        madeRow(chain, 1, y / 2, take, context);
        ++y;
        rows += stride;
    }
}

bool isMipChainComplete(const MipChain& chain)
{
    return chain.levels.size() > 1 && chain.rowsLeft == 0;
}
