// The JSON text writer and the entry points that write text (Encode,
// EncodeTo, EncodeField, EncodeValue, Quote; Unquote reads one string
// back). Nothing here allocates per field: each class's fields and their
// quoted keys are tabled once per process (EncodeWalk.cpp), numbers go
// through std::to_chars straight into the output, strings are copied in
// runs between the bytes that need escaping, date-times and base64 are
// written in place (EncodeFormat.h).
#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "EncodeFormat.h"
#include "EncodeImpl.h"
#include "EncodeWalk.h"
#include "PlainText.h"
#include "kel/json/Json.h"

namespace Kel {
namespace Json {

namespace {

std::string EncodeErrorText(const std::string& message, const std::string& path) {
  if (path.empty()) return message;
  std::string text = message;
  text += " (at ";
  text += path;
  text += ')';
  return text;
}

}  // namespace

EncodeError::EncodeError(std::string message, std::string path)
    : Strob::Exception(EncodeErrorText(message, path)), path_(std::move(path)) {}

namespace detail {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The length of the well-formed UTF-8 sequence at `p` (before `end`), or
// 0 when the bytes there are not one (overlong forms, surrogates and code
// points past U+10FFFF included).
std::size_t Utf8Length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  auto cont = [&](std::size_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (c == 0xF4 && p[1] >= 0x90) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

// The output: chunks of its own, each twice the size of the one before,
// appended to `out` in one copy by Flush. Nothing written is copied or
// zero-filled on the way, as it would be growing a std::string. Flush is
// also called on an exception: what was written then stays in `out`, for
// the caller to show or drop.
class Sink {
 public:
  explicit Sink(std::string& out) : out_(out) {}
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  ~Sink() {
    for (std::size_t i = 0; i < chunkCount_; ++i) ::operator delete(chunks_[i].begin);
  }

  // Appends what was written to `out`, with one reservation. Throws
  // std::bad_alloc, having appended nothing.
  void Flush() {
    if (chunkCount_ == 0) return;
    chunks_[chunkCount_ - 1].used = static_cast<std::size_t>(p_ - begin_);
    std::size_t total = out_.size();
    for (std::size_t i = 0; i < chunkCount_; ++i) total += chunks_[i].used;
    out_.reserve(total);
    for (std::size_t i = 0; i < chunkCount_; ++i) {
      out_.append(chunks_[i].begin, chunks_[i].used);
      chunks_[i].used = 0;
    }
    p_ = begin_;
    // Later writes go on in the last chunk only.
    for (std::size_t i = 0; i + 1 < chunkCount_; ++i) ::operator delete(chunks_[i].begin);
    chunks_[0] = chunks_[chunkCount_ - 1];
    chunkCount_ = 1;
  }

  // Room for `n` more bytes at the returned pointer; Commit(end) keeps them.
  __attribute__((always_inline)) char* Reserve(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) Grow(n);
    return p_;
  }
  void Commit(char* end) { p_ = end; }

  void operator+=(char c) {
    Reserve(1);
    *p_++ = c;
  }
  void operator+=(const char* text) { append(text, std::strlen(text)); }
  void append(const char* text) { append(text, std::strlen(text)); }
  void append(const char* data, std::size_t size) {
    std::memcpy(Reserve(size), data, size);
    p_ += size;
  }
  void append(const char* begin, const char* end) {
    append(begin, static_cast<std::size_t>(end - begin));
  }
  void append(std::size_t count, char c) {
    std::memset(Reserve(count), c, count);
    p_ += count;
  }

 private:
  struct Chunk {
    char* begin;
    std::size_t used;
  };

  // Starts a chunk of at least `n` bytes; the rest of the current one
  // stays unused.
  __attribute__((noinline)) void Grow(std::size_t n) {
    if (chunkCount_ == kMaxChunks) throw std::bad_alloc();
    const auto last = static_cast<std::size_t>(end_ - begin_);
    if (n > std::numeric_limits<std::size_t>::max() / 2 - last) throw std::bad_alloc();
    const std::size_t size = std::max(n, last * 2 + 4096);
    auto* chunk = static_cast<char*>(::operator new(size));
    if (chunkCount_ > 0) chunks_[chunkCount_ - 1].used = static_cast<std::size_t>(p_ - begin_);
    chunks_[chunkCount_++] = {chunk, 0};
    begin_ = p_ = chunk;
    end_ = chunk + size;
  }

  // Doubling from 4 KiB, more than any address space holds.
  static constexpr std::size_t kMaxChunks = 64;
  std::string& out_;
  Chunk chunks_[kMaxChunks];
  std::size_t chunkCount_ = 0;
  char* begin_ = nullptr;
  char* p_ = nullptr;
  char* end_ = nullptr;
};

// The text writer: JSON text, compact or indented, into chunks of its own
// (Sink). With `display` set, strings that are not valid UTF-8 are shown
// with U+FFFD instead of being refused.
class TextOut {
 public:
  TextOut(std::string& out, const EncodeOptions& options, bool display)
      : out_(out), options_(options), display_(display) {}

  void Flush() { out_.Flush(); }

  // ---- layout ----------------------------------------------------------

  void Null() { out_ += "null"; }
  void Open(char bracket) { out_ += bracket; }
  // Before a member of the container at `depth`.
  void Separate(bool& first, std::size_t depth) {
    if (!first) out_ += ',';
    first = false;
    if (options_.indent) {
      out_ += '\n';
      out_.append(2 * depth, ' ');
    }
  }
  void Close(char bracket, bool empty, std::size_t depth) {
    if (options_.indent && !empty) {
      out_ += '\n';
      out_.append(2 * (depth - 1), ' ');
    }
    out_ += bracket;
  }
  // A key given as a literal.
  template <std::size_t N>
  void Key(const char (&name)[N], bool& first, std::size_t depth) {
    Separate(first, depth);
    char* o = out_.Reserve(N + 3);
    *o++ = '"';
    std::memcpy(o, name, N - 1);
    o += N - 1;
    *o++ = '"';
    *o++ = ':';
    if (options_.indent) *o++ = ' ';
    out_.Commit(o);
  }

  // The key of field `entry` of `layout`, before a member at `depth`.
  void FieldKey(const Layout& layout, const Layout::Entry& entry, bool& first, std::size_t depth) {
    Separate(first, depth);
    const char* text = layout.keys.data() + entry.key;
    const std::size_t size = entry.keySize;
    char* o = out_.Reserve(Layout::kKeyBlock + 1);
    if (size <= Layout::kKeyBlock) {
      std::memcpy(o, text, Layout::kKeyBlock);
    } else {
      o = out_.Reserve(size + 1);
      std::memcpy(o, text, size);
    }
    o += size;
    if (options_.indent) *o++ = ' ';
    out_.Commit(o);
  }

  // ---- scalars ---------------------------------------------------------

  // A name known to need no escape (an enumerator's, a type's), quoted.
  void Name(const char* name) {
    out_ += '"';
    out_.append(name);
    out_ += '"';
  }
  template <std::size_t N>
  void Name(const char (&name)[N]) {
    char* o = out_.Reserve(N + 1);
    *o++ = '"';
    std::memcpy(o, name, N - 1);
    o += N - 1;
    *o++ = '"';
    out_.Commit(o);
  }
  // The quoted schema name of a layout's class.
  void TypeName(const Layout& layout) {
    out_.append(layout.typeName.data(), layout.typeName.size());
  }

  template <class I>
  [[gnu::always_inline]] void Integer(I value) {
    char* o = out_.Reserve(24);
    out_.Commit(std::to_chars(o, o + 24, value).ptr);
  }
  void Bool(bool value) { out_ += value ? "true" : "false"; }
  template <class F>
  void Floating(F value) {
    if (std::isnan(value)) {
      out_ += "\"NaN\"";
    } else if (std::isinf(value)) {
      out_ += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    } else {
      char* o = out_.Reserve(32);
      out_.Commit(std::to_chars(o, o + 32, value).ptr);
    }
  }

  void String(const std::string& text, const Step* at) { String(text.data(), text.size(), at); }
  void String(const char* data, std::size_t size, const Step* at) {
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    const unsigned char* const end = p + size;
    bool checked = false;  // the rest of the string is known to be valid UTF-8
    // Most strings need no escape: find the first byte that does and copy
    // everything before it at once.
    const unsigned char* const plain = p + PlainPrefix(p, end);
    char* o = out_.Reserve(size + 2);
    *o++ = '"';
    std::memcpy(o, data, static_cast<std::size_t>(plain - p));
    o += plain - p;
    if (plain == end) {
      *o++ = '"';
      out_.Commit(o);
      return;
    }
    out_.Commit(o);
    p = plain;
    while (p < end) {
      const unsigned char* run = p;
      p += PlainPrefix(p, end);
      out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
      if (p == end) break;
      const unsigned char c = *p;
      if (c >= 0x80) {
        if (!checked && !display_) {
          // p starts a sequence: everything before it is ASCII or whole.
          if (!simdjson::validate_utf8(reinterpret_cast<const char*>(p),
                                       static_cast<std::size_t>(end - p))) {
            throw EncodeError("the string is not valid UTF-8", PathText(at));
          }
          checked = true;
        }
        if (checked) {
          // Copy the multi-byte run as it is.
          run = p;
          while (p < end && *p >= 0x80) ++p;
          out_.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        } else {
          const std::size_t length = Utf8Length(p, end);
          if (length == 0) {
            out_ += "\\ufffd";
            ++p;
          } else {
            out_.append(reinterpret_cast<const char*>(p), length);
            p += length;
          }
        }
        continue;
      }
      ++p;
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        default: {
          const char escape[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
          out_.append(escape, 6);
        }
      }
    }
    out_ += '"';
  }

  void Binary(const std::vector<unsigned char>& bytes) {
    char* o = out_.Reserve(2 + (bytes.size() + 2) / 3 * 4);
    *o++ = '"';
    o = Base64(o, bytes.data(), bytes.size());
    *o++ = '"';
    out_.Commit(o);
  }
  void Date(const DateTime& value) {
    char* p = out_.Reserve(40);
    *p++ = '"';
    p = DateText(p, value);
    *p++ = '"';
    out_.Commit(p);
  }

 private:
  Sink out_;
  const EncodeOptions& options_;
  const bool display_;
};

}  // namespace

void AppendJson(std::string& out, const Pyrm::Any* value, const EncodeOptions& options,
                bool display) {
  Encoder<TextOut> encoder(out, options, display);
  try {
    encoder.Root(value);
  } catch (...) {
    encoder.Flush();
    throw;
  }
  encoder.Flush();
}

}  // namespace detail

void EncodeTo(std::string& out, const Pyrm::Any* value, const EncodeOptions& options) {
  const std::size_t size = out.size();
  try {
    detail::AppendJson(out, value, options, false);
  } catch (...) {
    out.resize(size);
    throw;
  }
}
std::string Encode(const Pyrm::Any* value, const EncodeOptions& options) {
  std::string out;
  detail::AppendJson(out, value, options, false);
  return out;
}

std::string EncodeField(const Pyrm::FieldInfo& field, const Pyrm::DataObject& object,
                        const EncodeOptions& options) {
  std::string out;
  detail::Encoder<detail::TextOut> encoder(out, options, false);
  encoder.Member(&object, field);
  encoder.Flush();
  return out;
}

std::string EncodeValue(const Pyrm::Any* value, const Pyrm::Type& declared,
                        const EncodeOptions& options) {
  std::string out;
  detail::Encoder<detail::TextOut> encoder(out, options, false);
  encoder.Held(value, declared);
  encoder.Flush();
  return out;
}

std::string Quote(std::string_view text) {
  std::string out;
  const EncodeOptions options;
  detail::Encoder<detail::TextOut> encoder(out, options, false);
  encoder.Text(text);
  encoder.Flush();
  return out;
}

std::string Unquote(std::string_view json) {
  const simdjson::padded_string padded(json);
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  std::string_view text;
  auto error = parser.iterate(padded).get(doc);
  if (!error) error = doc.get_string().get(text);
  const char* rest = nullptr;  // found only when something follows the string
  if (!error && !doc.current_location().get(rest)) error = simdjson::TRAILING_CONTENT;
  if (error == simdjson::MEMALLOC) throw std::bad_alloc();
  if (error) throw DecodeError("not one JSON string", std::string(), 1, 1);
  return std::string(text);
}

}  // namespace Json
}  // namespace Kel
