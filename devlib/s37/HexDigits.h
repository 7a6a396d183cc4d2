// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Hexadecimal digits of S-record text turned into bytes: one pair at a time where a failure
// must be placed exactly, many at a time on the lines that are well formed.
namespace trelvane::hex {

// Value of each character as a hexadecimal digit, or -1.
inline constexpr std::array<std::int8_t, 256> kValue = [] {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) {
        v = -1;
    }
    for (std::size_t c = 0; c < 10; ++c) {
        table['0' + c] = static_cast<std::int8_t>(c);
    }
    for (std::size_t c = 0; c < 6; ++c) {
        table['A' + c] = static_cast<std::int8_t>(10 + c);
        table['a' + c] = static_cast<std::int8_t>(10 + c);
    }
    return table;
}();

// Reads two hexadecimal digits at `pos`; -1 when the text is too short or a digit is bad.
inline int Byte(std::string_view text, std::size_t pos) {
    if (pos + 2 > text.size()) {
        return -1;
    }
    const int high = kValue[static_cast<unsigned char>(text[pos])];
    const int low = kValue[static_cast<unsigned char>(text[pos + 1])];
    return (high | low) < 0 ? -1 : (high << 4) | low;
}

#if defined(__SSE2__)
// 16 characters decoded at once: each 16-bit lane of `words` holds the byte of its two
// characters; `valid` has a bit set for each character that is a hexadecimal digit.
struct Chunk {
    __m128i words;
    int valid;
};

inline Chunk DecodeChunk(const char* text) {
    const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
    const __m128i digit = _mm_sub_epi8(chars, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
    const __m128i letter =
        _mm_sub_epi8(_mm_or_si128(chars, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
    const __m128i nibbles =
        _mm_or_si128(_mm_and_si128(digit, isDigit),
                     _mm_and_si128(_mm_add_epi8(letter, _mm_set1_epi8(10)), isLetter));
    // A lane holds the high digit in its low byte and the low digit above it.
    const __m128i high = _mm_slli_epi16(_mm_and_si128(nibbles, _mm_set1_epi16(0x00FF)), 4);
    const __m128i low = _mm_srli_epi16(nibbles, 8);
    return {_mm_or_si128(high, low), _mm_movemask_epi8(_mm_or_si128(isDigit, isLetter))};
}
#endif

// Decodes `count` bytes from the hexadecimal digits at `text` (at least 2 * count characters)
// into `out`, adding them to `sum`; the number decoded before the first pair that holds a
// character which is not a hexadecimal digit.
inline std::size_t Decode(const char* text, std::size_t count, std::uint8_t* out, unsigned& sum) {
    std::size_t done = 0;
#if defined(__SSE2__)
    // 32 digits at a time; a stretch with a bad character is left to the loop below, which
    // finds the exact pair.
    __m128i sums = _mm_setzero_si128();
    for (; done + 16 <= count; done += 16) {
        const Chunk first = DecodeChunk(text + 2 * done);
        const Chunk second = DecodeChunk(text + 2 * done + 16);
        if ((first.valid & second.valid) != 0xFFFF) {
            break;
        }
        const __m128i bytes = _mm_packus_epi16(first.words, second.words);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), bytes);
        sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, _mm_setzero_si128()));
    }
    sums = _mm_add_epi64(sums, _mm_srli_si128(sums, 8));
    sum += static_cast<unsigned>(_mm_cvtsi128_si32(sums));
#endif
    for (; done < count; ++done) {
        const int high = kValue[static_cast<unsigned char>(text[2 * done])];
        const int low = kValue[static_cast<unsigned char>(text[2 * done + 1])];
        if ((high | low) < 0) {
            break;
        }
        out[done] = static_cast<std::uint8_t>((high << 4) | low);
        sum += out[done];
    }
    return done;
}

}  // namespace trelvane::hex
