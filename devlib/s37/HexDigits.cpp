#include "devlib/s37/HexDigits.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace trelvane::hex {

// 32 digits give 16 bytes: each digit is checked and turned into its value, then every pair
// into a byte (high * 16 + low), in the order of the text.
__attribute__((target("avx2"))) std::size_t DecodeRunsAvx2(const char* text, std::size_t count,
                                                           std::uint8_t* out, unsigned& sum) {
    std::size_t done = 0;
    __m128i sums = _mm_setzero_si128();
    for (; done + 16 <= count; done += 16) {
        const __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 2 * done));
        const __m256i digit = _mm256_sub_epi8(chars, _mm256_set1_epi8('0'));
        const __m256i isDigit =
            _mm256_cmpeq_epi8(_mm256_min_epu8(digit, _mm256_set1_epi8(9)), digit);
        const __m256i letter =
            _mm256_sub_epi8(_mm256_or_si256(chars, _mm256_set1_epi8(0x20)), _mm256_set1_epi8('a'));
        const __m256i isLetter =
            _mm256_cmpeq_epi8(_mm256_min_epu8(letter, _mm256_set1_epi8(5)), letter);
        if (_mm256_movemask_epi8(_mm256_or_si256(isDigit, isLetter)) != -1) {
            break;
        }
        const __m256i nibbles = _mm256_or_si256(
            _mm256_and_si256(digit, isDigit),
            _mm256_and_si256(_mm256_add_epi8(letter, _mm256_set1_epi8(10)), isLetter));
        const __m256i words = _mm256_maddubs_epi16(nibbles, _mm256_set1_epi16(0x0110));
        // Packing works within each 128-bit half; the permutation puts the halves' bytes next
        // to each other.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
        const __m128i bytes = _mm256_castsi256_si128(packed);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), bytes);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, _mm_setzero_si128()));
    }
    sum += static_cast<unsigned>(_mm_cvtsi128_si32(_mm_add_epi64(sums, _mm_srli_si128(sums, 8))));
    return done;
}

}  // namespace trelvane::hex
#endif
