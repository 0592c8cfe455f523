// The bytes of a JSON string that stand for themselves, found many at a
// time: shared by the encoder (what it copies without escaping) and the
// one-token reader of PlainField.cpp (a string it may take as it stands).
// Internal to libkeljson.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Kel {
namespace Json {
namespace detail {

// Bytes of a string that cannot be copied as they are: control
// characters, '"', '\\' and every byte of a multi-byte sequence.
struct EscapeTable {
  bool special[256];
  constexpr EscapeTable() : special() {
    for (int c = 0; c < 256; ++c) special[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  }
};
inline constexpr EscapeTable kEscape;

// True when none of the eight bytes of `v` needs escaping or checking:
// none is below 0x20, '"', '\\' or 0x80 and above.
inline bool PlainWord(std::uint64_t v) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  const std::uint64_t control = v - kOnes * 0x20;
  const std::uint64_t quote = (v ^ (kOnes * '"')) - kOnes;
  const std::uint64_t quoteMask = ~(v ^ (kOnes * '"'));
  const std::uint64_t slash = (v ^ (kOnes * '\\')) - kOnes;
  const std::uint64_t slashMask = ~(v ^ (kOnes * '\\'));
  return ((control | (quote & quoteMask) | (slash & slashMask) | v) & kHigh) == 0;
}

// The number of bytes at the start of [p, end) that need no escape or
// check: 16 at a time where SSE2 is there (a signed comparison with 0x20
// finds the control characters and the bytes of multi-byte sequences at
// once), then 8, then one by one.
inline std::size_t PlainPrefix(const unsigned char* p, const unsigned char* end) {
  const unsigned char* q = p;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end - q >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i special =
        _mm_or_si128(_mm_cmplt_epi8(v, space),
                     _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0)
      return static_cast<std::size_t>(q - p) + static_cast<unsigned>(__builtin_ctz(mask));
    q += 16;
  }
#endif
  while (end - q >= 8) {
    std::uint64_t word;
    std::memcpy(&word, q, sizeof word);
    if (!PlainWord(word)) break;
    q += 8;
  }
  while (q < end && !kEscape.special[*q]) ++q;
  return static_cast<std::size_t>(q - p);
}

}  // namespace detail
}  // namespace Json
}  // namespace Kel
