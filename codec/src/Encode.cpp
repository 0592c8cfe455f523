// The JSON writer: walks a value through its type descriptors and appends
// its text to one string. Nothing here allocates per field: each class's
// fields and their quoted keys are tabled once per process, numbers go
// through std::to_chars straight into the output, strings are copied in
// runs between the bytes that need escaping, date-times and base64 are
// written in place.
#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "EncodeImpl.h"
#include "PlainText.h"
#include "kel/json/Json.h"
#include "pyrm/Array.h"
#include "pyrm/ArrayMember.h"
#include "pyrm/Boxed.h"
#include "pyrm/Builtins.h"
#include "pyrm/MoRef.h"
#include "pyrm/PlainTypes.def"
#include "pyrm/Type.h"
#include "pyrm/Values.h"
#include "strob/Calendar.h"
#include "strob/DateTime.h"
#include "strob/Optional.h"
#include "strob/Stack.h"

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

using Pyrm::Any;
using Pyrm::DataObject;
using Pyrm::DataObjectType;
using Pyrm::FieldInfo;
using Pyrm::FieldKind;
using Pyrm::Type;
using Pyrm::TypeKind;
using Strob::Optional;
using Strob::System::DateTime;
namespace B = Pyrm::Builtin;

// One step of the property path from the root to the value being written,
// kept on the stack of the recursion: the path's text is built only for an
// error.
struct Step {
  const Step* parent;
  const char* name;   // ".name" when set
  std::size_t index;  // "[index]" otherwise
};

std::string PathText(const Step* at) {
  std::vector<const Step*> steps;
  for (const Step* s = at; s != nullptr; s = s->parent) steps.push_back(s);
  std::string path;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    if ((*it)->name != nullptr) {
      path += '.';
      path += (*it)->name;
    } else {
      path += '[';
      path += std::to_string((*it)->index);
      path += ']';
    }
  }
  return path;
}

constexpr char kHex[] = "0123456789abcdef";
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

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

void Digits(char* p, unsigned value, int count) {
  for (int i = count - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// `size` bytes at `p` in standard base64 with padding, written at `o`;
// returns the end.
[[gnu::always_inline]] inline char* Base64(char* o, const unsigned char* p, std::size_t size) {
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned v = (unsigned{p[i]} << 16) | (unsigned{p[i + 1]} << 8) | p[i + 2];
    o[0] = kBase64[v >> 18];
    o[1] = kBase64[(v >> 12) & 63];
    o[2] = kBase64[(v >> 6) & 63];
    o[3] = kBase64[v & 63];
    o += 4;
  }
  if (i < size) {
    const bool two = i + 1 < size;
    const unsigned v = (unsigned{p[i]} << 16) | (two ? unsigned{p[i + 1]} << 8 : 0u);
    o[0] = kBase64[v >> 18];
    o[1] = kBase64[(v >> 12) & 63];
    o[2] = two ? kBase64[(v >> 6) & 63] : '=';
    o[3] = '=';
    o += 4;
  }
  return o;
}

// `value` as DateTime::ToString writes it (at most 38 bytes), at `p`,
// without a temporary string; returns the end.
[[gnu::always_inline]] inline char* DateText(char* p, const DateTime& value) {
  const int offset = value.GetOffsetMinutes();
  const Strob::System::CalendarParts parts = Strob::System::GetCalendarParts(value);
  const auto fraction = static_cast<unsigned>(parts.microsecond);
  Digits(p, static_cast<unsigned>(parts.year), 4);
  p[4] = '-';
  Digits(p + 5, static_cast<unsigned>(parts.month), 2);
  p[7] = '-';
  Digits(p + 8, static_cast<unsigned>(parts.day), 2);
  p[10] = 'T';
  Digits(p + 11, static_cast<unsigned>(parts.hour), 2);
  p[13] = ':';
  Digits(p + 14, static_cast<unsigned>(parts.minute), 2);
  p[16] = ':';
  Digits(p + 17, static_cast<unsigned>(parts.second), 2);
  p += 19;
  if (fraction != 0) {
    *p++ = '.';
    if (fraction % 1000 == 0) {
      Digits(p, fraction / 1000, 3);
      p += 3;
    } else {
      Digits(p, fraction, 6);
      p += 6;
    }
  }
  if (offset == 0) {
    *p++ = 'Z';
  } else {
    *p++ = offset < 0 ? '-' : '+';
    const auto minutes = static_cast<unsigned>(offset < 0 ? -offset : offset);
    Digits(p, minutes / 60, 2);
    p[2] = ':';
    Digits(p + 3, minutes % 60, 2);
    p += 5;
  }
  return p;
}

// The fields of one class, inherited first, each with its key text
// ("name":) ready to copy, and the class's quoted schema name.
struct Layout {
  // Bytes readable past the start of any key text: a key that fits is
  // copied as one fixed-size block.
  static constexpr std::size_t kKeyBlock = 32;
  struct Entry {
    const FieldInfo* field;
    std::uint32_t key;  // offset of the key text in `keys`
    std::uint32_t keySize;
  };
  std::vector<Entry> fields;
  std::string keys;  // the key texts, then kKeyBlock bytes of padding
  std::string typeName;
};

std::unique_ptr<const Layout> BuildLayout(const DataObjectType* type) {
  auto layout = std::make_unique<Layout>();
  std::vector<const DataObjectType*> chain;
  for (const DataObjectType* t = type; t != nullptr; t = t->GetBase()) chain.push_back(t);
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    for (std::size_t i = 0, n = (*it)->GetFieldCount(); i < n; ++i) {
      const FieldInfo& field = (*it)->GetField(i);
      const auto offset = static_cast<std::uint32_t>(layout->keys.size());
      layout->keys += '"';
      layout->keys += field.name;
      layout->keys += "\":";
      layout->fields.push_back(
          {&field, offset, static_cast<std::uint32_t>(layout->keys.size() - offset)});
    }
  }
  layout->keys.append(Layout::kKeyBlock, '\0');
  layout->typeName = '"';
  layout->typeName += type->GetName();
  layout->typeName += '"';
  return layout;
}

// The layout of `type`, built on its first use and kept for the process,
// as the descriptors are (the registry never drops one). Thread-safe: a
// hit takes a shared lock; two threads building the same layout keep the
// first. Throws std::bad_alloc, having kept nothing.
const Layout& LayoutOf(const DataObjectType* type) {
  static auto* const mutex = new std::shared_mutex;
  static auto* const layouts =
      new std::unordered_map<const DataObjectType*, std::unique_ptr<const Layout>>;
  {
    std::shared_lock<std::shared_mutex> lock(*mutex);
    const auto found = layouts->find(type);
    if (found != layouts->end()) return *found->second;
  }
  std::unique_ptr<const Layout> built = BuildLayout(type);
  std::unique_lock<std::shared_mutex> lock(*mutex);
  return *layouts->try_emplace(type, std::move(built)).first->second;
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

// The events of a walk, for an EventSink: what TextOut would spell, as
// values. Never for display.
class EventOut {
 public:
  EventOut(EventSink& sink, const EncodeOptions&, bool) : sink_(sink) {}

  void Null() { sink_.Null(); }
  void Open(char bracket) {
    if (bracket == '{') {
      sink_.BeginObject();
    } else {
      sink_.BeginArray();
    }
  }
  void Separate(bool& first, std::size_t) { first = false; }
  void Close(char bracket, bool, std::size_t) {
    if (bracket == '}') {
      sink_.EndObject();
    } else {
      sink_.EndArray();
    }
  }
  template <std::size_t N>
  void Key(const char (&name)[N], bool& first, std::size_t) {
    first = false;
    sink_.Key(std::string_view(name, N - 1));
  }
  void FieldKey(const Layout& layout, const Layout::Entry& entry, bool& first, std::size_t) {
    first = false;
    // The key text is "name": (quotes and colon around the name).
    sink_.Key(std::string_view(layout.keys.data() + entry.key + 1, entry.keySize - 3));
  }

  void Name(const char* name) { sink_.String(name); }
  void TypeName(const Layout& layout) {
    sink_.String(std::string_view(layout.typeName.data() + 1, layout.typeName.size() - 2));
  }
  template <class I>
  void Integer(I value) {
    sink_.Integer(static_cast<std::int64_t>(value));
  }
  void Bool(bool value) { sink_.Bool(value); }
  // A float as the double its text reads as (0.1f is written 0.1, which a
  // reader of the text takes for the double 0.1), a double as it is: the
  // text is the shortest that reads back to the same bits.
  template <class F>
  void Floating(F value) {
    if (std::isnan(value)) {
      sink_.String("NaN");
    } else if (std::isinf(value)) {
      sink_.String(value > 0 ? "Infinity" : "-Infinity");
    } else if constexpr (std::is_same_v<F, double>) {
      sink_.Double(value);
    } else {
      char text[32];
      const char* end = std::to_chars(text, text + sizeof text, value).ptr;
      double read = 0;
      std::from_chars(text, end, read);
      sink_.Double(read);
    }
  }
  void String(const std::string& text, const Step* at) { String(text.data(), text.size(), at); }
  void String(const char* data, std::size_t size, const Step* at) {
    if (!simdjson::validate_utf8(data, size)) {
      throw EncodeError("the string is not valid UTF-8", PathText(at));
    }
    sink_.String(std::string_view(data, size));
  }
  void Binary(const std::vector<unsigned char>& bytes) {
    std::string text((bytes.size() + 2) / 3 * 4, '\0');
    Base64(text.data(), bytes.data(), bytes.size());
    sink_.String(text);
  }
  void Date(const DateTime& value) {
    char text[40];
    sink_.String(std::string_view(text, static_cast<std::size_t>(DateText(text, value) - text)));
  }

 private:
  EventSink& sink_;
};

// The walk over a value's descriptors, writing through `Out`: the text
// writer (TextOut), or events for a sink of the caller's (EventOut). The
// rules of the mapping are here alone; the writers only spell what they
// are given.
template <class Out>
class Encoder {
 public:
  template <class Target>
  Encoder(Target& target, const EncodeOptions& options, bool display)
      : out_(target, options, display), options_(options), display_(display) {}

  void Flush() { out_.Flush(); }

  // `text` as a JSON string, as a string field is written.
  void Text(std::string_view text) { out_.String(text.data(), text.size(), nullptr); }

  void Root(const Any* value) {
    if (value == nullptr) {
      out_.Null();
      return;
    }
    Value(value, nullptr, 0, nullptr);
  }

  // `value` as a field or item declared `declared` holds it (EncodeValue).
  void Held(const Any* value, const Type& declared) {
    if (value == nullptr) {
      out_.Null();
      return;
    }
    const Type* type = TypeOf(value).type;
    // A plain value bare where its type is declared, as a value field holds
    // it (an enumeration's value is boxed as a string).
    if (type != nullptr && type->GetKind() == TypeKind::Primitive &&
        (type == &declared ||
         (type == &B::kString && declared.GetKind() == TypeKind::Enumeration))) {
      Boxed(value, type, nullptr);
      return;
    }
    Value(value, &declared, 0, nullptr);
  }

  // The member of `field` alone, as a root (EncodeField); "null" when an
  // object leaves it out.
  void Member(const DataObject* object, const FieldInfo& field) {
    if (!Field(object, field, 0, nullptr, [] {})) out_.Null();
  }

 private:
  // ---- errors ----------------------------------------------------------

  // Refuses the value at `at` (or, for display, writes `shown` instead).
  void Refuse(const std::string& message, const Step* at, const std::string& shown) {
    if (!display_) throw EncodeError(message, PathText(at));
    out_.String(shown.data(), shown.size(), at);
  }

  // Opens a container at nesting `depth` (the root container is 1); false,
  // having written the placeholder, when display cuts the graph there.
  bool Open(char bracket, std::size_t depth, const Step* at) {
    if (depth > options_.maxDepth) {
      Refuse("nested deeper than " + std::to_string(options_.maxDepth) + " levels", at,
             "<nested deeper than " + std::to_string(options_.maxDepth) + " levels>");
      return false;
    }
    Strob::CheckStack();
    out_.Open(bracket);
    return true;
  }

  void Enum(const Type* type, std::int32_t value, const Step* at) {
    const char* name = nullptr;
    if (type != nullptr && type->GetKind() == TypeKind::Enumeration) {
      const auto* enumeration = static_cast<const Pyrm::EnumType*>(type);
      if (value >= 0 && static_cast<std::size_t>(value) < enumeration->GetValueCount()) {
        name = enumeration->GetValue(static_cast<std::size_t>(value));
      }
    }
    if (name != nullptr) {
      out_.Name(name);
    } else if (display_) {
      out_.Integer(value);
    } else {
      throw EncodeError("the value " + std::to_string(value) + " of enumeration " +
                            (type != nullptr ? type->GetName() : "(unknown)") + " has no name",
                        PathText(at));
    }
  }

  // The scalar forms of every value type, for fields, boxed values and
  // array elements alike.
  void Scalar(bool v, const Step*) { out_.Bool(v); }
  void Scalar(signed char v, const Step*) { out_.Integer(static_cast<int>(v)); }
  void Scalar(short v, const Step*) { out_.Integer(v); }
  void Scalar(int v, const Step*) { out_.Integer(v); }
  void Scalar(long v, const Step*) { out_.Integer(v); }
  void Scalar(float v, const Step*) { out_.Floating(v); }
  void Scalar(double v, const Step*) { out_.Floating(v); }
  void Scalar(const std::string& v, const Step* at) { out_.String(v, at); }
  void Scalar(const DateTime& v, const Step*) { out_.Date(v); }
  void Scalar(const std::vector<unsigned char>& v, const Step*) { out_.Binary(v); }
  void Scalar(const Pyrm::TypeName& v, const Step* at) { out_.String(v.ToString(), at); }
  void Scalar(const Pyrm::PropertyPath& v, const Step* at) { out_.String(v.ToString(), at); }
  void Scalar(const Pyrm::MethodName& v, const Step* at) { out_.String(v.ToString(), at); }
  void Scalar(const Pyrm::Uri& v, const Step* at) { out_.String(v.ToString(), at); }

  // ---- values ----------------------------------------------------------

  // Any value held where `declared` is expected (null: the root), inside
  // `depth` open containers.
  void Value(const Any* value, const Type* declared, std::size_t depth, const Step* at) {
    TypeCacheEntry& entry = TypeOf(value);
    const Type* type = entry.type;
    switch (type != nullptr ? type->GetKind() : TypeKind::AnyValue) {
      case TypeKind::DataObject: {
        const auto* object = static_cast<const DataObject*>(value);
        if (type == &B::kMoRef) {
          MoRef(static_cast<const Pyrm::MoRef&>(*object), type != declared, depth, at);
        } else {
          if (entry.layout == nullptr) {
            entry.layout = &LayoutOf(static_cast<const DataObjectType*>(type));
          }
          Object(object, *entry.layout, type != declared, depth, at);
        }
        return;
      }
      case TypeKind::Array:
        if (type == declared) {
          Array(value, static_cast<const Pyrm::ArrayType*>(type), depth, at);
        } else {
          Wrapped(value, type, depth, at);
        }
        return;
      case TypeKind::Primitive:
        Wrapped(value, type, depth, at);
        return;
      default:
        Refuse(
            std::string("no JSON form for a value of type ") +
                (type != nullptr ? type->GetName() : typeid(*value).name()),
            at,
            std::string("<") + (type != nullptr ? type->GetName() : typeid(*value).name()) + ">");
    }
  }

  // {"_type": "int", "_value": 5} for a boxed value or an array where its
  // type is not the declared one.
  void Wrapped(const Any* value, const Type* type, std::size_t depth, const Step* at) {
    if (!Open('{', depth + 1, at)) return;
    bool first = true;
    out_.Key("_type", first, depth + 1);
    out_.Name(type->GetName());
    out_.Key("_value", first, depth + 1);
    if (type->GetKind() == TypeKind::Array) {
      Array(value, static_cast<const Pyrm::ArrayType*>(type), depth + 1, at);
    } else {
      Boxed(value, type, at);
    }
    out_.Close('}', false, depth + 1);
  }

  template <class T>
  void BoxedAs(const Any* value, const Step* at) {
    Scalar(static_cast<const Pyrm::Boxed<T>*>(value)->value, at);
  }
  // One case per row of pyrm/PlainTypes.def, written out by the table
  // itself as the if-chain it was by hand (the visitors of pyrm/PlainType.h
  // compile to the same tests, yet change GCC's inlining of this walk and
  // cost the writer some 4 % of its instructions). A row whose type has
  // no Scalar overload does not compile.
  void Boxed(const Any* value, const Type* type, const Step* at) {
#define KEL_JSON_BOXED(Name, Spelling, Native, Arrays) \
  if (type == &B::k##Name) return BoxedAs<Native>(value, at);
    PYRM_PLAIN_TYPES(KEL_JSON_BOXED)
#undef KEL_JSON_BOXED
    Refuse(std::string("no JSON form for a boxed value of type ") + type->GetName(), at,
           std::string("<") + type->GetName() + ">");
  }

  void MoRef(const Pyrm::MoRef& ref, bool withType, std::size_t depth, const Step* at) {
    if (!Open('{', depth + 1, at)) return;
    bool first = true;
    if (withType) {
      out_.Key("_type", first, depth + 1);
      out_.Name("pyrm.MoRef");
    }
    Step step{at, "type", 0};
    out_.Key("type", first, depth + 1);
    out_.String(ref.GetTypeName(), &step);
    step.name = "value";
    out_.Key("value", first, depth + 1);
    out_.String(ref.GetId(), &step);
    out_.Close('}', false, depth + 1);
  }

  // An array value: a JSON array of its items or elements.
  void Array(const Any* value, const Pyrm::ArrayType* type, std::size_t depth, const Step* at) {
    const Type* item = type->GetItemType();
    const TypeKind kind = item != nullptr ? item->GetKind() : TypeKind::AnyValue;
    if (kind == TypeKind::DataObject || kind == TypeKind::AnyValue) {
      Items(static_cast<const Pyrm::DataArrayBase&>(*value), item, depth, at);
    } else if (kind == TypeKind::Enumeration) {
      // Every enumeration is laid out as a 32-bit integer (the generated
      // code asserts HasRuntimeEnumLayout), and so its array as Array<int>.
      const auto& elements =
          reinterpret_cast<const Pyrm::Array<std::int32_t>*>(value)->GetElements();
      if (!Open('[', depth + 1, at)) return;
      bool first = true;
      for (std::size_t i = 0; i < elements.size(); ++i) {
        out_.Separate(first, depth + 1);
        Step step{at, nullptr, i};
        std::int32_t v;
        std::memcpy(&v, &elements[i], sizeof v);
        Enum(item, v, &step);
      }
      out_.Close(']', first, depth + 1);
    } else {
      // One case per row with arrays, as in Boxed.
#define KEL_JSON_ELEMENTS(Name, Spelling, Native) \
  if (item == &B::k##Name) return Elements<Native>(value, depth, at);
      PYRM_PLAIN_ARRAY_TYPES(KEL_JSON_ELEMENTS)
#undef KEL_JSON_ELEMENTS
      Refuse(std::string("no JSON form for an array of type ") + type->GetName(), at,
             std::string("<") + type->GetName() + ">");
    }
  }

  template <class P>
  void Elements(const Any* value, std::size_t depth, const Step* at) {
    const auto& elements = static_cast<const Pyrm::Array<P>*>(value)->GetElements();
    if (!Open('[', depth + 1, at)) return;
    bool first = true;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      out_.Separate(first, depth + 1);
      Step step{at, nullptr, i};
      Scalar(elements[i], &step);
    }
    out_.Close(']', first, depth + 1);
  }

  void Items(const Pyrm::DataArrayBase& array, const Type* item, std::size_t depth,
             const Step* at) {
    if (!Open('[', depth + 1, at)) return;
    bool first = true;
    const std::size_t length = array.GetLength();
    for (std::size_t i = 0; i < length; ++i) {
      out_.Separate(first, depth + 1);
      const Any* value = array.GetAnyAt(i);
      if (value == nullptr) {
        out_.Null();
      } else {
        Step step{at, nullptr, i};
        Value(value, item, depth + 1, &step);
      }
    }
    out_.Close(']', first, depth + 1);
  }

  void Object(const DataObject* object, const Layout& layout, bool withType, std::size_t depth,
              const Step* at) {
    if (!Open('{', depth + 1, at)) return;
    bool first = true;
    if (withType) {
      out_.Key("_type", first, depth + 1);
      out_.TypeName(layout);
    }
    for (const Layout::Entry& entry : layout.fields) {
      Field(object, layout, entry, first, depth + 1, at);
    }
    out_.Close('}', first, depth + 1);
  }

  template <class V, class KeyFn>
  bool Plain(const DataObject* object, const FieldInfo& field, const Step* at, KeyFn& key) {
    key();
    const Step step{at, field.name, 0};
    Scalar(field.Value<V>(object), &step);
    return true;
  }
  template <class V, class KeyFn>
  bool Opt(const DataObject* object, const FieldInfo& field, const Step* at, KeyFn& key) {
    const auto& value = field.Value<Optional<V>>(object);
    if (!value.IsSet()) return false;
    key();
    const Step step{at, field.name, 0};
    Scalar(*value, &step);
    return true;
  }

  // One field of an object whose members are at `depth`.
  void Field(const DataObject* object, const Layout& layout, const Layout::Entry& entry,
             bool& first, std::size_t depth, const Step* at) {
    Field(object, *entry.field, depth, at, [&] { out_.FieldKey(layout, entry, first, depth); });
  }

  // The member of `field` at `depth`, after key() (called only when the
  // member is written); false when it is left out. One case per row of the
  // runtime's table of field kinds (pyrm/FieldKinds.def), by its shape: a
  // row of a new shape finds no KEL_JSON_WRITE_ macro, and a new member
  // type no Scalar overload, so neither compiles until it is written here.
  template <class KeyFn>
  bool Field(const DataObject* object, const FieldInfo& field, std::size_t depth, const Step* at,
             KeyFn&& key) {
    switch (field.kind) {
#define KEL_JSON_WRITE_Value(Type) return Plain<Type>(object, field, at, key);
#define KEL_JSON_WRITE_OptionalValue(Type) return Opt<Type>(object, field, at, key);
#define KEL_JSON_WRITE_Enum(Type) return EnumMember(object, field, at, key);
#define KEL_JSON_WRITE_OptionalEnum(Type) return OptionalEnumMember(object, field, at, key);
#define KEL_JSON_WRITE_Reference(Type) return HeldObject(object, field, depth, at, key);
#define KEL_JSON_WRITE_Array(Type) return HeldArray(object, field, depth, at, key);
#define KEL_JSON_WRITE_CASE(Kind, Spelling, Element, Shape, Type) \
  case FieldKind::Kind:                                           \
    KEL_JSON_WRITE_##Shape(Type)
      PYRM_FIELD_KINDS(KEL_JSON_WRITE_CASE)
#undef KEL_JSON_WRITE_CASE
#undef KEL_JSON_WRITE_Array
#undef KEL_JSON_WRITE_Reference
#undef KEL_JSON_WRITE_OptionalEnum
#undef KEL_JSON_WRITE_Enum
#undef KEL_JSON_WRITE_OptionalValue
#undef KEL_JSON_WRITE_Value
    }
    // A kind value no descriptor should hold: shown as absent to people.
    if (!display_) {
      const Step step{at, field.name, 0};
      throw EncodeError(
          std::string("no JSON form for a field of kind ") + Pyrm::FieldKindName(field.kind),
          PathText(&step));
    }
    return false;
  }

  template <class KeyFn>
  bool EnumMember(const DataObject* object, const FieldInfo& field, const Step* at, KeyFn& key) {
    key();
    const Step step{at, field.name, 0};
    Enum(field.type, field.Value<std::int32_t>(object), &step);
    return true;
  }
  template <class KeyFn>
  bool OptionalEnumMember(const DataObject* object, const FieldInfo& field, const Step* at,
                          KeyFn& key) {
    const auto& value = field.Value<Optional<std::int32_t>>(object);
    if (!value.IsSet()) return false;
    key();
    const Step step{at, field.name, 0};
    Enum(field.type, *value, &step);
    return true;
  }
  template <class KeyFn>
  bool HeldObject(const DataObject* object, const FieldInfo& field, std::size_t depth,
                  const Step* at, KeyFn& key) {
    const Any* held = field.Value<const Any*>(object);
    if (held == nullptr) return false;
    key();
    const Step step{at, field.name, 0};
    Value(held, field.type, depth, &step);
    return true;
  }
  template <class KeyFn>
  [[gnu::always_inline]] bool HeldArray(const DataObject* object, const FieldInfo& field,
                                        std::size_t depth, const Step* at, KeyFn& key) {
    const Any* held = Pyrm::ArrayMember::Load(field.Value<const Any*>(object));
    if (held == nullptr || static_cast<const Pyrm::Collection*>(held)->GetCollectionLength() == 0) {
      return false;  // a null and an empty array are the same data
    }
    key();
    const Step step{at, field.name, 0};
    if (field.type != nullptr && field.type->GetKind() == TypeKind::Array) {
      // The field holds arrays of exactly its type (SetArray checks it).
      Array(held, static_cast<const Pyrm::ArrayType*>(field.type), depth, &step);
    } else {
      Value(held, field.type, depth, &step);
    }
    return true;
  }

  // The descriptor of a value's class, remembered per class for the
  // encoding with its layout: boxed values and plain arrays find theirs by a registry
  // lookup. A class may have several type_info objects (one per library):
  // that only costs a miss.
  struct TypeCacheEntry {
    const std::type_info* info;
    const Type* type;
    const Layout* layout;  // of a data object type, once needed
  };
  TypeCacheEntry& TypeOf(const Any* value) {
    const std::type_info& info = typeid(*value);
    const std::uint64_t key = reinterpret_cast<std::uintptr_t>(&info) * 0x9E3779B97F4A7C15u;
    TypeCacheEntry& entry = typeCache_[key >> (64 - kTypeCacheBits)];
    if (entry.info != &info) {
      entry.type = value->_GetType();
      entry.layout = nullptr;
      entry.info = &info;
    }
    return entry;
  }

  Out out_;
  const EncodeOptions& options_;
  const bool display_;
  static constexpr unsigned kTypeCacheBits = 8;
  TypeCacheEntry typeCache_[std::size_t{1} << kTypeCacheBits] = {};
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

EventSink::~EventSink() = default;

void EncodeEvents(EventSink& sink, const Pyrm::Any* value, const EncodeOptions& options) {
  detail::Encoder<detail::EventOut> encoder(sink, options, false);
  encoder.Root(value);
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
