// Strict standard base64 (RFC 4648, section 4) for the decoder: the
// alphabet A-Z a-z 0-9 + /, padded with '=' to a multiple of four
// characters, no whitespace, and the unused bits of the last group zero, so
// that every byte string has exactly one accepted form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace Kel {
namespace Json {
namespace detail {

// Appends the bytes `text` encodes to `out` (cleared first). Returns null on
// success, or what is wrong, with `*where` set to the offset in `text` of
// the offending character. Linear; throws std::bad_alloc.
inline const char* DecodeBase64(std::string_view text, std::vector<unsigned char>& out,
                                std::size_t* where) {
  struct Table {
    signed char v[256];
    constexpr Table() : v() {
      for (int i = 0; i < 256; ++i) v[i] = -1;
      for (int i = 0; i < 26; ++i) {
        v['A' + i] = static_cast<signed char>(i);
        v['a' + i] = static_cast<signed char>(26 + i);
      }
      for (int i = 0; i < 10; ++i) v['0' + i] = static_cast<signed char>(52 + i);
      v[static_cast<unsigned char>('+')] = 62;
      v[static_cast<unsigned char>('/')] = 63;
    }
  };
  static constexpr Table kTable;
  out.clear();
  const std::size_t n = text.size();
  if (n % 4 != 0) {
    *where = n;
    return "length is not a multiple of 4";
  }
  out.reserve(n / 4 * 3);
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < n; i += 4) {
    const bool last = i + 4 == n;
    int pad = 0;
    if (last) pad = (s[i + 3] == '=') + (s[i + 2] == '=' && s[i + 3] == '=');
    std::uint32_t group = 0;
    for (int k = 0; k < 4 - pad; ++k) {
      const signed char d = kTable.v[s[i + k]];
      if (d < 0) {
        *where = i + static_cast<std::size_t>(k);
        return s[i + k] == '=' ? "misplaced padding" : "character outside the alphabet";
      }
      group = group << 6 | static_cast<std::uint32_t>(d);
    }
    if (pad == 0) {
      out.push_back(static_cast<unsigned char>(group >> 16));
      out.push_back(static_cast<unsigned char>(group >> 8));
      out.push_back(static_cast<unsigned char>(group));
    } else if (pad == 1) {
      if ((group & 0x3u) != 0) {
        *where = i + 2;
        return "nonzero bits after the last byte";
      }
      group >>= 2;
      out.push_back(static_cast<unsigned char>(group >> 8));
      out.push_back(static_cast<unsigned char>(group));
    } else {
      if ((group & 0xfu) != 0) {
        *where = i + 1;
        return "nonzero bits after the last byte";
      }
      group >>= 4;
      out.push_back(static_cast<unsigned char>(group));
    }
  }
  return nullptr;
}

}  // namespace detail
}  // namespace Json
}  // namespace Kel
