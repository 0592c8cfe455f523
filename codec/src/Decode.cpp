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
#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Base64Decode.h"
#include "Syntax.h"
#include "kel/json/Json.h"
#include "kel/json/NameMatch.h"
#include "pyrm/Array.h"
#include "pyrm/Boxed.h"
#include "pyrm/Builtins.h"
#include "pyrm/FieldVisit.h"
#include "pyrm/MoRef.h"
#include "pyrm/Type.h"
#include "strob/DateTime.h"
#include "strob/Exception.h"
#include "strob/Stack.h"

namespace Kel {
namespace Json {

namespace {

namespace od = simdjson::ondemand;
using Pyrm::Any;
using Pyrm::ArrayType;
using Pyrm::DataObject;
using Pyrm::DataObjectType;
using Pyrm::FieldInfo;
using Pyrm::FieldKind;
using Pyrm::Type;
using Pyrm::TypeKind;
using Strob::Ref;

// Whether the NUL-terminated `name` spells exactly `text`. The text comes
// from the document and may hold NULs (written "\u0000"): it never
// matches past them, and `name` is not read beyond its terminator.
bool SpellsExactly(const char* name, std::string_view text) {
  for (const char c : text) {
    if (*name == '\0' || *name != c) return false;
    ++name;
  }
  return *name == '\0';
}

// Arrays of native enumerations are reached as arrays of their 32-bit
// values, as the runtime reaches enumeration fields (HasRuntimeEnumLayout):
// the element buffer of an Array<E> is laid out as that of an Array<int32_t>.
using EnumArray = Pyrm::Array<std::int32_t>;

// ---------------------------------------------------------------------------
// Per-type reading plans: the flattened field list of a data-object type
// (inherited first), built once per type and thread.

struct Plan {
  const DataObjectType* type = nullptr;
  std::vector<const FieldInfo*> fields;
  std::vector<std::size_t> nameLengths;
};

// The kinds a document must give (strict decodes): the rows of the runtime's
// table whose member holds a value that cannot be unset.
constexpr std::uint64_t kRequiredValueKinds = [] {
  std::uint64_t kinds = 0;
  for (std::size_t i = 0; i < Pyrm::kFieldKindCount; ++i) {
    const Pyrm::FieldShape shape = Pyrm::kFieldKinds[i].shape;
    if (shape == Pyrm::FieldShape::Value || shape == Pyrm::FieldShape::Enum) {
      kinds |= std::uint64_t{1} << i;
    }
  }
  return kinds;
}();
static_assert(Pyrm::kFieldKindCount <= 64, "the kinds are bits of one word");

// The kinds of the shapes that hold an object or an array (ReadField).
constexpr std::uint64_t KindsOf(Pyrm::FieldShape a, Pyrm::FieldShape b) {
  std::uint64_t kinds = 0;
  for (std::size_t i = 0; i < Pyrm::kFieldKindCount; ++i) {
    if (Pyrm::kFieldKinds[i].shape == a || Pyrm::kFieldKinds[i].shape == b) {
      kinds |= std::uint64_t{1} << i;
    }
  }
  return kinds;
}
constexpr std::uint64_t kHeldKinds = KindsOf(Pyrm::FieldShape::Reference, Pyrm::FieldShape::Array);
constexpr std::uint64_t kArrayKinds = KindsOf(Pyrm::FieldShape::Array, Pyrm::FieldShape::Array);

// The type a reference field's object is read as: what its element is.
const Type* DeclaredOf(const FieldInfo& field) noexcept {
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

bool IsRequiredValueKind(FieldKind kind) noexcept {
  return (kRequiredValueKinds >> static_cast<unsigned>(kind)) & 1u;
}

void AppendFields(const DataObjectType* type, std::vector<const FieldInfo*>& out) {
  if (type == nullptr) return;
  AppendFields(type->GetBase(), out);
  for (std::size_t i = 0; i < type->GetFieldCount(); ++i) out.push_back(&type->GetField(i));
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
};
thread_local ThreadState tState;

constexpr std::size_t kKeepBufferBytes = std::size_t{8} << 20;
constexpr std::size_t kKeepLevelWords = std::size_t{1} << 16;

[[gnu::noinline]] const Plan& MakePlan(const DataObjectType* type) {
  auto found = tState.plans.find(type);
  if (found != tState.plans.end()) return *found->second;
  auto plan = std::make_unique<Plan>();
  plan->type = type;
  AppendFields(type, plan->fields);
  for (const FieldInfo* field : plan->fields) plan->nameLengths.push_back(std::strlen(field->name));
  const Plan& result = *plan;
  tState.plans.emplace(type, std::move(plan));
  return result;
}

const Plan& PlanOf(ThreadState& state, const DataObjectType* type) {
  ThreadState::CachedPlan& cached =
      state.planCache[(reinterpret_cast<std::uintptr_t>(type) >> 4) % 64];
  if (cached.type != type) {
    cached.plan = &MakePlan(type);
    cached.type = type;
  }
  return *cached.plan;
}

// ---------------------------------------------------------------------------

const char* JsonTypeName(od::json_type type) noexcept {
  switch (type) {
    case od::json_type::array:
      return "an array";
    case od::json_type::object:
      return "an object";
    case od::json_type::number:
      return "a number";
    case od::json_type::string:
      return "a string";
    case od::json_type::boolean:
      return "a boolean";
    case od::json_type::null:
      return "null";
  }
  return "a value";
}

// The text of a number token, without the whitespace the parser leaves
// after it.
std::string_view NumberText(std::string_view token) noexcept {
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
std::string_view RawKeyText(const char* raw) noexcept {
  std::size_t n = 0;
  bool escaped = false;
  for (;; ++n) {
    const char c = raw[n];
    if (c == '"' && !escaped) break;
    escaped = c == '\\' && !escaped;
  }
  return std::string_view(raw, n);
}

// The line and column (1-based, the column in bytes) of `offset` in `text`.
void LineColumnOf(const char* text, std::size_t offset, std::size_t* line, std::size_t* column) {
  std::size_t l = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++l;
      lineStart = i + 1;
    }
  }
  *line = l;
  *column = offset - lineStart + 1;
}

// The parser's error codes in plain words, for text the scanner of
// Syntax.h finds no fault in (which should not happen).
const char* PlainWords(simdjson::error_code error) noexcept {
  switch (error) {
    case simdjson::EMPTY:
      return "the document is empty";
    case simdjson::UNCLOSED_STRING:
      return "a string is not closed";
    case simdjson::STRING_ERROR:
      return "a string holds an invalid escape";
    case simdjson::UNESCAPED_CHARS:
      return "a string holds a control character that must be escaped";
    case simdjson::UTF8_ERROR:
      return "the text is not UTF-8";
    case simdjson::NUMBER_ERROR:
      return "a number that cannot be read";
    case simdjson::T_ATOM_ERROR:
      return "a misspelt true";
    case simdjson::F_ATOM_ERROR:
      return "a misspelt false";
    case simdjson::N_ATOM_ERROR:
      return "a misspelt null";
    case simdjson::DEPTH_ERROR:
      return "nesting deeper than the parser allows";
    case simdjson::INCOMPLETE_ARRAY_OR_OBJECT:
      return "an object or array is not closed";
    case simdjson::TAPE_ERROR:
      return "a comma, colon, brace or bracket is missing or out of place";
    default:
      return "the text is not JSON";
  }
}

// Raises the DecodeError for malformed `text`: what the scanner finds (its
// path after `prefix`, the path of the text's value), else the parser's
// `error` at `fallback` (an offset) with `path`.
[[noreturn, gnu::cold, gnu::noinline]] void ThrowMalformed(const char* text, std::size_t length,
                                                           std::size_t maxDepth,
                                                           simdjson::error_code error,
                                                           std::size_t fallback, std::string path,
                                                           std::string_view prefix) {
  detail::SyntaxError found = detail::FindSyntaxError(text, length, maxDepth);
  std::size_t line = 0;
  std::size_t column = 0;
  if (found.found) {
    LineColumnOf(text, found.offset, &line, &column);
    found.path.insert(0, prefix);
    throw DecodeError(std::move(found.message), std::move(found.path), line, column);
  }
  LineColumnOf(text, std::min(fallback, length), &line, &column);
  throw DecodeError(std::string("malformed JSON: ") + PlainWords(error), std::move(path), line,
                    column);
}

// " did you mean "a", "b" or "c"?" for what `matcher` kept, or "".
std::string Suggestion(const NameMatcher& matcher, const char* separator) {
  const std::vector<std::string> best = matcher.Best();
  if (best.empty()) return std::string();
  std::string text = separator;
  text += "did you mean ";
  for (std::size_t i = 0; i < best.size(); ++i) {
    if (i != 0) text += i + 1 == best.size() ? " or " : ", ";
    text += '"';
    text += best[i];
    text += '"';
  }
  text += '?';
  return text;
}

// How many names a suggestion offers at most.
constexpr std::size_t kSuggestions = 3;
// How many missing required fields one error names (the others are
// counted).
constexpr std::size_t kNamedMissing = 8;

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
  // The path of the text's value: ".name" for a field.
  std::string prefix;
};

class Decoder {
 public:
  Decoder(ThreadState& state, const char* text, std::size_t length, const DecodeOptions& options,
          std::vector<Warning>* warnings)
      : state_(state), text_(text), length_(length), options_(options), warnings_(warnings) {}

  Ref<Any> Run(od::document& doc, const Type* declared);
  // One value (job.kind is not Document), read from the document holding
  // it alone in an array: a new instance of job.owner whose member of
  // job.field holds it (Field), or the value (Value), or a new array of
  // job.type holding it (Item).
  Ref<Any> RunOne(od::document& doc, const Job& job);
  // The path of the text's value (Job::prefix), put before the paths the
  // scanner of malformed text finds.
  void SetPrefix(std::string_view prefix) noexcept { prefix_ = prefix; }

 private:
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
  [[gnu::cold, gnu::noinline]] void UnknownField(od::raw_json_string key, const char* owner,
                                                 const char* article, od::value value,
                                                 const Plan* plan,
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
    if (frameCount_ == frames_.size()) GrowFrames();
    frames_[frameCount_++] = PathFrame{name, length, 0};
  }
  void PushIndex(std::size_t index) {
    if (frameCount_ == frames_.size()) GrowFrames();
    frames_[frameCount_++] = PathFrame{nullptr, 0, index};
  }
  void Pop() noexcept { --frameCount_; }
  [[gnu::noinline]] void GrowSeen(std::size_t words) { state_.seen.resize(words); }
  [[gnu::noinline]] void GrowFrames() { frames_.resize(frames_.size() * 2 + 16); }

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
    return key.unsafe_is_equal("_type") || EscapedName(key, kTypeKey, 1) == 0;
  }

  // -- values -----------------------------------------------------------------
  od::json_type TypeOf(od::value& value) const { return Check(value.type()); }
  bool ReadBool(od::value& value, const char* at);
  std::int64_t ReadInteger(od::value& value, const char* at, std::int64_t min, std::int64_t max,
                           const char* kindName);
  float ReadFloat(od::value& value, const char* at);
  double ReadDouble(od::value& value, const char* at);
  std::string_view ReadString(od::value& value, const char* at);
  Strob::System::DateTime ReadDateTime(od::value& value, const char* at);
  void ReadBinary(od::value& value, const char* at, std::vector<unsigned char>& out);
  std::int32_t ReadEnum(od::value& value, const char* at, const Type* type);
  // Non-finite floating-point values are the strings "NaN", "Infinity" and
  // "-Infinity"; true when `text` is one of them.
  static bool NonFinite(std::string_view text, double* out) noexcept;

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
  [[gnu::noinline]] const Type* ResolveType(std::string_view name, const char* at,
                                            const Type* declared) const;
  // Reads the value of a "_type" key at `value` and resolves it.
  [[gnu::noinline]] const Type* ReadTypeKey(od::value value, const Type* declared);
  // Looks for "_type" among all keys of `object` (then rewound); sets
  // `typeKey` to the raw key it read.
  [[gnu::noinline]] const Type* ScanForType(od::object& object, const Type* declared,
                                            const char** typeKey);
  // The index of `field`'s key in `plan`, trying `cursor` first; the
  // plan's field count when it has none.
  std::size_t FindField(const Plan& plan, od::field& field, std::size_t cursor);
  [[gnu::noinline]] std::size_t SearchField(const Plan& plan, od::field& field);
  // Reads the fields of a data object into the one `holder` holds; when
  // the type was `assumed` and a later "_type" names a subtype, `holder`
  // gets an instance of it holding what was read.
  void ReadFields(od::object& object, od::object_iterator it, Ref<Any>& holder,
                  const DataObjectType* type, bool assumed, const Type* declared, const char* at,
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
  [[gnu::noinline]] bool ReadOtherKey(od::field& field, Ref<Any>& holder,
                                      const DataObjectType*& type, bool& assumed,
                                      const Type* declared, const char* typeKey,
                                      std::size_t position, std::size_t seenBase);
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
    static_assert(std::is_same_v<Name, Pyrm::TypeName> ||
                      std::is_same_v<Name, Pyrm::PropertyPath> ||
                      std::is_same_v<Name, Pyrm::MethodName> || std::is_same_v<Name, Pyrm::Uri>,
                  "a member type with no JSON reader");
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
  [[gnu::noinline]] Ref<Any> ReadMoRef(od::object& object, od::object_iterator it, const char* at,
                                       const char* typeKey);
  [[gnu::noinline]] Ref<Any> ReadBoxed(od::object& object, od::object_iterator it, const Type* type,
                                       const char* at, const char* typeKey);
  [[gnu::noinline]] Ref<Any> ReadBoxedValue(od::value& value, const char* at, const Type* type);
  Ref<Any> ReadArray(od::array& array, const char* at, const ArrayType* type);
  // Appends the items ReadArray left in the scratch stack from `base` on.
  [[gnu::noinline]] void MoveItems(Pyrm::DataArrayBase* array, std::size_t base);
  [[gnu::noinline]] void ReadPrimitiveItems(od::array& array, Any* target, const Type* itemType);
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
  // The warnings of this decode waiting for their lines and columns: the
  // offset of each and its index in `warnings_`.
  std::vector<std::pair<std::size_t, std::size_t>> pending_;
  std::size_t added_ = 0;    // warnings added by this decode
  std::size_t omitted_ = 0;  // and left out past DecodeOptions::maxWarnings
  std::size_t firstOmitted_ = 0;
  std::size_t suggested_ = 0;  // warnings that looked for a suggestion
  std::string_view prefix_;    // Job::prefix
};

// ---------------------------------------------------------------------------
// Errors

void Decoder::LineColumn(const char* at, std::size_t* line, std::size_t* column) const {
  at = text_ + Offset(at);
  std::size_t l = 1;
  const char* lineStart = text_;
  for (const char* p = text_; p < at; ++p) {
    if (*p == '\n') {
      ++l;
      lineStart = p + 1;
    }
  }
  *line = l;
  *column = static_cast<std::size_t>(at - lineStart) + 1;
}

std::string Decoder::Path() const {
  std::string path;
  for (std::size_t i = 0; i < frameCount_; ++i) {
    const PathFrame& frame = frames_[i];
    if (frame.name != nullptr) {
      path += '.';
      path.append(frame.name, frame.length);
    } else {
      path += '[';
      path += std::to_string(frame.index);
      path += ']';
    }
  }
  return path;
}

void Decoder::Fail(const char* at, std::string message) const {
  std::size_t line = 0;
  std::size_t column = 0;
  LineColumn(at, &line, &column);
  throw DecodeError(std::move(message), Path(), line, column);
}

void Decoder::Malformed(simdjson::error_code error) const {
  if (error == simdjson::MEMALLOC) throw std::bad_alloc();
  const char* at = nullptr;
  if (doc_ != nullptr) {
    const char* where = nullptr;
    if (!doc_->current_location().get(where)) at = where;
  }
  MalformedAt(at, error);
}

void Decoder::MalformedAt(const char* at, simdjson::error_code error) const {
  if (error == simdjson::MEMALLOC) throw std::bad_alloc();
  ThrowMalformed(text_, length_, options_.maxDepth, error, Offset(at), Path(), prefix_);
}

void Decoder::TooDeep(const char* at) const {
  Fail(at, "nesting deeper than the limit of " + std::to_string(options_.maxDepth) + " levels");
}

void Decoder::CheckStackLeft(const char* at) const {
  try {
    Strob::CheckStack();
  } catch (const Strob::StackExhaustedException&) {
    Fail(at, "nesting too deep for the thread's stack");
  }
}

void Decoder::WrongKind(const char* at, const char* expected, od::json_type found) const {
  // The parser types a token by its first character: "tru" is a boolean
  // to it until it is read. Say what is wrong with such a token first.
  if (found == od::json_type::boolean || found == od::json_type::null ||
      found == od::json_type::number) {
    std::string problem = detail::DescribeBadScalar(at, text_ + length_);
    if (!problem.empty()) Fail(at, std::move(problem));
  }
  Fail(at, std::string("expected ") + expected + ", found " + JsonTypeName(found));
}

Warning* Decoder::NewWarning(const char* at, Warning::Kind kind) {
  if (warnings_ == nullptr) return nullptr;
  if (options_.maxWarnings != 0 && added_ >= options_.maxWarnings) {
    if (omitted_++ == 0) firstOmitted_ = Offset(at);
    return nullptr;
  }
  // (Should either throw, the decode fails and its warnings go.)
  pending_.emplace_back(Offset(at), warnings_->size());
  Warning warning;
  warning.kind = kind;
  warning.path = Path();
  warnings_->push_back(std::move(warning));
  ++added_;
  return &warnings_->back();
}

void Decoder::FinishWarnings() {
  if (omitted_ != 0) {
    Warning last;
    last.kind = Warning::Kind::Omitted;
    last.message = std::to_string(omitted_) + (omitted_ == 1 ? " more warning" : " more warnings") +
                   " left out (at most " + std::to_string(options_.maxWarnings) + " are kept)";
    pending_.emplace_back(firstOmitted_, warnings_->size());
    warnings_->push_back(std::move(last));
  }
  // Mostly in order already; a missing field is reported at the start of
  // its object when the object ends.
  if (!std::is_sorted(pending_.begin(), pending_.end())) {
    std::sort(pending_.begin(), pending_.end());
  }
  std::size_t line = 1;
  std::size_t lineStart = 0;
  std::size_t p = 0;
  for (const auto& [offset, index] : pending_) {
    for (; p < offset; ++p) {
      if (text_[p] == '\n') {
        ++line;
        lineStart = p + 1;
      }
    }
    Warning& warning = (*warnings_)[index];
    warning.line = line;
    warning.column = offset - lineStart + 1;
  }
}

std::string_view Decoder::KeyText(od::raw_json_string key) {
  const std::string_view raw = RawKeyText(key.raw());
  if (raw.find('\\') == std::string_view::npos) return raw;
  return UnescapeKey(key, raw.size());
}

std::string_view Decoder::UnescapeKey(od::raw_json_string key, std::size_t rawLength) {
  // The unescaped text is never longer than the raw one; the parser writes
  // in blocks, up to its padding past the end.
  const std::size_t needed = rawLength + simdjson::SIMDJSON_PADDING;
  if (state_.keyTextCapacity < needed) {
    state_.keyText.reset(new std::uint8_t[needed]);
    state_.keyTextCapacity = needed;
  }
  std::uint8_t* end = state_.keyText.get();
  std::string_view text;
  if (state_.parser.unescape(key, end).get(text))
    MalformedAt(key.raw() - 1, simdjson::STRING_ERROR);
  return text;
}

std::size_t Decoder::EscapedName(od::raw_json_string key, const char* const* names,
                                 std::size_t count) {
  const std::string_view raw = RawKeyText(key.raw());
  if (raw.find('\\') == std::string_view::npos) return count;
  const std::string_view text = UnescapeKey(key, raw.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (SpellsExactly(names[i], text)) return i;
  }
  return count;
}

// The key's text stays in the key buffer while its value is skipped (Skip
// unescapes nothing there), so the path can name it.
std::string Decoder::UnknownFieldMessage(std::string_view name, const char* owner,
                                         const char* article, const Plan* plan,
                                         const char* const* names, std::size_t count) {
  std::string message = "unknown field \"";
  message.append(name).append("\" of ").append(article).append(owner);
  // Errors, and the first warnings: the cost stays bounded however many
  // unknown keys a document holds.
  if (!options_.strict && suggested_++ >= kSuggestedWarnings) return message;
  NameMatcher matcher(name, kSuggestions);
  if (plan != nullptr) {
    for (const FieldInfo* field : plan->fields) matcher.Offer(field->name);
    matcher.Offer("_type");
  }
  for (std::size_t i = 0; i < count; ++i) matcher.Offer(names[i]);
  message += Suggestion(matcher, "; ");
  return message;
}

void Decoder::UnknownField(od::raw_json_string key, const char* owner, const char* article,
                           od::value value, const Plan* plan, const char* const* names,
                           std::size_t count) {
  const char* keyAt = key.raw() - 1;
  const std::string_view name = KeyText(key);
  PushName(name.data(), name.size());
  if (options_.strict) {
    Fail(keyAt, UnknownFieldMessage(name, owner, article, plan, names, count));
  }
  if (Warning* warning = NewWarning(keyAt, Warning::Kind::UnknownField)) {
    warning->message = UnknownFieldMessage(name, owner, article, plan, names, count);
  }
  Skip(value);
  Pop();
}

// ---------------------------------------------------------------------------
// Scalars

bool Decoder::ReadBool(od::value& value, const char* at) {
  const od::json_type type = TypeOf(value);
  if (type != od::json_type::boolean) WrongKind(at, "a boolean", type);
  return Check(value.get_bool());
}

std::int64_t Decoder::ReadInteger(od::value& value, const char* at, std::int64_t min,
                                  std::int64_t max, const char* kindName) {
  const od::json_type type = TypeOf(value);
  if (type != od::json_type::number) WrongKind(at, "an integer", type);
  std::int64_t result = 0;
  const auto error = value.get_int64().get(result);
  if (error || result < min || result > max) {
    if (error) {
      std::string problem = detail::DescribeBadScalar(at, text_ + length_);
      if (!problem.empty()) Fail(at, std::move(problem));
    }
    const std::string_view text = NumberText(value.raw_json_token());
    if (error == simdjson::INCORRECT_TYPE || error == simdjson::NUMBER_OUT_OF_RANGE || !error) {
      const bool integral = text.find_first_of(".eE") == std::string_view::npos;
      if (!integral) {
        Fail(at, "expected an integer, found " + std::string(text));
      }
      Fail(at, "integer " + std::string(text) + " is out of range for " + kindName + " (" +
                   std::to_string(min) + ".." + std::to_string(max) + ")");
    }
    Malformed(error);
  }
  return result;
}

bool Decoder::NonFinite(std::string_view text, double* out) noexcept {
  if (text == "NaN") {
    *out = std::numeric_limits<double>::quiet_NaN();
  } else if (text == "Infinity") {
    *out = std::numeric_limits<double>::infinity();
  } else if (text == "-Infinity") {
    *out = -std::numeric_limits<double>::infinity();
  } else {
    return false;
  }
  return true;
}

float Decoder::ReadFloat(od::value& value, const char* at) {
  const od::json_type type = TypeOf(value);
  if (type == od::json_type::string) {
    double special = 0;
    if (!NonFinite(Check(value.get_string()), &special)) {
      Fail(at, "expected a number or \"NaN\", \"Infinity\", \"-Infinity\", found a string");
    }
    return static_cast<float>(special);
  }
  if (type != od::json_type::number) WrongKind(at, "a number", type);
  // The parser checks the number's form; the value is read from its text,
  // so that it is the float nearest to the text, not to a double.
  double ignored = 0;
  const auto error = value.get_double().get(ignored);
  const std::string_view text = NumberText(value.raw_json_token());
  if (error && error != simdjson::NUMBER_ERROR) Malformed(error);
  float result = 0;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), result);
  if (parsed.ec == std::errc::result_out_of_range) {
    Fail(at, "number " + std::string(text) + " is out of range for float");
  }
  if (error || parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
    Malformed(error ? error : simdjson::NUMBER_ERROR);
  }
  return result;
}

double Decoder::ReadDouble(od::value& value, const char* at) {
  const od::json_type type = TypeOf(value);
  if (type == od::json_type::string) {
    double special = 0;
    if (!NonFinite(Check(value.get_string()), &special)) {
      Fail(at, "expected a number or \"NaN\", \"Infinity\", \"-Infinity\", found a string");
    }
    return special;
  }
  if (type != od::json_type::number) WrongKind(at, "a number", type);
  // The parser's conversion is correctly rounded, as from_chars is.
  double result = 0;
  const auto error = value.get_double().get(result);
  if (error) {
    const std::string_view text = NumberText(value.raw_json_token());
    double check = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), check);
    if (parsed.ec == std::errc::result_out_of_range) {
      Fail(at, "number " + std::string(text) + " is out of range for double");
    }
    Malformed(error);
  }
  return result;
}

std::string_view Decoder::ReadString(od::value& value, const char* at) {
  const od::json_type type = TypeOf(value);
  if (type != od::json_type::string) WrongKind(at, "a string", type);
  return Check(value.get_string());
}

Strob::System::DateTime Decoder::ReadDateTime(od::value& value, const char* at) {
  const std::string_view text = ReadString(value, at);
  try {
    return Strob::System::DateTime::Parse(text);
  } catch (const Strob::Exception& e) {
    Fail(at, std::string("invalid date-time: ") + e.GetMessage());
  }
}

void Decoder::ReadBinary(od::value& value, const char* at, std::vector<unsigned char>& out) {
  const std::string_view text = ReadString(value, at);
  std::size_t where = 0;
  if (const char* problem = detail::DecodeBase64(text, out, &where)) {
    Fail(at,
         std::string("invalid base64: ") + problem + " at character " + std::to_string(where + 1));
  }
}

std::int32_t Decoder::ReadEnum(od::value& value, const char* at, const Type* type) {
  const std::string_view text = ReadString(value, at);
  if (type == nullptr || type->GetKind() != TypeKind::Enumeration) {
    Fail(at, "the field names no enumeration type");
  }
  const auto* enumeration = static_cast<const Pyrm::EnumType*>(type);
  for (std::size_t i = 0, n = enumeration->GetValueCount(); i < n; ++i) {
    const char* name = enumeration->GetValue(i);
    if (SpellsExactly(name, text)) {
      return static_cast<std::int32_t>(i);
    }
  }
  NameMatcher matcher(text, kSuggestions);
  for (std::size_t i = 0, n = enumeration->GetValueCount(); i < n; ++i) {
    matcher.Offer(enumeration->GetValue(i));
  }
  Fail(at, "invalid value \"" + std::string(text) + "\" of enumeration " + type->GetName() +
               Suggestion(matcher, "; "));
}

// ---------------------------------------------------------------------------
// Objects

const Type* Decoder::ResolveType(std::string_view name, const char* at,
                                 const Type* declared) const {
  const Type* type = nullptr;
  const auto known = state_.named.find(name);
  if (known != state_.named.end()) {
    type = known->second;
  } else if (name.find('\0') == std::string_view::npos) {
    // The registry looks names up as C strings.
    std::string cname(name);
    type = Pyrm::TypeRegistry::Find(cname.c_str());
    if (type != nullptr) state_.named.emplace(std::string_view(type->GetName()), type);
  }
  if (type == nullptr) UnknownType(name, at, declared);
  bool fits = false;
  switch (type->GetKind()) {
    case TypeKind::DataObject:
      fits = declared == nullptr || declared->GetKind() == TypeKind::AnyValue ||
             (declared->GetKind() == TypeKind::DataObject &&
              static_cast<const DataObjectType*>(type)->IsSubtypeOf(declared));
      break;
    case TypeKind::Primitive:
    case TypeKind::Array:
      fits = declared == nullptr || declared == type || declared->GetKind() == TypeKind::AnyValue;
      break;
    case TypeKind::Enumeration:
    case TypeKind::ManagedObject:
    case TypeKind::AnyValue:
      Fail(at, std::string("type ") + type->GetName() + " has no JSON object form");
  }
  if (!fits) {
    Fail(at, std::string("type ") + type->GetName() + " does not fit the declared type " +
                 declared->GetName());
  }
  return type;
}

void Decoder::UnknownType(std::string_view name, const char* at, const Type* declared) const {
  // The names are offered in order, so that a suggestion does not depend on
  // the registry's.
  struct Fitting {
    const Type* declared;
    std::vector<const char*> names;
  } fitting{declared, {}};
  Pyrm::TypeRegistry::ForEach(
      [](Type* type, void* context) {
        auto& f = *static_cast<Fitting*>(context);
        const bool open = f.declared == nullptr || f.declared->GetKind() == TypeKind::AnyValue;
        switch (type->GetKind()) {
          case TypeKind::DataObject:
            if (open || (f.declared->GetKind() == TypeKind::DataObject &&
                         static_cast<const DataObjectType*>(type)->IsSubtypeOf(f.declared))) {
              f.names.push_back(type->GetName());
            }
            break;
          case TypeKind::Primitive:
          case TypeKind::Array:
            if (open || f.declared == type) f.names.push_back(type->GetName());
            break;
          default:
            break;
        }
      },
      &fitting);
  std::sort(fitting.names.begin(), fitting.names.end(),
            [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
  // A C++ name ("Kel::Vm::ConfigSpec") is compared in the schema's form
  // (case is ignored).
  std::string wanted;
  wanted.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    const bool scope = name[i] == ':' && i + 1 < name.size() && name[i + 1] == ':';
    wanted += scope ? '.' : name[i];
    i += scope;
  }
  NameMatcher matcher(wanted, kSuggestions);
  for (const char* candidate : fitting.names) matcher.Offer(candidate);
  Fail(at, "unknown type \"" + std::string(name) + "\"" + Suggestion(matcher, "; "));
}

bool Decoder::NamesType(od::value& value, const char* at, const Type* type) {
  const std::string_view name = ReadString(value, at);
  const char* expected = type->GetName();
  return SpellsExactly(expected, name);
}

const Type* Decoder::ReadTypeKey(od::value value, const Type* declared) {
  const char* at = value.raw_json_token().data();
  PushName("_type", 5);
  const Type* type = ResolveType(ReadString(value, at), at, declared);
  Pop();
  return type;
}

const Type* Decoder::ScanForType(od::object& object, const Type* declared, const char** typeKey) {
  const Type* found = nullptr;
  od::object_iterator it = Check(object.begin());
  const od::object_iterator end = Check(object.end());
  for (; it != end; ++it) {
    od::field field = Check(*it);
    if (IsTypeKey(field.key())) {
      *typeKey = field.key().raw();
      found = ReadTypeKey(field.value(), declared);
      break;
    }
  }
  Check(object.reset());
  return found;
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

// Every value is read (and every string unescaped) once: the parser's
// string buffer holds each string of the text once. Keys are compared in
// their raw form, which reads nothing; a key with escapes that matches
// nothing so is compared unescaped, in a buffer of its own (KeyText).
Ref<Any> Decoder::ReadObject(od::object& object, const char* at, const Type* declared) {
  Enter(at);
  Ref<Any> result;
  ObjectStart start;
  od::object_iterator it = StartObject(object, at, declared, result, start);
  if (start.type == &Pyrm::Builtin::kMoRef) {
    result = ReadMoRef(object, it, at, start.typeKey);
  } else if (start.type->GetKind() == TypeKind::DataObject) {
    ReadFields(object, it, result, static_cast<const DataObjectType*>(start.type), start.assumed,
               declared, at, start.typeKey);
  } else {
    result = ReadBoxed(object, it, start.type, at, start.typeKey);
  }
  Leave();
  return result;
}

od::object_iterator Decoder::StartObject(od::object& object, const char* at, const Type* declared,
                                         Ref<Any>& result, ObjectStart& start) {
  const Type* type = nullptr;
  od::object_iterator it = Check(object.begin());
  const od::object_iterator end = Check(object.end());
  if (it != end) {
    od::field first = Check(*it);
    if (IsTypeKey(first.key())) {
      type = ReadTypeKey(first.value(), declared);
      ++it;
    } else {
      // Only its key was looked at: the readers start from this field.
      Check(object.reset());
      it = Check(object.begin());
    }
  }
  if (type == nullptr && declared != nullptr && declared->GetKind() == TypeKind::DataObject &&
      declared != &Pyrm::Builtin::kMoRef) {
    // Most objects hold their declared type: read them as that, unless it
    // is abstract; a later "_type" naming a subtype moves what was read.
    result.reset(static_cast<const DataObjectType*>(declared)->CreateInstance());
    if (result) {
      start.type = declared;
      start.assumed = true;
      return it;
    }
  }
  if (type == nullptr) {
    type = ScanForType(object, declared, &start.typeKey);
    if (type == nullptr) {
      if (declared == nullptr || declared->GetKind() != TypeKind::DataObject) {
        FailWith(at, declared == nullptr ? "the root object names no type (\"_type\")"
                                         : "the object names no type (\"_type\")");
      }
      type = declared;
    }
    it = Check(object.begin());
  }
  start.type = type;
  if (type->GetKind() == TypeKind::DataObject && type != &Pyrm::Builtin::kMoRef) {
    result.reset(static_cast<const DataObjectType*>(type)->CreateInstance());
    if (!result) {
      FailWith(at, "type ", type->GetName(),
               " cannot be instantiated: name a derived type with \"_type\"");
    }
  }
  return it;
}

namespace {

// Stores `held` (one reference, taken over) in the reference or array
// member of `field` in `target`, a new object no other thread sees. The
// value fits the field: the checked setters' type test and fences are not
// needed.
void Store(const FieldInfo& field, DataObject* target, Any* held) noexcept {
  Any*& slot = field.Value<Any*>(target);
  Any* old = slot;
  slot = held;
  if (old != nullptr) old->DecRef();
}

}  // namespace

std::size_t Decoder::FindField(const Plan& plan, od::field& field, std::size_t cursor) {
  if (cursor < plan.fields.size() && field.key().unsafe_is_equal(plan.fields[cursor]->name)) {
    return cursor;
  }
  return SearchField(plan, field);
}

std::size_t Decoder::SearchField(const Plan& plan, od::field& field) {
  const std::size_t count = plan.fields.size();
  const od::raw_json_string key = field.key();
  for (std::size_t i = 0; i < count; ++i) {
    if (key.unsafe_is_equal(plan.fields[i]->name)) return i;
  }
  const std::string_view raw = RawKeyText(key.raw());
  if (raw.find('\\') != std::string_view::npos) {
    // An escaped key: compare its unescaped text.
    const std::string_view unescaped = UnescapeKey(key, raw.size());
    for (std::size_t i = 0; i < count; ++i) {
      if (SpellsExactly(plan.fields[i]->name, unescaped)) return i;
    }
  }
  return count;
}

void Decoder::ReadFields(od::object& object, od::object_iterator it, Ref<Any>& holder,
                         const DataObjectType* type, bool assumed, const Type* declared,
                         const char* at, const char* typeKey) {
  auto* target = static_cast<DataObject*>(holder.get());
  const Plan* plan = &PlanOf(state_, type);
  // Which fields were given (for duplicates and missing required ones): a
  // slice of the thread's stack of bits, above those of the enclosing
  // objects.
  const std::size_t seenBase = state_.seen.size();
  GrowSeen(seenBase + (plan->fields.size() + 63) / 64);
  // Keys unknown to an assumed type, kept for when a later "_type" names a
  // subtype that has them (their values are read then, in a second pass
  // over the object's keys; a lenient decode checks them as it skips them
  // in the first).
  const std::size_t deferredBase = state_.deferred.size();
  bool moved = false;      // into a subtype named by a later "_type"
  std::size_t cursor = 0;  // the field expected next, in declaration order
  std::size_t position = 0;
  const od::object_iterator end = Check(object.end());
  for (; it != end; ++it, ++position) {
    od::field field = Check(*it);
    const std::size_t index = FindField(*plan, field, cursor);
    if (index < plan->fields.size()) {
      cursor = index + 1;
      ReadKnown(field, *plan, index, target, seenBase);
      continue;
    }
    if (ReadOtherKey(field, holder, type, assumed, declared, typeKey, position, seenBase)) {
      // "_type" named a subtype: `holder` holds an instance of it.
      target = static_cast<DataObject*>(holder.get());
      plan = &PlanOf(state_, type);
      moved = true;
    }
  }
  if (state_.deferred.size() > deferredBase) {
    if (moved) {
      ReadDeferred(object, *plan, target, seenBase, deferredBase);
    } else {
      UnknownDeferred(*plan, deferredBase);
    }
  }
  if (options_.strict || options_.allowMissingRequired) CheckRequired(*plan, seenBase, at);
  state_.seen.resize(seenBase);
}

bool Decoder::ReadOtherKey(od::field& field, Ref<Any>& holder, const DataObjectType*& type,
                           bool& assumed, const Type* declared, const char* typeKey,
                           std::size_t position, std::size_t seenBase) {
  if (IsTypeKey(field.key())) {
    if (field.key().raw() == typeKey) return false;  // read already
    const DataObjectType* named = ReadLateType(field, holder, type, assumed, declared);
    assumed = false;
    if (named == type) return false;
    type = named;
    state_.seen.resize(seenBase + (PlanOf(state_, named).fields.size() + 63) / 64);
    return true;
  }
  if (assumed) {
    state_.deferred.push_back({position, field.key().raw()});
    if (!options_.strict) {
      const std::string_view name = KeyText(field.key());
      PushName(name.data(), name.size());
      Skip(field.value());
      Pop();
    }
  } else {
    UnknownField(field.key(), type->GetName(), "", field.value(), &PlanOf(state_, type));
  }
  return false;
}

void Decoder::ReadDeferred(od::object& object, const Plan& plan, DataObject* target,
                           std::size_t seenBase, std::size_t deferredBase) {
  Check(object.reset());
  od::object_iterator it = Check(object.begin());
  const od::object_iterator end = Check(object.end());
  std::size_t next = deferredBase;
  // Every key is read; the values read in the first pass are skipped. The
  // object is read to its end, past the last deferred key, as a caller
  // reading on after it expects.
  for (std::size_t position = 0; it != end; ++it, ++position) {
    od::field field = Check(*it);
    if (next == state_.deferred.size() || position != state_.deferred[next].position) continue;
    ++next;
    const std::size_t index = FindField(plan, field, plan.fields.size());
    if (index < plan.fields.size()) {
      ReadKnown(field, plan, index, target, seenBase);
    } else {
      UnknownField(field.key(), plan.type->GetName(), "", field.value(), &plan);
    }
  }
  state_.deferred.resize(deferredBase);
}

void Decoder::UnknownDeferred(const Plan& plan, std::size_t deferredBase) {
  const char* owner = plan.type->GetName();
  for (std::size_t i = deferredBase; i < state_.deferred.size(); ++i) {
    const od::raw_json_string key(reinterpret_cast<const std::uint8_t*>(state_.deferred[i].key));
    const char* keyAt = key.raw() - 1;
    const std::string_view name = KeyText(key);
    PushName(name.data(), name.size());
    if (options_.strict) Fail(keyAt, UnknownFieldMessage(name, owner, "", &plan, nullptr, 0));
    if (Warning* warning = NewWarning(keyAt, Warning::Kind::UnknownField)) {
      warning->message = UnknownFieldMessage(name, owner, "", &plan, nullptr, 0);
    }
    Pop();
  }
  state_.deferred.resize(deferredBase);
}

void Decoder::ReadKnown(od::field& field, const Plan& plan, std::size_t index, DataObject* target,
                        std::size_t seenBase) {
  const FieldInfo& info = *plan.fields[index];
  const std::uint64_t bit = std::uint64_t{1} << (index % 64);
  const std::size_t word = seenBase + index / 64;
  PushName(info.name, plan.nameLengths[index]);
  if (state_.seen[word] & bit) {
    FailWith(field.key().raw() - 1, "duplicate field \"", info.name, "\"");
  }
  od::value value = field.value();
  const char* valueAt = value.raw_json_token().data();
  const od::json_type json = TypeOf(value);
  if (json == od::json_type::null) {
    if (!Check(value.is_null())) Malformed(simdjson::N_ATOM_ERROR);
    // Unset, yet given: a second key is a duplicate, while a required value
    // field counts as missing.
    state_.seen[word] |= bit;
    if (IsRequiredValueKind(info.kind) && (options_.strict || options_.allowMissingRequired)) {
      state_.nulls.push_back(word * 64 + index % 64);
    }
  } else {
    ReadField(value, json, valueAt, info, target);
    // Read after the field: reading it may have grown the stack of bits.
    state_.seen[word] |= bit;
  }
  Pop();
}

const DataObjectType* Decoder::ReadLateType(od::field& field, Ref<Any>& holder,
                                            const DataObjectType* type, bool assumed,
                                            const Type* declared) {
  od::value value = field.value();
  const char* typeAt = value.raw_json_token().data();
  PushName("_type", 5);
  const std::string_view name = ReadString(value, typeAt);
  const char* current = type->GetName();
  if (SpellsExactly(current, name)) {
    Pop();
    return type;
  }
  if (!assumed) Fail(typeAt, "a second \"_type\" names another type");
  const Type* named = ResolveType(name, typeAt, declared);
  // A subtype of the declared data type: move what was read into it.
  const auto* subtype = static_cast<const DataObjectType*>(named);
  DataObject* moved = subtype->CreateInstance();
  if (moved == nullptr) {
    Fail(typeAt, std::string("type ") + named->GetName() + " cannot be instantiated");
  }
  Ref<Any> hold(moved);
  auto* target = static_cast<DataObject*>(holder.get());
  for (const FieldInfo* info : PlanOf(state_, type).fields) Pyrm::MoveMember(*info, target, moved);
  holder = std::move(hold);
  Pop();
  return subtype;
}

void Decoder::MissingRequired(const Plan& plan, std::size_t seenBase, const char* at) {
  std::size_t first = plan.fields.size();
  std::size_t missing = 0;
  std::string names;
  for (std::size_t i = 0, n = plan.fields.size(); i < n; ++i) {
    if ((state_.seen[seenBase + i / 64] & (std::uint64_t{1} << (i % 64))) != 0) continue;
    if (!IsRequiredValueKind(plan.fields[i]->kind)) continue;
    if (missing == 0) first = i;
    if (missing < kNamedMissing) {
      if (missing != 0) names += ", ";
      names += '"';
      names += plan.fields[i]->name;
      names += '"';
    }
    ++missing;
  }
  if (missing > kNamedMissing) {
    names += " and " + std::to_string(missing - kNamedMissing) + " more";
  } else if (missing > 1) {
    // "a", "b", "c" -> "a", "b" and "c"
    const std::size_t last = names.rfind(", ");
    names.replace(last, 2, " and ");
  }
  // The error's path names the first missing field, as a warning's does.
  PushName(plan.fields[first]->name, plan.nameLengths[first]);
  Fail(at, std::string(missing == 1 ? "missing required field " : "missing required fields ") +
               names + " of " + plan.type->GetName());
}

void Decoder::CheckRequired(const Plan& plan, std::size_t seenBase, const char* at) {
  // The object is complete: its bits now say which fields hold a value.
  // The nulls above its slice of bits are its own (those of the objects
  // it holds went as they ended).
  while (!state_.nulls.empty() && state_.nulls.back() >= seenBase * 64) {
    const std::size_t place = state_.nulls.back();
    state_.seen[place / 64] &= ~(std::uint64_t{1} << (place % 64));
    state_.nulls.pop_back();
  }
  if (!options_.allowMissingRequired) {
    for (std::size_t i = 0, n = plan.fields.size(); i < n; ++i) {
      if ((state_.seen[seenBase + i / 64] & (std::uint64_t{1} << (i % 64))) != 0) continue;
      if (IsRequiredValueKind(plan.fields[i]->kind)) MissingRequired(plan, seenBase, at);
    }
    return;
  }
  for (std::size_t i = 0, n = plan.fields.size(); i < n; ++i) {
    if ((state_.seen[seenBase + i / 64] & (std::uint64_t{1} << (i % 64))) != 0) continue;
    const FieldInfo& field = *plan.fields[i];
    const bool value = IsRequiredValueKind(field.kind);
    // A template: every required field the partial flag will still
    // compare, a reference or an array left null included.
    const bool reference = Pyrm::IsReferenceKind(field.kind) || Pyrm::IsArrayKind(field.kind);
    if (!value && !(reference && (field.flags & Pyrm::kFlagOptional) == 0)) continue;
    PushName(field.name, plan.nameLengths[i]);
    if (Warning* warning = NewWarning(at, Warning::Kind::MissingRequired)) {
      warning->message.append("missing required field \"").append(field.name).append("\" of ");
      warning->message.append(plan.type->GetName());
      warning->message.append(value ? " (keeps its default)" : " (left null)");
    }
    Pop();
  }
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
  if (field.kind == FieldKind::MoRef || declared == nullptr) {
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

void Decoder::ReadValueField(od::value& value, const char* at, const FieldInfo& field,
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

Ref<Any> Decoder::ReadMoRef(od::object& object, od::object_iterator it, const char* at,
                            const char* typeKey) {
  auto result = Strob::MakeRef<Pyrm::MoRef>();
  bool haveType = false;
  bool haveValue = false;
  const od::object_iterator end = Check(object.end());
  for (; it != end; ++it) {
    od::field field = Check(*it);
    const od::raw_json_string key = field.key();
    const char* keyAt = key.raw() - 1;
    od::value value = field.value();
    const char* valueAt = value.raw_json_token().data();
    // "type", "value", "_type", or the index of none of them.
    std::size_t which = 3;
    if (key.unsafe_is_equal("type")) {
      which = 0;
    } else if (key.unsafe_is_equal("value")) {
      which = 1;
    } else if (key.unsafe_is_equal("_type")) {
      which = 2;
    } else {
      static const char* const kKeys[] = {"type", "value", "_type"};
      which = EscapedName(key, kKeys, 3);
    }
    if (which < 2) {
      const bool isType = which == 0;
      bool& have = isType ? haveType : haveValue;
      PushName(isType ? "type" : "value", isType ? 4 : 5);
      if (have) Fail(keyAt, std::string("duplicate field \"") + (isType ? "type" : "value") + "\"");
      const std::string_view text = ReadString(value, valueAt);
      if (isType) {
        result->SetTypeName(std::string(text));
      } else {
        result->SetId(std::string(text));
      }
      have = true;
      Pop();
    } else if (which == 2) {
      if (key.raw() == typeKey) continue;
      if (!NamesType(value, valueAt, &Pyrm::Builtin::kMoRef)) {
        Fail(valueAt, "a second \"_type\" names another type");
      }
    } else {
      static const char* const kNames[] = {"type", "value", "_type"};
      UnknownField(key, Pyrm::Builtin::kMoRef.GetName(), "", value, nullptr, kNames, 3);
    }
  }
  if (options_.strict && (!haveType || !haveValue)) {
    PushName(haveType ? "value" : "type", haveType ? 5 : 4);
    Fail(at, haveType || haveValue
                 ? std::string("missing required field \"") + (haveType ? "value" : "type") +
                       "\" of pyrm.MoRef"
                 : std::string("missing required fields \"type\" and \"value\" of pyrm.MoRef"));
  }
  return result;
}

Ref<Any> Decoder::ReadBoxed(od::object& object, od::object_iterator it, const Type* type,
                            const char* at, const char* typeKey) {
  static const char* const kKeys[] = {"_value", "_type"};
  Ref<Any> result;
  const od::object_iterator end = Check(object.end());
  for (; it != end; ++it) {
    od::field field = Check(*it);
    const od::raw_json_string key = field.key();
    const char* keyAt = key.raw() - 1;
    od::value value = field.value();
    const char* valueAt = value.raw_json_token().data();
    const std::size_t which = key.unsafe_is_equal("_value")  ? 0
                              : key.unsafe_is_equal("_type") ? 1
                                                             : EscapedName(key, kKeys, 2);
    if (which == 0) {
      if (result) FailWith(keyAt, "duplicate field \"_value\"");
      result = ReadBoxedValue(value, valueAt, type);
    } else if (which == 1) {
      if (key.raw() == typeKey) continue;
      if (!NamesType(value, valueAt, type)) {
        FailWith(valueAt, "a second \"_type\" names another type");
      }
    } else {
      UnknownField(key, type->GetName(), "a boxed ", value, nullptr, kKeys, 2);
    }
  }
  if (!result) FailWith(at, "missing \"_value\" of a boxed ", type->GetName());
  return result;
}

Ref<Any> Decoder::ReadBoxedValue(od::value& value, const char* at, const Type* type) {
  using namespace Pyrm::Builtin;
  if (type->GetKind() == TypeKind::Array) {
    const od::json_type json = TypeOf(value);
    if (json == od::json_type::null) {
      Fail(at, std::string("expected an array, found null (a boxed ") + type->GetName() +
                   " holds an array)");
    }
    if (json != od::json_type::array) WrongKind(at, "an array", json);
    od::array array = Check(value.get_array());
    return ReadArray(array, at, static_cast<const ArrayType*>(type));
  }
  if (TypeOf(value) == od::json_type::null) {
    Fail(at, std::string("expected a value, found null (a boxed ") + type->GetName() +
                 " holds a value)");
  }
  if (type == &kBool) return Strob::MakeRef<Pyrm::Boxed<bool>>(ReadBool(value, at));
  if (type == &kByte) {
    return Strob::MakeRef<Pyrm::Boxed<signed char>>(
        static_cast<signed char>(ReadInteger(value, at, -128, 127, "byte")));
  }
  if (type == &kShort) {
    return Strob::MakeRef<Pyrm::Boxed<short>>(
        static_cast<short>(ReadInteger(value, at, -32768, 32767, "short")));
  }
  if (type == &kInt) {
    return Strob::MakeRef<Pyrm::Boxed<int>>(static_cast<int>(ReadInteger(
        value, at, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), "int")));
  }
  if (type == &kLong) {
    return Strob::MakeRef<Pyrm::Boxed<long>>(ReadInteger(
        value, at, std::numeric_limits<long>::min(), std::numeric_limits<long>::max(), "long"));
  }
  if (type == &kFloat) return Strob::MakeRef<Pyrm::Boxed<float>>(ReadFloat(value, at));
  if (type == &kDouble) return Strob::MakeRef<Pyrm::Boxed<double>>(ReadDouble(value, at));
  if (type == &kString) {
    return Strob::MakeRef<Pyrm::Boxed<std::string>>(std::string(ReadString(value, at)));
  }
  if (type == &kDateTime) {
    return Strob::MakeRef<Pyrm::Boxed<Strob::System::DateTime>>(ReadDateTime(value, at));
  }
  if (type == &kBinary) {
    auto boxed = Strob::MakeRef<Pyrm::Boxed<std::vector<unsigned char>>>();
    ReadBinary(value, at, boxed->value);
    return boxed;
  }
  if (type == &kTypeName) {
    return Strob::MakeRef<Pyrm::Boxed<Pyrm::TypeName>>(
        Pyrm::TypeName(std::string(ReadString(value, at))));
  }
  if (type == &kPropertyPath) {
    return Strob::MakeRef<Pyrm::Boxed<Pyrm::PropertyPath>>(
        Pyrm::PropertyPath(std::string(ReadString(value, at))));
  }
  if (type == &kMethodName) {
    return Strob::MakeRef<Pyrm::Boxed<Pyrm::MethodName>>(
        Pyrm::MethodName(std::string(ReadString(value, at))));
  }
  if (type == &kUri) {
    return Strob::MakeRef<Pyrm::Boxed<Pyrm::Uri>>(Pyrm::Uri(std::string(ReadString(value, at))));
  }
  Fail(at, std::string("type ") + type->GetName() + " has no boxed form");
}

Ref<Any> Decoder::ReadArray(od::array& array, const char* at, const ArrayType* type) {
  Enter(at);
  Ref<Any> result(type->CreateInstance());
  if (!result) FailWith(at, "array type ", type->GetName(), " has no instantiation");
  const Type* itemType = type->GetItemType();
  const TypeKind itemKind = itemType->GetKind();
  if (itemKind == TypeKind::Primitive || itemKind == TypeKind::Enumeration) {
    ReadPrimitiveItems(array, result.get(), itemType);
  } else {
    auto* items = static_cast<Pyrm::DataArrayBase*>(result.get());
    // The items wait in the thread's scratch stack (above those of the
    // enclosing arrays), so that the array is sized once.
    const std::size_t base = state_.items.size();
    std::size_t index = 0;
    od::array_iterator it = Check(array.begin());
    const od::array_iterator end = Check(array.end());
    for (; it != end; ++it, ++index) {
      od::value value = Check(*it);
      PushIndex(index);
      Ref<Any> item = ReadHeld(value, itemType);
      if (item && !items->HasItemType(item.get())) {
        FailWith(value.raw_json_token().data(), "item does not fit an array of ",
                 itemType->GetName());
      }
      state_.items.push_back(nullptr);
      state_.items.back() = item.release();
      Pop();
    }
    MoveItems(items, base);
  }
  Leave();
  return result;
}

void Decoder::MoveItems(Pyrm::DataArrayBase* array, std::size_t base) {
  array->Reserve(state_.items.size() - base);
  for (std::size_t i = base; i < state_.items.size(); ++i) {
    Any* item = state_.items[i];
    array->AppendAny(item);  // fits (checked as read), and room is reserved
    if (item != nullptr) item->DecRef();
    state_.items[i] = nullptr;
  }
  state_.items.resize(base);
}

template <class Each>
void Decoder::WithItemReader(const Type* itemType, Each&& each) {
  using namespace Pyrm::Builtin;
  if (itemType->GetKind() == TypeKind::Enumeration) {
    each([&](od::value& v, const char* at) -> std::int32_t { return ReadEnum(v, at, itemType); });
  } else if (itemType == &kInt) {
    each([&](od::value& v, const char* at) -> int {
      return static_cast<int>(ReadInteger(v, at, std::numeric_limits<int>::min(),
                                          std::numeric_limits<int>::max(), "int"));
    });
  } else if (itemType == &kLong) {
    each([&](od::value& v, const char* at) -> long {
      return ReadInteger(v, at, std::numeric_limits<long>::min(), std::numeric_limits<long>::max(),
                         "long");
    });
  } else if (itemType == &kShort) {
    each([&](od::value& v, const char* at) -> short {
      return static_cast<short>(ReadInteger(v, at, -32768, 32767, "short"));
    });
  } else if (itemType == &kByte) {
    each([&](od::value& v, const char* at) -> signed char {
      return static_cast<signed char>(ReadInteger(v, at, -128, 127, "byte"));
    });
  } else if (itemType == &kDouble) {
    each([&](od::value& v, const char* at) -> double { return ReadDouble(v, at); });
  } else if (itemType == &kString) {
    each([&](od::value& v, const char* at) -> std::string {
      return std::string(ReadString(v, at));
    });
  } else if (itemType == &kTypeName) {
    each([&](od::value& v, const char* at) -> Pyrm::TypeName {
      return Pyrm::TypeName(std::string(ReadString(v, at)));
    });
  } else if (itemType == &kPropertyPath) {
    each([&](od::value& v, const char* at) -> Pyrm::PropertyPath {
      return Pyrm::PropertyPath(std::string(ReadString(v, at)));
    });
  } else if (itemType == &kUri) {
    each([&](od::value& v, const char* at) -> Pyrm::Uri {
      return Pyrm::Uri(std::string(ReadString(v, at)));
    });
  } else {
    Fail(nullptr, std::string("arrays of ") + itemType->GetName() + " cannot be read");
  }
}

void Decoder::ReadPrimitiveItems(od::array& array, Any* target, const Type* itemType) {
  WithItemReader(itemType, [&](auto read) {
    // The elements' C++ type is what `read` returns.
    using P = decltype(read(std::declval<od::value&>(), nullptr));
    auto& elements = static_cast<Pyrm::Array<P>*>(target)->GetElements();
    elements.reserve(Check(array.count_elements()));  // a scan of this array's own tokens
    od::array_iterator it = Check(array.begin());
    const od::array_iterator end = Check(array.end());
    std::size_t index = 0;
    for (; it != end; ++it, ++index) {
      od::value value = Check(*it);
      const char* at = value.raw_json_token().data();
      PushIndex(index);
      if (TypeOf(value) == od::json_type::null) {
        Fail(at, std::string("expected a value, found null (an array of ") + itemType->GetName() +
                     " has no empty slots)");
      }
      elements.push_back(read(value, at));
      Pop();
    }
  });
}

void Decoder::Skip(od::value& value) {
  const char* at = value.raw_json_token().data();
  const od::json_type type = TypeOf(value);
  if (type == od::json_type::object) {
    Enter(at);
    od::object object = Check(value.get_object());
    od::object_iterator it = Check(object.begin());
    const od::object_iterator end = Check(object.end());
    for (; it != end; ++it) {
      od::field field = Check(*it);
      CheckEscapes(field.key());
      Skip(field.value());
    }
    Leave();
  } else if (type == od::json_type::array) {
    Enter(at);
    od::array array = Check(value.get_array());
    od::array_iterator it = Check(array.begin());
    const od::array_iterator end = Check(array.end());
    for (; it != end; ++it) {
      od::value item = Check(*it);
      Skip(item);
    }
    Leave();
  } else {
    SkipScalar(value, type);
  }
}

void Decoder::CheckEscapes(od::raw_json_string text) {
  const std::string_view raw = RawKeyText(text.raw());
  if (raw.find('\\') == std::string_view::npos) return;
  const std::size_t needed = raw.size() + simdjson::SIMDJSON_PADDING;
  if (state_.skipTextCapacity < needed) {
    state_.skipText.reset(new std::uint8_t[needed]);
    state_.skipTextCapacity = needed;
  }
  std::uint8_t* end = state_.skipText.get();
  std::string_view ignored;
  if (state_.parser.unescape(text, end).get(ignored)) {
    MalformedAt(text.raw() - 1, simdjson::STRING_ERROR);
  }
}

void Decoder::SkipScalar(od::value& value, od::json_type type) {
  switch (type) {
    case od::json_type::number:
      Check(value.get_number());
      return;
    case od::json_type::string:
      CheckEscapes(Check(value.get_raw_json_string()));
      return;
    case od::json_type::boolean:
      Check(value.get_bool());
      return;
    case od::json_type::null:
      if (!Check(value.is_null())) Malformed(simdjson::N_ATOM_ERROR);
      return;
    default:
      return;
  }
}

Ref<Any> Decoder::Run(od::document& doc, const Type* declared) {
  doc_ = &doc;
  const od::json_type type = Check(doc.type());
  const char* at = Check(doc.current_location());
  Ref<Any> result;
  if (type == od::json_type::null) {
    // Read by hand: the parser's own check of a root null refuses
    // whitespace after it.
    const char* p = at + 4;
    const char* end = text_ + length_;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
    if (end - at < 4 || std::memcmp(at, "null", 4) != 0 || p != end) {
      MalformedAt(at, simdjson::N_ATOM_ERROR);
    }
    if (!options_.allowNull) {
      Fail(at, declared != nullptr && declared->GetKind() == TypeKind::Array
                   ? "expected an array, found null"
                   : "expected an object, found null");
    }
    return result;
  } else if (type == od::json_type::object) {
    od::object object;
    if (const auto error = doc.get_object().get(object)) {
      // INCOMPLETE_ARRAY_OR_OBJECT: the last token does not close the
      // root, an unclosed object or something after it.
      MalformedAt(text_ + length_, error);
    }
    result = ReadObject(object, at, declared);
  } else if (type == od::json_type::array && declared != nullptr &&
             declared->GetKind() == TypeKind::Array) {
    od::array array = Check(doc.get_array());
    result = ReadArray(array, at, static_cast<const ArrayType*>(declared));
  } else {
    WrongKind(at, "an object", type);
  }
  const char* rest = nullptr;
  if (!doc.current_location().get(rest)) MalformedAt(rest, simdjson::TAPE_ERROR);
  if (added_ != 0 || omitted_ != 0) FinishWarnings();
  return result;
}

Ref<Any> Decoder::RunOne(od::document& doc, const Job& job) {
  doc_ = &doc;
  // The brackets around the text are the decoder's: what they hold is
  // checked to be one value (the scanner, given the text alone, describes
  // anything else).
  od::array wrapper = Check(doc.get_array());
  od::array_iterator it = Check(wrapper.begin());
  const od::array_iterator end = Check(wrapper.end());
  if (it == end) MalformedAt(text_, simdjson::EMPTY);
  od::value value = Check(*it);
  const char* at = value.raw_json_token().data();
  Ref<Any> result;
  switch (job.kind) {
    case Job::Kind::Field:
      result.reset(job.owner->CreateInstance());
      if (!result) {
        FailWith(at, "type ", job.owner->GetName(), " cannot be instantiated");
      }
      ReadOneField(value, at, *job.field, static_cast<DataObject*>(result.get()));
      break;
    case Job::Kind::Value:
      result = ReadOneValue(value, at, job.type);
      break;
    default:
      result = ReadOneItem(value, at, static_cast<const ArrayType*>(job.type));
      break;
  }
  ++it;
  if (it != end) MalformedAt(text_ + length_, simdjson::TAPE_ERROR);
  const char* rest = nullptr;
  if (!doc.current_location().get(rest)) MalformedAt(rest, simdjson::TAPE_ERROR);
  if (added_ != 0 || omitted_ != 0) FinishWarnings();
  return result;
}

void Decoder::ReadOneField(od::value& value, const char* at, const FieldInfo& field,
                           DataObject* target) {
  PushName(field.name, std::strlen(field.name));
  const od::json_type json = TypeOf(value);
  if (json != od::json_type::null) {
    ReadField(value, json, at, field, target);
  } else {
    if (!Check(value.is_null())) Malformed(simdjson::N_ATOM_ERROR);
    // As in a document: a required value field given as null is missing,
    // and keeps its default where that is allowed.
    if (IsRequiredValueKind(field.kind)) {
      const char* owner = static_cast<const DataObject*>(target)->_GetDataType()->GetName();
      if (options_.allowMissingRequired) {
        if (Warning* warning = NewWarning(at, Warning::Kind::MissingRequired)) {
          warning->message.append("missing required field \"").append(field.name).append("\" of ");
          warning->message.append(owner).append(" (keeps its default)");
        }
      } else if (options_.strict) {
        FailWith(at, "missing required field \"", field.name, "\" of ", owner);
      }
    }
  }
  Pop();
}

Ref<Any> Decoder::ReadOneValue(od::value& value, const char* at, const Type* type) {
  const od::json_type json = TypeOf(value);
  switch (type->GetKind()) {
    case TypeKind::Primitive:
    case TypeKind::Enumeration:
      if (json == od::json_type::null) {
        if (!Check(value.is_null())) Malformed(simdjson::N_ATOM_ERROR);
        return Ref<Any>();
      }
      if (type->GetKind() == TypeKind::Primitive) return ReadBoxedValue(value, at, type);
      return Strob::MakeRef<Pyrm::Boxed<std::string>>(
          std::string(static_cast<const Pyrm::EnumType*>(type)->GetValue(
              static_cast<std::size_t>(ReadEnum(value, at, type)))));
    case TypeKind::Array: {
      if (json == od::json_type::null) {
        if (!Check(value.is_null())) Malformed(simdjson::N_ATOM_ERROR);
        return Ref<Any>();
      }
      if (json != od::json_type::array) WrongKind(at, "an array", json);
      od::array array = Check(value.get_array());
      return ReadArray(array, at, static_cast<const ArrayType*>(type));
    }
    case TypeKind::DataObject:
    case TypeKind::AnyValue:
      return ReadHeld(value, type);
    case TypeKind::ManagedObject:
      break;
  }
  FailWith(at, "type ", type->GetName(), " has no JSON form");
}

Ref<Any> Decoder::ReadOneItem(od::value& value, const char* at, const ArrayType* type) {
  Ref<Any> result(type->CreateInstance());
  if (!result) FailWith(at, "array type ", type->GetName(), " has no instantiation");
  const Type* itemType = type->GetItemType();
  const TypeKind itemKind = itemType->GetKind();
  if (itemKind == TypeKind::Primitive || itemKind == TypeKind::Enumeration) {
    if (TypeOf(value) == od::json_type::null) {
      Fail(at, std::string("expected a value, found null (an array of ") + itemType->GetName() +
                   " has no empty slots)");
    }
    WithItemReader(itemType, [&](auto read) {
      using P = decltype(read(std::declval<od::value&>(), nullptr));
      static_cast<Pyrm::Array<P>*>(result.get())->GetElements().push_back(read(value, at));
    });
    return result;
  }
  auto* items = static_cast<Pyrm::DataArrayBase*>(result.get());
  Ref<Any> item = ReadHeld(value, itemType);
  if (item && !items->HasItemType(item.get())) {
    FailWith(at, "item does not fit an array of ", itemType->GetName());
  }
  items->AppendAny(item.get());
  return result;
}

// Releases the thread's large buffers when the decode leaves, however it
// leaves.
struct DecodeScope {
  // The thread's state, found once: each access to a thread-local of a
  // shared library is a call.
  explicit DecodeScope(ThreadState& state) : state_(state) { state_.busy = true; }
  ~DecodeScope() {
    state_.busy = false;
    // Items of arrays a failed decode left unfinished.
    for (Any* item : state_.items) {
      if (item != nullptr) item->DecRef();
    }
    state_.items.clear();
    if (state_.textCapacity > kKeepBufferBytes) {
      state_.text.reset();
      state_.textCapacity = 0;
      state_.parser = od::parser();
      state_.parserDepth = 0;
    }
    if (state_.keyTextCapacity > kKeepBufferBytes) {
      state_.keyText.reset();
      state_.keyTextCapacity = 0;
    }
    if (state_.seen.capacity() > kKeepLevelWords) std::vector<std::uint64_t>().swap(state_.seen);
    if (state_.nulls.capacity() > kKeepLevelWords) std::vector<std::size_t>().swap(state_.nulls);
    if (state_.items.capacity() > kKeepLevelWords) std::vector<Any*>().swap(state_.items);
    if (state_.skipTextCapacity > kKeepBufferBytes) {
      state_.skipText.reset();
      state_.skipTextCapacity = 0;
    }
    if (state_.deferred.capacity() > kKeepLevelWords) {
      std::vector<ThreadState::Deferred>().swap(state_.deferred);
    }
  }
  ThreadState& state_;
};

[[noreturn, gnu::cold]] void FailAtStart(const char* text, std::size_t length,
                                         std::string message) {
  (void)text;
  (void)length;
  throw DecodeError(std::move(message), std::string(), 1, 1);
}

// Where the first byte that is not valid UTF-8 is (for the error).
std::size_t FirstInvalidUtf8(const unsigned char* s, std::size_t n) noexcept {
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    std::size_t len = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xe  ? 3
                      : (c >> 3) == 0x1e ? 4
                                         : 0;
    if (len == 0 || i + len > n) return i;
    for (std::size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return i;
    }
    if (len == 2 && c < 0xc2) return i;
    if (len == 3) {
      const unsigned cp = (c & 0xfu) << 12 | (s[i + 1] & 0x3fu) << 6 | (s[i + 2] & 0x3fu);
      if (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff)) return i;
    }
    if (len == 4) {
      const unsigned cp = (c & 0x7u) << 18 | (s[i + 1] & 0x3fu) << 12 | (s[i + 2] & 0x3fu) << 6 |
                          (s[i + 3] & 0x3fu);
      if (cp < 0x10000 || cp > 0x10ffff) return i;
    }
    i += len;
  }
  return n;
}

Ref<Any> DecodeText(std::string_view text, const Job& job, const DecodeOptions& options,
                    std::vector<Warning>* warnings) {
  if (options.maxBytes != 0 && text.size() > options.maxBytes) {
    FailAtStart(text.data(), text.size(),
                "document of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                    std::to_string(options.maxBytes) + " bytes");
  }
  ThreadState& state = tState;
  if (state.busy) {
    throw Strob::Exception("Kel::Json::Decode called again while decoding on the same thread");
  }
  DecodeScope scope(state);
  // One value is read inside brackets: "[" text "]".
  const std::size_t wrap = job.kind == Job::Kind::Document ? 0 : 1;
  const std::size_t size = text.size() + 2 * wrap;
  const std::size_t needed = size + simdjson::SIMDJSON_PADDING;
  if (state.textCapacity < needed) {
    std::unique_ptr<char[]> buffer(new char[needed]);
    state.text = std::move(buffer);
    state.textCapacity = needed;
  }
  char* padded = state.text.get();
  std::memcpy(padded + wrap, text.data(), text.size());
  if (wrap != 0) {
    padded[0] = '[';
    padded[size - 1] = ']';
  }
  std::memset(padded + size, 0, simdjson::SIMDJSON_PADDING);
  // The brackets are one level more for the parser, not for the limit.
  const std::size_t depth = std::clamp<std::size_t>(options.maxDepth, 1, std::size_t{1} << 20) + 1;
  if (state.parser.capacity() < size || state.parserDepth != depth) {
    const auto error = state.parser.allocate(std::max(size, state.parser.capacity()), depth);
    if (error == simdjson::MEMALLOC) throw std::bad_alloc();
    if (error) {
      FailAtStart(text.data(), text.size(),
                  std::string("document cannot be parsed: ") + simdjson::error_message(error));
    }
    state.parserDepth = depth;
  }
  // Left over by a decode that failed.
  state.seen.clear();
  state.nulls.clear();
  state.deferred.clear();
  state.items.clear();                    // (released by the scope of the decode that left them)
  const char* const own = padded + wrap;  // the text, as the caller gave it
  Decoder decoder(state, own, text.size(), options, warnings);
  decoder.SetPrefix(job.prefix);
  od::document doc;
  const auto error = state.parser.iterate(padded, size, state.textCapacity).get(doc);
  if (error) {
    if (error == simdjson::MEMALLOC) throw std::bad_alloc();
    std::size_t offset = 0;
    if (error == simdjson::UTF8_ERROR) {
      offset = FirstInvalidUtf8(reinterpret_cast<const unsigned char*>(own), text.size());
    } else if (error != simdjson::EMPTY) {
      offset = text.size();
    }
    ThrowMalformed(own, text.size(), options.maxDepth, error, offset, std::string(), job.prefix);
  }
  if (wrap != 0) return decoder.RunOne(doc, job);
  return decoder.Run(doc, job.type);
}

// A failed decode leaves the caller's warnings as they were.
Ref<Any> DecodeImpl(std::string_view text, const Job& job, const DecodeOptions& options,
                    std::vector<Warning>* warnings) {
  if (warnings == nullptr) return DecodeText(text, job, options, nullptr);
  const std::size_t before = warnings->size();
  try {
    return DecodeText(text, job, options, warnings);
  } catch (...) {
    warnings->erase(warnings->begin() + static_cast<std::ptrdiff_t>(before), warnings->end());
    throw;
  }
}

Ref<Any> DecodeDocument(std::string_view text, const Type* declared, const DecodeOptions& options,
                        std::vector<Warning>* warnings) {
  Job job;
  job.type = declared;
  return DecodeImpl(text, job, options, warnings);
}

}  // namespace

Strob::Ref<Pyrm::Any> Decode(std::string_view text, const DecodeOptions& options,
                             std::vector<Warning>* warnings) {
  return DecodeDocument(text, nullptr, options, warnings);
}

Strob::Ref<Pyrm::Any> Decode(std::string_view text, const Pyrm::Type& type,
                             const DecodeOptions& options, std::vector<Warning>* warnings) {
  return DecodeDocument(text, &type, options, warnings);
}

void DecodeField(std::string_view text, const Pyrm::FieldInfo& field, Pyrm::DataObject* object,
                 const DecodeOptions& options, std::vector<Warning>* warnings) {
  Job job;
  job.kind = Job::Kind::Field;
  job.field = &field;
  job.owner = object->_GetDataType();
  if (job.owner == nullptr) {
    throw DecodeError("the object has no type descriptor", "." + std::string(field.name), 1, 1);
  }
  job.prefix = '.';
  job.prefix += field.name;
  // Read into a new instance, then moved: `object` changes only once the
  // whole text is read.
  const Ref<Any> read = DecodeImpl(text, job, options, warnings);
  auto* from = static_cast<DataObject*>(read.get());
  // `object` may be seen by other threads: held members go in through
  // their setters (an array's atomically).
  if (Pyrm::IsArrayKind(field.kind)) {
    field.SetArray(object, field.GetArray(from));
  } else if (Pyrm::IsReferenceKind(field.kind)) {
    field.SetReference(object, field.GetReference(from));
  } else {
    Pyrm::MoveMember(field, from, object);
  }
}

Strob::Ref<Pyrm::Any> DecodeValue(std::string_view text, const Pyrm::Type& type,
                                  const DecodeOptions& options, std::vector<Warning>* warnings) {
  Job job;
  job.kind = Job::Kind::Value;
  job.type = &type;
  return DecodeImpl(text, job, options, warnings);
}

Strob::Ref<Pyrm::Any> DecodeItem(std::string_view text, const Pyrm::ArrayType& type,
                                 const DecodeOptions& options, std::vector<Warning>* warnings) {
  Job job;
  job.kind = Job::Kind::Item;
  job.type = &type;
  return DecodeImpl(text, job, options, warnings);
}

}  // namespace Json
}  // namespace Kel
