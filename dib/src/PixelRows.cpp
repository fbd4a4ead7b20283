/*
 * Packs rows of 4-byte pixels into 3-byte ones by dropping each fourth byte. DropFourthBytes picks
 * the SSSE3 loop when the processor has it, and that loop leaves the last pixels to the plain one,
 * so both give the same bytes.
 */
#include "PixelRows.h"

#include <cstring>
#include <immintrin.h>

namespace dib_detail {
namespace {

// Four pixels at a time: one shuffle packs the 12 colour bytes of 16, which are stored as 8 and 4
// bytes so nothing is written past them.
__attribute__((target("ssse3"))) void DropFourthBytesSsse3(const BYTE* source, BYTE* destination,
                                                            std::int32_t width)
{
    // An index of -1 has its high bit set, which makes the shuffle write zero; those four bytes
    // are not stored.
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    std::int32_t j = 0;
    // With a width of 10, two rounds take 8 pixels, reading 32 bytes and writing 24, and the plain
    // loop does the other 2.
    for (; j + 4 <= width; j += 4, source += 16, destination += 12) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
        const __m128i packed = _mm_shuffle_epi8(pixels, pack);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(destination), packed);
        const int last = _mm_cvtsi128_si32(_mm_srli_si128(packed, 8));
        std::memcpy(destination + 8, &last, 4);
    }
    DropFourthBytesPlain(source, destination, width - j);
}

bool HasSsse3()
{
    // Asked once and remembered, since this runs for every row.
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}

} // namespace

void DropFourthBytesPlain(const BYTE* source, BYTE* destination, std::int32_t width)
{
    for (std::int32_t j = 0; j < width; ++j, source += 4, destination += 3) {
        destination[0] = source[0];
        destination[1] = source[1];
        destination[2] = source[2];
    }
}

void DropFourthBytes(const BYTE* source, BYTE* destination, std::int32_t width)
{
    if (HasSsse3())
        DropFourthBytesSsse3(source, destination, width);
    else
        DropFourthBytesPlain(source, destination, width);
}

} // namespace dib_detail
