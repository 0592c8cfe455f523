// The decoder's state and readers, shared by its files: Decode.cpp (the
// entry points, the thread's state, one value at a time), Objects.cpp
// (objects, their fields and types, arrays, skipped values), Values.cpp
// (plain values, boxed values, references, plain items) and Messages.cpp
// (errors, warnings and their words).
//
// The decoder: JSON text to new values of the object model, through the
// type registry and the descriptors' generic field access.
//
// The text is walked once with the parser's on-demand API (no document tree
// is built) and every object is built as its JSON object is read. The
// encoder writes "_type" first; when another tool moved it, an object is
// read as its declared type and, when a later "_type" names a subtype, what
// was read moves into an instance of the subtype and the keys the declared
// type did not know are read then, in a second pass over the object's keys.
// Without such a "_type" there is no second pass: the keys the type does
// not know are unknown fields, their values checked as they were skipped.
// Every value is read once (and, lenient, a value read in the second pass
// was checked once before), so the cost stays linear whatever the order of
// the keys; only objects that name their subtype late pay a second walk
// over their keys.
//
// The root is held in a Strob::Ref while it is built: an error releases
// everything built so far. Nesting is counted before every descent and
// stops at DecodeOptions::maxDepth; the thread's stack is checked too.
#pragma once

#include <simdjson.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "PlainKinds.h"
#include "kel/json/Json.h"
#include "pyrm/Any.h"
#include "pyrm/Array.h"
#include "pyrm/Builtins.h"
#include "pyrm/MoRef.h"
#include "pyrm/NameMatch.h"
#include "pyrm/Type.h"
#include "pyrm/Values.h"
#include "strob/DateTime.h"
#include "strob/Object.h"
#include "strob/Optional.h"
#include "strob/Stack.h"
// How ReadKnownValue is compiled (see there).
#if defined(__SANITIZE_ADDRESS__)
#define KEL_JSON_VALUE_READER gnu::noinline
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KEL_JSON_VALUE_READER gnu::noinline
#endif
#endif
#ifndef KEL_JSON_VALUE_READER
#define KEL_JSON_VALUE_READER gnu::always_inline
#endif

namespace Kel {
namespace Json {
namespace detail {
namespace od = simdjson::ondemand;
using Pyrm::Any;
using Pyrm::ArrayType;
using Pyrm::DataObject;
using Pyrm::DataObjectType;
using Pyrm::FieldInfo;
using Pyrm::FieldKind;
using Pyrm::NameMatcher;
using Pyrm::Type;
using Pyrm::TypeKind;
using Strob::Ref;

// Whether the NUL-terminated `name` spells exactly `text`. The text comes
// from the document and may hold NULs (written "\u0000"): it never
// matches past them, and `name` is not read beyond its terminator.
inline bool SpellsExactly(const char* name, std::string_view text) {
  for (const char c : text) {
    if (*name == '\0' || *name != c) return false;
    ++name;
  }
  return *name == '\0';
}

// Whether the `length` bytes at `p`, in the decoder's padded copy of the
// text, hold a backslash: 16 bytes at a time (most strings are short, and a
// call of memchr costs more than they do). The bytes read past them lie
// within the text's padding.
inline bool HasBackslash(const char* p, std::size_t length) noexcept {
#if defined(__SSE2__)
  const __m128i backslashes = _mm_set1_epi8('\\');
  for (std::size_t i = 0; i < length; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const unsigned found =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, backslashes)));
    if (found != 0) return i + static_cast<unsigned>(__builtin_ctz(found)) < length;
  }
  return false;
#else
  return std::memchr(p, '\\', length) != nullptr;
#endif
}

// Arrays of native enumerations are reached as arrays of their 32-bit
// values, as the runtime reaches enumeration fields (HasRuntimeEnumLayout):
// the element buffer of an Array<E> is laid out as that of an Array<int32_t>.
using EnumArray = Pyrm::Array<std::int32_t>;

// Per-type reading plans: the flattened field list of a data-object type
// (inherited first), built once per type and thread.
struct Plan {
  const DataObjectType* type = nullptr;
  std::vector<const FieldInfo*> fields;
  std::size_t count = 0;  // fields.size(), kept for the readers' loops
  std::vector<std::size_t> nameLengths;
  // The required value fields, as bits in the layout of the seen bits.
  std::vector<std::uint64_t> required;
  // Each field's key as it is written raw in a document: its name and the
  // closing quote, in 8-byte words (zero past the quote), so that a key is
  // compared a word at a time (KeyIs).
  struct Key {
    std::uint32_t first;  // its first word in `keyWords`
    std::uint32_t words;
    std::uint64_t lastMask;  // the bytes of its last word that count
  };
  std::vector<Key> keys;
  std::vector<std::uint64_t> keyWords;
  // No two fields share a name (a search may then start anywhere).
  bool uniqueNames = true;

  // Whether the raw key at `raw` (just after its opening quote, in the
  // decoder's padded copy of the text) is the name of field `index`,
  // unescaped: what raw_json_string::unsafe_is_equal says, a word at a
  // time. The words read past the key's closing quote lie within the
  // text's padding.
  bool KeyIs(std::size_t index, const char* raw) const noexcept {
    const Key& key = keys[index];
    const std::uint64_t* name = keyWords.data() + key.first;
    std::size_t i = 0;
    for (; i + 1 < key.words; ++i) {
      if (Load(raw + 8 * i) != name[i]) return false;
    }
    return ((Load(raw + 8 * i) ^ name[i]) & key.lastMask) == 0;
  }
  static std::uint64_t Load(const char* p) noexcept {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
  }
};

// The kinds a document must give (strict decodes): the rows of the runtime's
// table whose member holds a value that cannot be unset.
constexpr std::uint64_t kRequiredValueKinds = Pyrm::KindsWith(Pyrm::IsRequiredShape);
// The kinds of the shapes that hold an object or an array (ReadField).
constexpr std::uint64_t kHeldKinds = Pyrm::KindsWith([](Pyrm::FieldShape shape) {
  return Pyrm::IsReferenceShape(shape) || Pyrm::IsArrayShape(shape);
});
constexpr std::uint64_t kArrayKinds = Pyrm::KindsWith(Pyrm::IsArrayShape);

// The type a reference field's object is read as: what its element is.
inline const Type* DeclaredOf(const FieldInfo& field) noexcept {
  switch (field.kind) {
#define KEL_JSON_DECLARED_Data return field.type;
#define KEL_JSON_DECLARED_MoRef return &Pyrm::Builtin::kMoRef;
#define KEL_JSON_DECLARED_Any return &Pyrm::Builtin::kAny;
#define KEL_JSON_HELD_Value(Kind, Element)
#define KEL_JSON_HELD_OptionalValue(Kind, Element)
#define KEL_JSON_HELD_Enum(Kind, Element)
#define KEL_JSON_HELD_OptionalEnum(Kind, Element)
#define KEL_JSON_HELD_Array(Kind, Element)
#define KEL_JSON_HELD_Reference(Kind, Element) \
  case FieldKind::Kind:                        \
    KEL_JSON_DECLARED_##Element
#define KEL_JSON_HELD_CASE(Kind, Spelling, Element, Shape, Type) \
  KEL_JSON_HELD_##Shape(Kind, Element)
    PYRM_FIELD_KINDS(KEL_JSON_HELD_CASE)
#undef KEL_JSON_HELD_CASE
#undef KEL_JSON_HELD_Reference
#undef KEL_JSON_HELD_Array
#undef KEL_JSON_HELD_OptionalEnum
#undef KEL_JSON_HELD_Enum
#undef KEL_JSON_HELD_OptionalValue
#undef KEL_JSON_HELD_Value
#undef KEL_JSON_DECLARED_Any
#undef KEL_JSON_DECLARED_MoRef
#undef KEL_JSON_DECLARED_Data
    default:
      return field.type;
  }
}
inline bool IsRequiredValueKind(FieldKind kind) noexcept {
  return (kRequiredValueKinds >> static_cast<unsigned>(kind)) & 1u;
}

// Thread-local state kept between decodes: the parser with its buffers, a
// padded copy of the text, and the plans. Large buffers are dropped after
// the decode that needed them.
struct ThreadState {
  od::parser parser;
  std::unique_ptr<char[]> text;
  std::size_t textCapacity = 0;
  std::size_t parserDepth = 0;
  std::unordered_map<const DataObjectType*, std::unique_ptr<Plan>> plans;
  bool busy = false;
  // The types "_type" named, by name (views of the types' own names): a
  // document names its types many times.
  std::unordered_map<std::string_view, const Type*> named;
  // Per-level storage of the object readers, kept off the recursive frames
  // (a stack of each, one slice per object being read) and reused across
  // decodes: which fields each object was given, and the keys an assumed
  // type did not know.
  std::vector<std::uint64_t> seen;
  // The required value fields given as null, by their bits' places in
  // `seen`, while their objects are read, in decodes that check required
  // fields: given (a second key is a duplicate), yet missing.
  std::vector<std::size_t> nulls;
  struct Deferred {
    std::size_t position;  // among the object's keys
    const char* key;       // its raw text
  };
  std::vector<Deferred> deferred;
  // Escaped keys are unescaped here, not into the parser's string buffer,
  // which has room for each string of the text once: a key may be compared
  // in more than one pass. Skipped strings are unescaped (to check them) in
  // a buffer of their own too, so that a value skipped may be read later.
  std::unique_ptr<std::uint8_t[]> keyText;
  std::size_t keyTextCapacity = 0;
  std::unique_ptr<std::uint8_t[]> skipText;
  std::size_t skipTextCapacity = 0;
  // The items of the data arrays being read, each holding one reference,
  // until the array is complete and sized once for them.
  std::vector<Any*> items;
  // The plans looked up last, by type (most documents hold few types).
  struct CachedPlan {
    const DataObjectType* type = nullptr;
    const Plan* plan = nullptr;
  } planCache[64];
  // The classes of items found to fit the classes of arrays: whether an
  // item fits (DataArray<T>::HasItemType, a dynamic_cast) depends on the
  // two classes only, and an array's items are mostly of a few.
  static constexpr unsigned kFitBits = 6;
  struct Fit {
    const std::type_info* array = nullptr;
    const std::type_info* item = nullptr;
  } fits[std::size_t{1} << kFitBits];
  // The types "_type" named last where they fit, by their names' words and
  // the declared type: a document names the same few types over and over.
  static constexpr unsigned kNamedBits = 6;
  struct NamedFit {
    const Type* declared = nullptr;
    const Type* type = nullptr;  // null: an empty slot
    std::size_t length = 0;      // of its name
  } namedFits[std::size_t{1} << kNamedBits];
};

// The slot of `key` in a cache of 2^bits entries (a multiplicative hash:
// descriptors and type_info objects lie at regular strides).
inline std::size_t CacheSlot(std::uint64_t key, unsigned bits) noexcept {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> (64 - bits));
}
inline std::uint64_t Address(const void* p) noexcept {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p));
}

// The plan of `type`, made on its first use by this thread (PlanOf finds
// it first in the thread's cache).
[[gnu::noinline]] const Plan& MakePlan(ThreadState& state, const DataObjectType* type);
inline const Plan& PlanOf(ThreadState& state, const DataObjectType* type) {
  ThreadState::CachedPlan& cached = state.planCache[CacheSlot(Address(type), 6)];
  if (cached.type != type) {
    cached.plan = &MakePlan(state, type);
    cached.type = type;
  }
  return *cached.plan;
}

// The text of a number token, without the whitespace the parser leaves
// after it.
inline std::string_view NumberText(std::string_view token) noexcept {
  std::size_t n = 0;
  while (n < token.size()) {
    const char c = token[n];
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E') {
      ++n;
    } else {
      break;
    }
  }
  return token.substr(0, n);
}

// The raw (still escaped) text of a key, from just after its opening quote.
inline std::string_view RawKeyText(const char* raw) noexcept {
  std::size_t n = 0;
  bool escaped = false;
  for (;; ++n) {
    const char c = raw[n];
    if (c == '"' && !escaped) break;
    escaped = c == '\\' && !escaped;
  }
  return std::string_view(raw, n);
}

// Raises the DecodeError for malformed `text`: what the scanner finds (its
// path after `prefix`, the path of the text's value), else the parser's
// `error` at `fallback` (an offset) with `path`.
[[noreturn, gnu::cold, gnu::noinline]] void ThrowMalformed(const char* text, std::size_t length,
                                                           std::size_t maxDepth,
                                                           simdjson::error_code error,
                                                           std::size_t fallback, std::string path,
                                                           std::string_view prefix);

// The path the frames spell: ".hardware.device[3]".
std::string PathOf(const struct PathFrame* frames, std::size_t count);
// " did you mean "a", "b" or "c"?" for what `matcher` kept, or "".
std::string Suggestion(const NameMatcher& matcher, const char* separator);

// How many names a suggestion offers at most.
constexpr std::size_t kSuggestions = 3;

// How many missing required fields one error names (the others are
// counted).
constexpr std::size_t kNamedMissing = 8;
// The decoders' rules that are not about text, shared by the text decoder
// and the reader of trees (Tree.cpp): the words of their errors and
// warnings, and the checks behind them.
//
// The type of the registry `name` names (through the thread's cache of
// names met), or null.
const Type* FindNamedType(ThreadState& state, std::string_view name);
// Why `type` (from a "_type") cannot stand where `declared` is declared
// (null: at an untyped root), or "" when it fits.
std::string TypeMisfit(const Type* type, const Type* declared);
// The message for a "_type" naming no type, with the closest names of the
// types that would fit `declared`.
std::string UnknownTypeText(std::string_view name, const Type* declared);
// The message of an unknown field `name` of `owner` ("a boxed " `owner`
// when `article` says so), suggesting the closest of the fields of `plan`
// (else of `names`) when `suggest`.
std::string UnknownFieldText(std::string_view name, const char* owner, const char* article,
                             const Plan* plan, const char* const* names, std::size_t count,
                             bool suggest);
// The message naming every required value field of `plan` whose bit in
// `seen` is clear (at most kNamedMissing by name); `*first` is the index of
// the first of them.
std::string MissingRequiredText(const Plan& plan, const std::uint64_t* seen, std::size_t* first);
// The warning for a required field left out (`value`: a value field,
// which keeps its default; else a reference or an array left null).
std::string MissingFieldWarning(const char* field, const char* owner, bool value);
// "integer N is out of range for int (min..max)".
std::string OutOfRangeText(std::string_view number, std::int64_t min, std::int64_t max,
                           const char* kindName);
// The message for `text`, which names no value of `enumeration`.
std::string InvalidEnumText(std::string_view text, const Type* enumeration);
// The index of the value of `enumeration` spelt `text`, or -1.
inline std::int32_t EnumIndex(const Pyrm::EnumType* enumeration, std::string_view text) {
  for (std::size_t i = 0, n = enumeration->GetValueCount(); i < n; ++i) {
    if (SpellsExactly(enumeration->GetValue(i), text)) return static_cast<std::int32_t>(i);
  }
  return -1;
}
// "expected " `expected` ", found " `found`.
std::string WrongKindText(const char* expected, const char* found);
// "invalid date-time: ..." for `text`, or "" when `out` was read from it.
std::string ReadDateTimeText(std::string_view text, Strob::System::DateTime& out);
// "invalid base64: ..." for `text`, or "" when `out` was read from it.
std::string ReadBase64Text(std::string_view text, std::vector<unsigned char>& out);
struct PathFrame {
  const char* name;  // null: an array index
  std::size_t length;
  std::size_t index;
};

// What one decode reads: a document, or one value as a field or an array
// item holds it (DecodeField, DecodeValue, DecodeItem). One value is read
// inside brackets of the decoder's own, so that the parser sees a document
// whatever the value is; positions and messages stay those of its text.
struct Job {
  enum class Kind { Document, Field, Value, Item };
  Kind kind = Kind::Document;
  // The declared type (Document: null at an untyped root; Value), or the
  // array type (Item).
  const Type* type = nullptr;
  // Field: the field, and the class of the object it is read for.
  const FieldInfo* field = nullptr;
  const DataObjectType* owner = nullptr;
  // The path of the text's value: ".name" for a field (the caller's
  // string, which outlives the decode).
  std::string_view prefix;
};
class Decoder {
 public:
  Decoder(ThreadState& state, const char* text, std::size_t length, const DecodeOptions& options,
          std::vector<Warning>* warnings)
      : state_(state),
        text_(text),
        length_(length),
        options_(options),
        warnings_(warnings),
        recover_(!options.strict || options.maxErrors != 1) {}

  // A document (job.kind is Document) of the declared type. Inlined into
  // the entry, its one caller: a decode of a small value is mostly entry.
  [[gnu::always_inline]] Ref<Any> Run(od::document& doc, const Type* declared);
  // One value (job.kind is not Document), read from the document holding
  // it alone in an array: a new instance of job.owner whose member of
  // job.field holds it (Field), or the value (Value), or a new array of
  // job.type holding it (Item).
  Ref<Any> RunOne(od::document& doc, const Job& job);
  // The path of the text's value (Job::prefix), put before the paths the
  // scanner of malformed text finds.
  void SetPrefix(std::string_view prefix) noexcept { prefix_ = prefix; }
  // After a decode that failed: the warnings found so far get their lines
  // and columns (they are kept).
  void FinishAfterError();
  // Non-finite floating-point values are the strings "NaN", "Infinity" and
  // "-Infinity"; true when `text` is one of them.
  static bool NonFinite(std::string_view text, double* out) noexcept;

 private:
  // -- recovery ---------------------------------------------------------------
  // Decodes that go on past an error (DecodeOptions::maxErrors other than
  // 1) or leave a value that does not fit unset (lenient ones) read each
  // member and item inside a handler: an error thrown while it is read is
  // recorded (Recover), the decoder's stacks are cut back to what they held
  // before it (Mark), and the parser skips what is left of its value when
  // the reader moves on to the next member or item. Other decodes read as
  // before, with no handler and nothing marked.
  //
  // What an error thrown by Fail is: a value that fails its place, a key
  // given twice (an error in every mode), or something after which nothing
  // can be read (malformed text, nesting beyond the limits).
  enum class Failure { Value, Duplicate, Fatal };
  struct Mark {
    std::size_t frames;
    std::size_t depth;
    std::size_t seen;
    std::size_t deferred;
    std::size_t nulls;
    std::size_t items;
  };
  Mark MarkState() const noexcept {
    return Mark{frameCount_,         depth_,
                state_.seen.size(),  state_.deferred.size(),
                state_.nulls.size(), state_.items.size()};
  }
  // In a handler of `error`: a lenient decode turns an error of a value
  // into a warning (Warning::Kind::Dropped; `item` says whether an array
  // item or a member was left out); otherwise the error is recorded, and
  // when it is fatal or the last one asked for, the decode ends with every
  // error recorded. Then cuts the stacks back to `mark`.
  [[gnu::cold, gnu::noinline]] void Recover(const Mark& mark, const DecodeError& error, bool item);
  // Runs `read` (one array item) inside a handler: out of line, so that
  // the recursive readers' frames stay as small as without recovery.
  template <class Read>
  [[gnu::noinline]] void ReadItemRecovering(Read& read) {
    const Mark mark = MarkState();
    try {
      read();
    } catch (const DecodeError& error) {
      Recover(mark, error, true);
    }
  }
  // Reads the root by `read` inside a handler: an error there is recorded
  // (the root cannot be left unset) and ends the decode.
  template <class Read>
  [[gnu::noinline]] Ref<Any> ReadRootRecovering(Read& read) {
    try {
      return read();
    } catch (const DecodeError& error) {
      if (stopping_) throw;
      failure_ = Failure::Value;
      errors_.push_back(
          DecodeError::Error{error.Message(), error.Path(), error.Line(), error.Column()});
      ThrowErrors();
    }
  }
  // Throws the DecodeError of the errors recorded.
  [[noreturn, gnu::cold, gnu::noinline]] void ThrowErrors();
  // A key given twice in one object.
  [[noreturn, gnu::cold, gnu::noinline]] void Duplicate(const char* at, const char* what,
                                                        std::string_view name) const;
  // An unknown key of the object at `objectAt` met a second time: an error.
  [[gnu::cold, gnu::noinline]] void CheckUnknownOnce(const char* objectAt, const char* keyAt,
                                                     std::string_view name);

  // -- errors ---------------------------------------------------------------
  [[noreturn, gnu::cold, gnu::noinline]] void Fail(const char* at, std::string message) const;
  [[noreturn, gnu::cold, gnu::noinline]] void Malformed(simdjson::error_code error) const;
  // The same, the parser's error placed at `at` should the scanner find
  // nothing.
  [[noreturn, gnu::cold, gnu::noinline]] void MalformedAt(const char* at,
                                                          simdjson::error_code error) const;
  [[noreturn, gnu::cold, gnu::noinline]] void WrongKind(const char* at, const char* expected,
                                                        od::json_type found) const;
  // A new warning at `at` with the current path, for the caller to give
  // its message; null when no warnings are asked for, or when the limit
  // is reached (the warning is then counted as left out). Its line and
  // column are found at the end (FinishWarnings).
  [[gnu::cold, gnu::noinline]] Warning* NewWarning(const char* at, Warning::Kind kind);
  // Gives the warnings of this decode their lines and columns, in one pass
  // over the text, and appends the one that counts those left out.
  [[gnu::cold, gnu::noinline]] void FinishWarnings();
  // A key of an object of type `owner` ("a boxed " `owner` when `article`
  // says so) that names nothing: an error (strict decodes) or a warning,
  // and its value skipped. Messages and paths name the key unescaped; the
  // error and the first warnings suggest the closest of the owner's keys
  // (the fields of `plan`, else `names`).
  // `objectAt` is where the object starts (a key given twice is an error;
  // null for a key deferred, checked when it was met).
  [[gnu::cold, gnu::noinline]] void UnknownField(od::raw_json_string key, const char* objectAt,
                                                 const char* owner, const char* article,
                                                 od::value value, const Plan* plan,
                                                 const char* const* names = nullptr,
                                                 std::size_t count = 0);
  // The message of an unknown field `name` of `owner`, with a suggestion
  // when it is an error or one of the first warnings.
  [[gnu::cold, gnu::noinline]] std::string UnknownFieldMessage(
      std::string_view name, const char* owner, const char* article, const Plan* plan,
      const char* const* names, std::size_t count);
  // Fails with the concatenation of `pieces` (C strings or string views).
  template <class... P>
  [[noreturn, gnu::cold, gnu::noinline]] void FailWith(const char* at, P... pieces) const {
    std::string message;
    (message.append(std::string_view(pieces)), ...);
    Fail(at, std::move(message));
  }
  std::string Path() const;
  void LineColumn(const char* at, std::size_t* line, std::size_t* column) const;
  // The offset of `at` in the text (its end for null or a place outside).
  std::size_t Offset(const char* at) const noexcept {
    return at == nullptr || at < text_ || at > text_ + length_
               ? length_
               : static_cast<std::size_t>(at - text_);
  }

  template <class T>
  T Check(simdjson::simdjson_result<T>&& result) const {
    T value;
    auto error = std::move(result).get(value);
    if (error) Malformed(error);
    return value;
  }

  // -- nesting --------------------------------------------------------------
  // Inlined into the recursive readers: everything that builds a message
  // is out of line, so that their frames stay small (1,000 levels must fit
  // the stack under the sanitizers too).
  void Enter(const char* at) {
    if (depth_ >= options_.maxDepth) TooDeep(at);
    if (Strob::internal::StackPointer() < Strob::internal::tStackLimit) CheckStackLeft(at);
    ++depth_;
  }
  [[noreturn, gnu::cold, gnu::noinline]] void TooDeep(const char* at) const;
  [[gnu::cold, gnu::noinline]] void CheckStackLeft(const char* at) const;
  void Leave() noexcept { --depth_; }

  // The path is kept as frames and spelled out only for an error or a
  // warning.
  void PushName(const char* name, std::size_t length) {
    if (frameCount_ == frameLimit_) GrowFrames();
    frames_[frameCount_++] = PathFrame{name, length, 0};
  }
  void PushIndex(std::size_t index) {
    if (frameCount_ == frameLimit_) GrowFrames();
    frames_[frameCount_++] = PathFrame{nullptr, 0, index};
  }
  void Pop() noexcept { --frameCount_; }
  // The member holding a value being read (which pushes no frame of its
  // own below it) is named apart, last in the path: two stores instead of
  // a frame pushed and popped for most members. Cleared after the value,
  // and by Recover with the frames.
  void SetLeaf(const char* name, std::size_t length) noexcept {
    leaf_.name = name;
    leaf_.length = length;
  }
  void ClearLeaf() noexcept { leaf_.name = nullptr; }
  // Grows the stack of seen bits to `words`, the new words zero (most
  // objects add one or two, within the capacity kept between decodes).
  [[gnu::always_inline]] void GrowSeen(std::size_t words) {
    std::vector<std::uint64_t>& seen = state_.seen;
    if (words > seen.capacity()) {
      GrowSeenSlow(words);
      return;
    }
    while (seen.size() < words) seen.push_back(0);
  }
  [[gnu::noinline]] void GrowSeenSlow(std::size_t words) { state_.seen.resize(words); }
  [[gnu::noinline, gnu::flatten]] void GrowFrames() {
    frames_.resize(frames_.size() * 2 + 16);
    frameLimit_ = frames_.size();
  }

  // -- keys -------------------------------------------------------------------
  // Keys are compared in their raw form first; a key written with escapes
  // is the same key as its unescaped text, so a key that matches nothing is
  // compared again unescaped (in the thread's key buffer, which the next
  // unescaped key reuses).
  //
  // The text of `key`, unescaped.
  std::string_view KeyText(od::raw_json_string key);
  [[gnu::noinline]] std::string_view UnescapeKey(od::raw_json_string key, std::size_t rawLength);
  // The index of the name of `names` that `key` spells with escapes;
  // `count` when the key has no escape or spells none of them.
  [[gnu::noinline]] std::size_t EscapedName(od::raw_json_string key, const char* const* names,
                                            std::size_t count);
  // Whether `key` is "_type", escaped or not.
  bool IsTypeKey(od::raw_json_string key) {
    // Escaped, it still starts with '_' or with an escape.
    static const char* const kTypeKey[] = {"_type"};
    // (One test for both: '_' is 0x5f and '\\' 0x5c.)
    if ((*key.raw() | 3) != '_') return false;
    // The raw key and its closing quote, compared at once: the bytes read
    // lie within the padded text.
    return std::memcmp(key.raw(), "_type\"", 6) == 0 || EscapedName(key, kTypeKey, 1) == 0;
  }

  // -- values -----------------------------------------------------------------
  od::json_type TypeOf(od::value& value) const { return Check(value.type()); }
  // A string value written without escapes (what the encoder writes for
  // most text) is its own text: read in place, in the decoder's padded
  // copy of the document, which outlives the decode, instead of being
  // copied through the parser's unescaping. The token runs from the
  // opening quote to the next structural character (stage 1 has checked
  // the string's bytes: UTF-8, no control characters), so its closing
  // quote is its last byte but whitespace. False, with nothing consumed,
  // for anything else.
  bool PlainString(od::value& value, std::string_view* out) {
    const std::string_view token = value.raw_json_token();
    std::size_t n = token.size();
    if (n < 2 || token[0] != '"') return false;
    if (token[n - 1] != '"') {
      while (token[n - 1] == ' ' || token[n - 1] == '\n' || token[n - 1] == '\r' ||
             token[n - 1] == '\t') {
        --n;
      }
      if (n < 2 || token[n - 1] != '"') return false;
    }
    if (HasBackslash(token.data() + 1, n - 2)) return false;
    od::raw_json_string ignored;
    if (value.get_raw_json_string().get(ignored)) return false;
    *out = std::string_view(token.data() + 1, n - 2);
    return true;
  }
  // (ReadBool, ReadInteger and ReadString are inlined into the readers of
  // members; what they refuse is looked at out of line.)
  [[gnu::always_inline]] bool ReadBool(od::value& value, const char* at) {
    // The parser's reader refuses anything else without moving on: only
    // then is the kind asked, for the message.
    bool result = false;
    if (!value.get_bool().get(result)) return result;
    return ReadOtherBool(value, at);
  }
  [[gnu::noinline]] bool ReadOtherBool(od::value& value, const char* at);
  [[gnu::always_inline]] std::int64_t ReadInteger(od::value& value, const char* at,
                                                  std::int64_t min, std::int64_t max,
                                                  const char* kindName);
  // Fails for the integer ReadInteger refused (`error`), or read out of
  // range.
  [[noreturn, gnu::cold, gnu::noinline]] void RefuseInteger(od::value& value, const char* at,
                                                            std::int64_t min, std::int64_t max,
                                                            const char* kindName,
                                                            simdjson::error_code error);
  float ReadFloat(od::value& value, const char* at);
  double ReadDouble(od::value& value, const char* at);
  [[gnu::always_inline]] std::string_view ReadString(od::value& value, const char* at) {
    std::string_view plain;
    if (PlainString(value, &plain)) return plain;
    return ReadEscapedString(value, at);
  }
  // A string with escapes, or a value of another kind (refused).
  [[gnu::noinline]] std::string_view ReadEscapedString(od::value& value, const char* at);
  Strob::System::DateTime ReadDateTime(od::value& value, const char* at);
  void ReadBinary(od::value& value, const char* at, std::vector<unsigned char>& out);
  std::int32_t ReadEnum(od::value& value, const char* at, const Type* type);

  // -- objects ----------------------------------------------------------------
  // The readers that recurse (ReadHeld, ReadObject, ReadFields, ReadKnown,
  // ReadArray, Skip) keep few locals; the leaves they call are out of line.
  //
  // A value for a slot declared as `declared` (a data-object type, kMoRef,
  // kAny, an array type, or null at an untyped root); null for JSON null.
  // Inlined into each caller, as it was when ReadArray was its only one.
  [[gnu::always_inline]] Ref<Any> ReadHeld(od::value& value, const Type* declared);
  Ref<Any> ReadObject(od::object& object, const char* at, const Type* declared);
  // How an object starts: its type, the "_type" key read (if any), and
  // whether the type is the declared one assumed (no "_type" first).
  struct ObjectStart {
    const Type* type = nullptr;
    const char* typeKey = nullptr;
    bool assumed = false;
  };
  // Whether the object at `at` has a first key and it is no "_type": a key
  // that starts with neither '_' nor an escape (IsTypeKey). Seen in the
  // text, it need not be read and rewound.
  static bool FirstKeyUntyped(const char* at) noexcept {
    const char* firstKey = at + 1;
    while (*firstKey == ' ' || *firstKey == '\n' || *firstKey == '\r' || *firstKey == '\t') {
      ++firstKey;
    }
    return firstKey[0] == '"' && (firstKey[1] | 3) != '_';
  }
  // Finds the type of `object`, gives `result` a new instance when it is a
  // data-object type, and returns where the fields start.
  [[gnu::noinline]] od::object_iterator StartObject(od::object& object, const char* at,
                                                    const Type* declared, Ref<Any>& result,
                                                    ObjectStart& start);
  // Fails for a "_type" that names no type, suggesting the closest names of
  // the types that would fit `declared`.
  [[noreturn, gnu::cold, gnu::noinline]] void UnknownType(std::string_view name, const char* at,
                                                          const Type* declared) const;
  // The type a "_type" value names, checked against the declared type.
  // (Flattened: the lookup of names already met is its common case.)
  [[gnu::noinline, gnu::flatten]] const Type* ResolveType(std::string_view name, const char* at,
                                                          const Type* declared) const;
  // Reads the value of a "_type" key at `value` and resolves it.
  [[gnu::noinline]] const Type* ReadTypeKey(od::value value, const Type* declared);
  // Looks for "_type" among all keys of `object` (then rewound); sets
  // `typeKey` to the raw key it read.
  [[gnu::noinline]] const Type* ScanForType(od::object& object, const Type* declared,
                                            const char** typeKey);
  // The index of `field`'s key in `plan`, trying `cursor` first; the
  // plan's field count when it has none.
  [[gnu::always_inline]] std::size_t FindField(const Plan& plan, od::field& field,
                                               std::size_t cursor);
  // The same for every field, the fields from `cursor` on first.
  [[gnu::noinline]] std::size_t SearchField(const Plan& plan, od::field& field, std::size_t cursor);
  // Reads the fields of a data object into the one `holder` holds; when
  // the type was `assumed` and a later "_type" names a subtype, `holder`
  // gets an instance of it holding what was read.
  // (Inlined into ReadObject, its one caller.)
  // kRecover: each member read inside a handler (recover_; the decode's
  // other readers ask recover_ as they go).
  template <bool kRecover>
  [[gnu::always_inline]] void ReadFields(od::object& object, od::object_iterator it,
                                         Ref<Any>& holder, const DataObjectType* type, bool assumed,
                                         const Type* declared, const char* at, const char* typeKey);
  [[gnu::noinline]] void ReadFieldsRecovering(od::object& object, od::object_iterator it,
                                              Ref<Any>& holder, const DataObjectType* type,
                                              bool assumed, const Type* declared, const char* at,
                                              const char* typeKey);
  // Reads a "_type" met after other fields: nothing when it names `type`;
  // else `holder` moves into the subtype it names (`assumed` types only).
  [[gnu::noinline]] const DataObjectType* ReadLateType(od::field& field, Ref<Any>& holder,
                                                       const DataObjectType* type, bool assumed,
                                                       const Type* declared);
  // A key of a data object that names none of its fields: "_type" (true
  // when it named a subtype, then `type` is that and `holder` holds an
  // instance of it), a key deferred while the type is `assumed`, or an
  // unknown field.
  // `typeKey` is the raw "_type" key read (null for none yet): a second
  // one is a duplicate. `at` is where the object starts.
  [[gnu::noinline]] bool ReadOtherKey(od::field& field, Ref<Any>& holder,
                                      const DataObjectType*& type, bool& assumed,
                                      const Type* declared, const char*& typeKey,
                                      std::size_t position, std::size_t seenBase, const char* at);
  // The keys ReadFields deferred (from `deferredBase` on) when the type
  // they were deferred for stayed: unknown fields of `owner`, their values
  // skipped already (lenient decodes) or not to be read (strict ones, which
  // fail at the first).
  [[gnu::noinline]] void UnknownDeferred(const Plan& plan, std::size_t deferredBase);
  // Checks that a skipped string's escapes are valid.
  [[gnu::noinline]] void CheckEscapes(od::raw_json_string text);
  // Reads the keys ReadFields deferred (from `deferredBase` on) against
  // the final type.
  [[gnu::noinline]] void ReadDeferred(od::object& object, const Plan& plan, DataObject* target,
                                      std::size_t seenBase, std::size_t deferredBase);
  // Reads the field `index` of `plan` from `field` into `target`, marking
  // it in the seen bits at `seenBase`.
  void ReadKnown(od::field& field, const Plan& plan, std::size_t index, DataObject* target,
                 std::size_t seenBase);
  // The same for a field holding a value (no recursion, a small frame).
  // (Inlined into the readers of fields: most members hold values. Not
  // under the address sanitizer, whose frames are larger: the recursive
  // readers' frames must stay small enough for 1,000 levels.)
  [[KEL_JSON_VALUE_READER]] void ReadKnownValue(od::field& field, const Plan& plan,
                                                std::size_t index, DataObject* target,
                                                std::size_t seenBase);
  // The required value fields of `plan` not given, or given as null: an
  // error (strict decodes); with allowMissingRequired, each required field
  // not given (of a reference or array kind too) is a warning instead.
  [[gnu::noinline]] void CheckRequired(const Plan& plan, std::size_t seenBase, const char* at);
  // Fails naming every required value field of `plan` not given (strict
  // decodes): at most kNamedMissing of them by name.
  [[noreturn, gnu::cold, gnu::noinline]] void MissingRequired(const Plan& plan,
                                                              std::size_t seenBase, const char* at);
  // A field holding an object or an array (the readers recurse). Inlined
  // into each caller, as it was when ReadKnown was its only one.
  [[gnu::always_inline]] void ReadField(od::value& value, od::json_type json, const char* at,
                                        const FieldInfo& field, DataObject* target);
  // The two held shapes of ReadField: an object for a slot declared
  // `declared`, an array of the field's type.
  [[gnu::always_inline]] void ReadReferenceField(od::value& value, od::json_type json,
                                                 const char* at, const FieldInfo& field,
                                                 DataObject* target, const Type* declared);
  [[gnu::always_inline]] void ReadArrayField(od::value& value, od::json_type json, const char* at,
                                             const FieldInfo& field, DataObject* target);
  // A value member, one overload per member type of the table's value
  // kinds (a new type has none, and does not compile): Take reads a value
  // of the type, ReadInto reads it into a member (strings and bytes in
  // place).
  template <class V>
  struct As {};
  bool Take(od::value& value, const char* at, As<bool>) { return ReadBool(value, at); }
  signed char Take(od::value& value, const char* at, As<signed char>) {
    return static_cast<signed char>(ReadInteger(value, at, -128, 127, "byte"));
  }
  short Take(od::value& value, const char* at, As<short>) {
    return static_cast<short>(ReadInteger(value, at, -32768, 32767, "short"));
  }
  int Take(od::value& value, const char* at, As<int>) {
    return static_cast<int>(ReadInteger(value, at, std::numeric_limits<int>::min(),
                                        std::numeric_limits<int>::max(), "int"));
  }
  long Take(od::value& value, const char* at, As<long>) {
    return ReadInteger(value, at, std::numeric_limits<long>::min(),
                       std::numeric_limits<long>::max(), "long");
  }
  float Take(od::value& value, const char* at, As<float>) { return ReadFloat(value, at); }
  double Take(od::value& value, const char* at, As<double>) { return ReadDouble(value, at); }
  std::string Take(od::value& value, const char* at, As<std::string>) {
    return std::string(ReadString(value, at));
  }
  Strob::System::DateTime Take(od::value& value, const char* at, As<Strob::System::DateTime>) {
    return ReadDateTime(value, at);
  }
  std::vector<unsigned char> Take(od::value& value, const char* at,
                                  As<std::vector<unsigned char>>) {
    std::vector<unsigned char> bytes;
    ReadBinary(value, at, bytes);
    return bytes;
  }
  template <class Name>
  Name Take(od::value& value, const char* at, As<Name>) {
    static_assert(kIsStringValued<Name>, "a member type with no JSON reader");
    return Name(std::string(ReadString(value, at)));
  }
  template <class V>
  void ReadInto(od::value& value, const char* at, V& out) {
    out = Take(value, at, As<V>());
  }
  template <class V>
  void ReadInto(od::value& value, const char* at, Strob::Optional<V>& out) {
    out = Take(value, at, As<V>());
  }
  void ReadInto(od::value& value, const char* at, std::string& out) { out = ReadString(value, at); }
  void ReadInto(od::value& value, const char* at, std::vector<unsigned char>& out) {
    ReadBinary(value, at, out);
  }
  template <class Name>
  void ReadName(od::value& value, const char* at, Name& out) {
    out.GetText() = ReadString(value, at);
  }
  void ReadInto(od::value& value, const char* at, Pyrm::TypeName& out) { ReadName(value, at, out); }
  void ReadInto(od::value& value, const char* at, Pyrm::PropertyPath& out) {
    ReadName(value, at, out);
  }
  void ReadInto(od::value& value, const char* at, Pyrm::MethodName& out) {
    ReadName(value, at, out);
  }
  void ReadInto(od::value& value, const char* at, Pyrm::Uri& out) { ReadName(value, at, out); }
  // A field holding a value (no recursion).
  [[gnu::noinline]] void ReadValueField(od::value& value, const char* at, const FieldInfo& field,
                                        DataObject* target);
  // Its body, inlined into ReadKnownValue, the readers' common case.
  [[gnu::always_inline]] void ReadValueMember(od::value& value, const char* at,
                                              const FieldInfo& field, DataObject* target);
  [[gnu::noinline]] Ref<Any> ReadMoRef(od::object& object, od::object_iterator it, const char* at,
                                       const char* typeKey);
  // A reference as the encoder writes it where one is declared,
  // {"type": "...", "value": "..."} with both strings plain: read at once,
  // without looking for a "_type" first. Null, with the object rewound, for
  // anything else (another key, a key twice, a value that is not a plain
  // string, a field missing), which the general readers read as before.
  [[gnu::noinline]] Ref<Any> ReadPlainMoRef(od::object& object);
  [[gnu::noinline]] Ref<Any> ReadBoxed(od::object& object, od::object_iterator it, const Type* type,
                                       const char* at, const char* typeKey);
  [[gnu::noinline]] Ref<Any> ReadBoxedValue(od::value& value, const char* at, const Type* type);
  Ref<Any> ReadArray(od::array& array, const char* at, const ArrayType* type);
  // Whether `item` (not null) may be stored in `array`: its HasItemType,
  // asked once per pair of classes (ThreadState::fits).
  bool Fits(Pyrm::DataArrayBase* array, Any* item);
  // Appends the items ReadArray left in the scratch stack from `base` on.
  [[gnu::noinline]] void MoveItems(Pyrm::DataArrayBase* array, std::size_t base);
  [[gnu::noinline]] void ReadPrimitiveItems(od::array& array, Any* target, const Type* itemType);
  [[gnu::noinline]] void ReadPrimitiveItemsRecovering(od::array& array, Any* target,
                                                      const Type* itemType);
  template <bool kRecover>
  void PrimitiveItems(od::array& array, Any* target, const Type* itemType);
  // The items of a data array (ReadArray), each inside a handler when
  // kRecover.
  template <bool kRecover>
  [[gnu::always_inline]] void DataItems(od::array& array, Pyrm::DataArrayBase* items,
                                        const Type* itemType);
  [[gnu::noinline]] void ReadDataItemsRecovering(od::array& array, Pyrm::DataArrayBase* items,
                                                 const Type* itemType);
  // The value of a field read alone (RunOne), into `target`.
  void ReadOneField(od::value& value, const char* at, const FieldInfo& field, DataObject* target);
  // A value as a slot declared `type` holds it (RunOne): a plain value
  // boxed, an enumeration's as its name.
  Ref<Any> ReadOneValue(od::value& value, const char* at, const Type* type);
  // The one item of a new array of `type` (RunOne).
  Ref<Any> ReadOneItem(od::value& value, const char* at, const ArrayType* type);
  // Calls each(read) with the reader of the plain items of `itemType`,
  // which returns the element's C++ type; fails for a type no plain array
  // holds.
  template <class Each>
  void WithItemReader(const Type* itemType, Each&& each);
  // Reads a value that is skipped (an unknown field of a lenient decode),
  // checking that it is well-formed JSON.
  void Skip(od::value& value);
  [[gnu::noinline]] void SkipScalar(od::value& value, od::json_type type);
  // Whether the "_type" value at `value` is `type`'s name; consumes it.
  [[gnu::noinline]] bool NamesType(od::value& value, const char* at, const Type* type);

  ThreadState& state_;
  const char* text_;
  std::size_t length_;
  const DecodeOptions& options_;
  std::vector<Warning>* warnings_;
  od::document* doc_ = nullptr;
  std::size_t depth_ = 0;
  std::vector<PathFrame> frames_;
  std::size_t frameCount_ = 0;
  std::size_t frameLimit_ = 0;     // frames_.size()
  PathFrame leaf_{nullptr, 0, 0};  // SetLeaf
  // The warnings of this decode waiting for their lines and columns: the
  // offset of each and its index in `warnings_`.
  std::vector<std::pair<std::size_t, std::size_t>> pending_;
  std::size_t added_ = 0;    // warnings added by this decode
  std::size_t omitted_ = 0;  // and left out past DecodeOptions::maxWarnings
  std::size_t firstOmitted_ = 0;
  std::size_t suggested_ = 0;  // warnings that looked for a suggestion
  std::string_view prefix_;    // Job::prefix
  // Recovery: whether members and items are read inside handlers, what
  // the error being thrown is, the errors recorded, and whether the decode
  // is ending (a handler then lets the error pass).
  const bool recover_;
  mutable Failure failure_ = Failure::Value;
  mutable const char* failedAt_ = nullptr;  // where the last Fail was
  std::vector<DecodeError::Error> errors_;
  bool stopping_ = false;
  // The unknown keys met (lenient decodes), by the object's start: a key
  // given twice is an error whatever it is.
  std::unordered_set<std::string> unknownKeys_;
};

// Errors
// Stores `held` (one reference, taken over) in the reference or array
// member of `field` in `target`, a new object no other thread sees. The
// value fits the field: the checked setters' type test and fences are not
// needed.
inline void Store(const FieldInfo& field, DataObject* target, Any* held) noexcept {
  Any*& slot = field.Value<Any*>(target);
  Any* old = slot;
  slot = held;
  if (old != nullptr) old->DecRef();
}
inline Ref<Any> Decoder::ReadHeld(od::value& value, const Type* declared) {
  const char* at = value.raw_json_token().data();
  const od::json_type type = TypeOf(value);
  if (type == od::json_type::null) {
    if (!Check(value.is_null())) Malformed(simdjson::N_ATOM_ERROR);
    return Ref<Any>();
  }
  if (type != od::json_type::object) WrongKind(at, "an object", type);
  od::object object = Check(value.get_object());
  return ReadObject(object, at, declared);
}

// By the shape of the field's kind in the runtime's table
// (pyrm/FieldKinds.def): values (the common case, one test), arrays,
// references (declared by what they hold). A row of a new shape is read
// as a value, where ReadValueField has no case for it and does not compile;
// a reference of a new element finds no declared type here.
inline void Decoder::ReadField(od::value& value, od::json_type json, const char* at,
                               const FieldInfo& field, DataObject* target) {
  const auto kind = static_cast<unsigned>(field.kind);
  if (((kHeldKinds >> kind) & 1u) == 0) {
    ReadValueField(value, at, field, target);
  } else if ((kArrayKinds >> kind) & 1u) {
    ReadArrayField(value, json, at, field, target);
  } else {
    ReadReferenceField(value, json, at, field, target, DeclaredOf(field));
  }
}
inline void Decoder::ReadReferenceField(od::value& value, od::json_type json, const char* at,
                                        const FieldInfo& field, DataObject* target,
                                        const Type* declared) {
  if (json != od::json_type::object) WrongKind(at, "an object", json);
  od::object object = Check(value.get_object());
  Ref<Any> held = ReadObject(object, at, declared);
  if (field.kind == FieldKind::MoRef && held && typeid(*held) == typeid(Pyrm::MoRef)) {
    // What the checked setter would accept: it holds a reference.
    Store(field, target, held.release());
  } else if (field.kind == FieldKind::MoRef || declared == nullptr) {
    field.SetReference(target, held.get());
  } else {
    // What ReadObject returns fits `declared` (its type was checked as it
    // was read).
    Store(field, target, held.release());
  }
}
inline void Decoder::ReadArrayField(od::value& value, od::json_type json, const char* at,
                                    const FieldInfo& field, DataObject* target) {
  if (json != od::json_type::array) WrongKind(at, "an array", json);
  od::array array = Check(value.get_array());
  // An instance of the field's own array type.
  Store(field, target, ReadArray(array, at, static_cast<const ArrayType*>(field.type)).release());
}
inline std::int64_t Decoder::ReadInteger(od::value& value, const char* at, std::int64_t min,
                                         std::int64_t max, const char* kindName) {
  // As ReadBool: the kind is asked only when the parser refuses.
  std::int64_t result = 0;
  const auto error = value.get_int64().get(result);
  if (error || result < min || result > max) {
    RefuseInteger(value, at, min, max, kindName, error);
  }
  return result;
}
// By the kind of the member, in the runtime's table.
inline void Decoder::ReadValueMember(od::value& value, const char* at, const FieldInfo& field,
                                     DataObject* target) {
  switch (field.kind) {
#define KEL_JSON_VALUE_Value(Type)                \
  ReadInto(value, at, field.Value<Type>(target)); \
  return;
#define KEL_JSON_VALUE_OptionalValue(Type)                         \
  ReadInto(value, at, field.Value<Strob::Optional<Type>>(target)); \
  return;
#define KEL_JSON_VALUE_Enum(Type)                         \
  field.SetEnum(target, ReadEnum(value, at, field.type)); \
  return;
#define KEL_JSON_VALUE_OptionalEnum(Type) KEL_JSON_VALUE_Enum(Type)
#define KEL_JSON_VALUE_Reference(Type) break;
#define KEL_JSON_VALUE_Array(Type) break;
#define KEL_JSON_VALUE_CASE(Kind, Spelling, Element, Shape, Type) \
  case FieldKind::Kind:                                           \
    KEL_JSON_VALUE_##Shape(Type)
    PYRM_FIELD_KINDS(KEL_JSON_VALUE_CASE)
#undef KEL_JSON_VALUE_CASE
#undef KEL_JSON_VALUE_Array
#undef KEL_JSON_VALUE_Reference
#undef KEL_JSON_VALUE_OptionalEnum
#undef KEL_JSON_VALUE_Enum
#undef KEL_JSON_VALUE_OptionalValue
#undef KEL_JSON_VALUE_Value
  }
  Fail(at, std::string("field of unknown kind ") + Pyrm::FieldKindName(field.kind));
}
inline void Decoder::ReadKnownValue(od::field& field, const Plan& plan, std::size_t index,
                                    DataObject* target, std::size_t seenBase) {
  const FieldInfo& info = *plan.fields[index];
  const std::uint64_t bit = std::uint64_t{1} << (index % 64);
  const std::size_t word = seenBase + index / 64;
  SetLeaf(info.name, plan.nameLengths[index]);
  std::uint64_t& seen = state_.seen[word];
  if (seen & bit) Duplicate(field.key().raw() - 1, "field", info.name);
  od::value value = field.value();
  const char* valueAt = value.raw_json_token().data();
  // Only a null starts with 'n' (and what else does is refused as it is
  // read): the readers of the values ask the value's kind themselves.
  if (*valueAt == 'n') {
    if (TypeOf(value) != od::json_type::null || !Check(value.is_null())) {
      Malformed(simdjson::N_ATOM_ERROR);
    }
    if (IsRequiredValueKind(info.kind)) state_.nulls.push_back(word * 64 + index % 64);
  } else {
    ReadValueMember(value, valueAt, info, target);
  }
  // A value reads nothing below it: the stack of bits is as it was.
  seen |= bit;
  ClearLeaf();
}
}  // namespace detail
}  // namespace Json
}  // namespace Kel
