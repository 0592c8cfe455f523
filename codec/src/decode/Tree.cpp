// The reader of trees (DecodeTree): a value's JSON held as a caller's own
// values, described by a Json::Tree, read by the decoder's rules without a
// text. It walks the tree as the text decoder walks a text (decode/Decoder.h):
// the same plans, the same order of checks ("_type" first or late, fields
// against the plan, unknown, missing and null required fields, values that
// do not fit their place), the same recovery past an error, and the rule
// pieces and words the two share (FindNamedType, TypeMisfit, the *Text
// builders, EnumIndex, NonFinite). What is the text's alone is not here:
// syntax, escapes, duplicate keys (a tree's object holds a key once),
// positions (errors and warnings have line and column 0).
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "decode/Decoder.h"
#include "pyrm/Boxed.h"
#include "pyrm/FieldVisit.h"
#include "pyrm/MoRef.h"
#include "pyrm/PlainType.h"
#include "strob/Exception.h"

namespace Kel {
namespace Json {

// Defaulted out of line, here, rather than in the class.
Tree::~Tree() = default;

namespace detail {

// Each thread's decoder state; DecodeTreeAs hands it to the reader, whose FindNamedType and PlanOf
// calls use its caches of named types and plans.
extern thread_local ThreadState tState;

namespace {

using Node = Tree::Node;
using NodeKind = Tree::Kind;

// Words for a node's kind as error text puts them after "found": Integer and Number both read as
// "a number", and Other falls through to "a value".
const char* NodeKindName(NodeKind kind) noexcept {
  switch (kind) {
    case NodeKind::Null:
      return "null";
    case NodeKind::Boolean:
      return "a boolean";
    case NodeKind::Integer:
    case NodeKind::Number:
      return "a number";
    case NodeKind::String:
      return "a string";
    case NodeKind::Object:
      return "an object";
    case NodeKind::Array:
      return "an array";
    case NodeKind::Other:
      break;
  }
  return "a value";
}

// Decodes one tree into objects, one instance per DecodeTreeAs call. It holds the path frames, the
// depth, the stacks of seen bits, null places and deferred keys, and the errors and warning
// counts. Each error is thrown as a DecodeError. With recovery on, the readers of fields and items
// catch it, record it through Recover and cut the stacks back to a Mark, so one bad value drops
// only its field or item.
class TreeDecoder {
 public:
  // Recovery is on for every lenient decode, and for a strict one unless maxErrors is 1. Only a
  // strict decode that stops at its first error lets that error propagate as thrown.
  TreeDecoder(ThreadState& state, Tree& tree, const DecodeOptions& options,
              std::vector<Warning>* warnings)
      : state_(state),
        tree_(tree),
        options_(options),
        warnings_(warnings),
        recover_(!options.strict || options.maxErrors != 1) {}

  // A null root gives an empty Ref when allowNull is set. An object is read against `declared`
  // (with none, it must name its type). An array is read only when an array type is declared, and
  // anything else fails as not an object.
  Ref<Any> Run(Node root, const Type* declared) {
    const NodeKind kind = KindOf(root);
    Ref<Any> result;
    if (kind == NodeKind::Null) {
      if (!options_.allowNull) {
        Fail(declared != nullptr && declared->GetKind() == TypeKind::Array
                 ? "expected an array, found null"
                 : "expected an object, found null");
      }
      return result;
    }
    if (kind == NodeKind::Object) {
      const auto read = [&] { return ReadObject(root, declared); };
      // ReadRootRecovering records an error that reached the root and throws all the collected
      // ones together.
      result = recover_ ? ReadRootRecovering(read) : read();
    } else if (kind == NodeKind::Array && declared != nullptr &&
               declared->GetKind() == TypeKind::Array) {
      const auto read = [&] { return ReadArray(root, static_cast<const ArrayType*>(declared)); };
      result = recover_ ? ReadRootRecovering(read) : read();
    } else {
      WrongKind("an object", kind);
    }
    // Errors recovered from deeper down still fail the whole decode, all of them in one
    // DecodeError, and only after them are the warnings finished.
    if (!errors_.empty()) ThrowErrors();
    FinishWarnings();
    return result;
  }
  // After a decode that failed: the warnings found so far are kept.
  void FinishAfterError() { FinishWarnings(); }

 private:
  // Value: an error that a field or item can be dropped for. Fatal: an error (depth, stack, a
  // value JSON has no form for) that ends the decode even while recovering.
  enum class Failure { Value, Fatal };
  // The size of each stack at one point, so that Recover can cut them back to it after an error
  // thrown from deeper in.
  struct Mark {
    std::size_t frames;
    std::size_t depth;
    std::size_t seen;
    std::size_t nulls;
    std::size_t deferred;
  };
  // A key of an assumed type's object it does not know, kept for when a
  // later "_type" names a subtype.
  struct Deferred {
    std::string_view key;
    Node value;
  };
  struct ObjectStart {
    const Type* type = nullptr;
    std::size_t typeMember = 0;  // the cursor after the "_type" read (0: none)
    std::size_t from = 0;        // the cursor the fields start at
    // True when the declared type was taken without a "_type". Unknown keys are then deferred, and
    // a later "_type" may still name a subtype.
    bool assumed = false;
  };

  Mark MarkState() const noexcept {
    return Mark{frames_.size(), depth_, seen_.size(), nulls_.size(), deferred_.size()};
  }

  // -- errors -------------------------------------------------------------------
  [[noreturn]] void Fail(std::string message) const {
    // Line and column are always 0, since a tree has no text; the path is built from the frames
    // pushed so far.
    throw DecodeError(std::move(message), PathOf(frames_.data(), frames_.size()), 0, 0);
  }
  [[noreturn]] void FailFatal(std::string message) const {
    // failure_ is mutable so that const readers can mark a failure fatal; Recover reads it and
    // resets it.
    failure_ = Failure::Fatal;
    Fail(std::move(message));
  }
  [[noreturn]] void WrongKind(const char* expected, NodeKind found) const {
    Fail(WrongKindText(expected, NodeKindName(found)));
  }
  // stopping_ makes every Recover and ReadRootRecovering on the way up rethrow this error instead
  // of recording it again.
  [[noreturn]] void ThrowErrors() {
    stopping_ = true;
    throw DecodeError(errors_);
  }
  // A caught error becomes a Dropped warning when the decode is lenient and the failure is a value
  // one; otherwise it is collected as an error. A fatal failure, or reaching maxErrors (0: no
  // limit), throws every collected error. Example: strict with maxErrors 3, the third error throws
  // all three. The stacks are then cut back to the mark.
  void Recover(const Mark& mark, const DecodeError& error, bool item) {
    // A bare throw rethrows the exception being handled; Recover is only called from within catch
    // blocks.
    if (stopping_) throw;
    const Failure failure = failure_;
    // Reset before anything is decided, so that the next error starts as a value failure again.
    failure_ = Failure::Value;
    if (!options_.strict && failure == Failure::Value) {
      if (Warning* warning = NewWarning(Warning::Kind::Dropped)) {
        warning->path = error.Path();
        warning->message = error.Message();
        warning->message += item ? "; the item is left out" : "; the field is left unset";
      }
    } else {
      errors_.push_back(
          DecodeError::Error{error.Message(), error.Path(), error.Line(), error.Column()});
      if (failure == Failure::Fatal ||
          (options_.maxErrors != 0 && errors_.size() >= options_.maxErrors)) {
        ThrowErrors();
      }
    }
    // Undoes what the failed read left behind: its frames pushed without Pop, its Enter without
    // Leave, its seen words, nulls and deferred keys.
    frames_.resize(mark.frames);
    depth_ = mark.depth;
    seen_.resize(mark.seen);
    nulls_.resize(mark.nulls);
    deferred_.resize(mark.deferred);
  }
  // Reads one array item under a mark; on error the item is left out, and `true` selects that
  // wording in the warning.
  template <class Read>
  void ReadItemRecovering(Read& read) {
    const Mark mark = MarkState();
    try {
      read();
    } catch (const DecodeError& error) {
      Recover(mark, error, true);
    }
  }
  // An error at the root is never turned into a warning, even when lenient: it is recorded and
  // every error so far is thrown.
  template <class Read>
  Ref<Any> ReadRootRecovering(Read& read) {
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

  // -- warnings -----------------------------------------------------------------
  Warning* NewWarning(Warning::Kind kind) {
    // With no vector given, warnings are neither kept nor counted, so FinishWarnings adds nothing
    // either.
    if (warnings_ == nullptr) return nullptr;
    // maxWarnings 0 keeps every warning; past the limit only a count is kept. Example: with a
    // limit of 2 and five warnings, two are kept and omitted_ ends at 3.
    if (options_.maxWarnings != 0 && added_ >= options_.maxWarnings) {
      ++omitted_;
      return nullptr;
    }
    Warning warning;
    warning.kind = kind;
    warning.path = PathOf(frames_.data(), frames_.size());
    warnings_->push_back(std::move(warning));
    ++added_;
    return &warnings_->back();
  }
  // Adds one Omitted warning for those dropped, e.g. "3 more warnings left out (at most 2 are
  // kept)". It resets the count, so a second call adds nothing.
  void FinishWarnings() {
    if (omitted_ == 0) return;
    Warning last;
    last.kind = Warning::Kind::Omitted;
    last.message = std::to_string(omitted_) + (omitted_ == 1 ? " more warning" : " more warnings") +
                   " left out (at most " + std::to_string(options_.maxWarnings) + " are kept)";
    warnings_->push_back(std::move(last));
    omitted_ = 0;
  }
  // A strict decode always asks for suggestions. A lenient one asks only for its first
  // kSuggestedWarnings messages, counted by suggested_ on each call.
  std::string UnknownFieldMessage(std::string_view name, const char* owner, const char* article,
                                  const Plan* plan, const char* const* names, std::size_t count) {
    const bool suggest = options_.strict || suggested_++ < kSuggestedWarnings;
    return UnknownFieldText(name, owner, article, plan, names, count, suggest);
  }
  // A key of an object of `owner` that names nothing: an error (strict) or
  // a warning, its value skipped.
  void UnknownField(std::string_view key, Node value, const char* owner, const char* article,
                    const Plan* plan, const char* const* names = nullptr, std::size_t count = 0) {
    // The key joins the path before the error or warning, so that both name it.
    PushName(key);
    if (options_.strict) Fail(UnknownFieldMessage(key, owner, article, plan, names, count));
    if (Warning* warning = NewWarning(Warning::Kind::UnknownField)) {
      warning->message = UnknownFieldMessage(key, owner, article, plan, names, count);
    }
    // Reached only in a lenient decode, since a strict one threw above; the value is still checked
    // as it is skipped.
    Skip(value);
    Pop();
  }
  // A value skipped (lenient decodes), checked as a text's is: JSON values
  // only, nested no deeper than the limit.
  void Skip(Node value) {
    // Scalars need nothing more: KindOf has already stopped a non-JSON or non-finite one.
    const NodeKind kind = KindOf(value);
    if (kind != NodeKind::Object && kind != NodeKind::Array) return;
    // A skipped container counts toward the depth limit like any object that is read.
    Enter();
    std::size_t cursor = 0;
    Node inner = nullptr;
    if (kind == NodeKind::Object) {
      std::string_view key;
      while (NextMember(value, &cursor, &key, &inner)) Skip(inner);
    } else {
      while (tree_.NextItem(value, &cursor, &inner)) Skip(inner);
    }
    Leave();
  }

  // -- nesting and the path -------------------------------------------------------
  void Enter() {
    // The configured limit is checked first and then, once the stack runs low, the thread's own
    // stack. Both stop the decode through FailFatal, even while recovering.
    if (depth_ >= options_.maxDepth) {
      FailFatal("nesting deeper than the limit of " + std::to_string(options_.maxDepth) +
                " levels");
    }
    // CheckStack is called only after the stack pointer has passed the thread's limit; its
    // exception becomes a DecodeError that carries the path so far.
    if (Strob::internal::StackPointer() < Strob::internal::tStackLimit) {
      try {
        Strob::CheckStack();
      } catch (const Strob::StackExhaustedException&) {
        FailFatal("nesting too deep for the thread's stack");
      }
    }
    ++depth_;
  }
  void Leave() noexcept { --depth_; }
  // A frame keeps the name's pointer and length, not a copy, so the name must outlive its frame.
  void PushName(const char* name, std::size_t length) {
    frames_.push_back(PathFrame{name, length, 0});
  }
  void PushName(std::string_view name) { PushName(name.data(), name.size()); }
  // An index frame has a null name and a length of 0.
  void PushIndex(std::size_t index) { frames_.push_back(PathFrame{nullptr, 0, index}); }
  void Pop() noexcept { frames_.pop_back(); }

  // -- nodes ----------------------------------------------------------------------
  // The kind of `node`; what JSON has no value for stops the decode.
  NodeKind KindOf(Node node) {
    // Every node's kind is taken through here, so a value JSON cannot hold fails wherever it
    // appears.
    const NodeKind kind = tree_.KindOf(node);
    if (kind == NodeKind::Other) FailFatal("not a JSON value: " + tree_.Describe(node));
    // Non-finite doubles are refused as numbers. Their JSON form is the string, which ReadFloat
    // and ReadDouble accept through ReadNonFinite.
    if (kind == NodeKind::Number) {
      const double value = tree_.Number(node);
      if (!std::isfinite(value)) {
        const char* name = std::isnan(value) ? "NaN" : value > 0 ? "Infinity" : "-Infinity";
        FailFatal(std::string("a non-finite number is not a JSON number: write ") + name +
                  " as the string \"" + name + "\"");
      }
    }
    return kind;
  }
  bool NextMember(Node object, std::size_t* cursor, std::string_view* key, Node* value) {
    // A key with no UTF-8 text comes back with a null data pointer.
    if (!tree_.NextMember(object, cursor, key, value)) return false;
    if (key->data() == nullptr) FailFatal("a key that is not a string of UTF-8");
    return true;
  }

  // -- values -----------------------------------------------------------------------
  bool ReadBool(Node value) {
    const NodeKind kind = KindOf(value);
    if (kind != NodeKind::Boolean) WrongKind("a boolean", kind);
    return tree_.Boolean(value);
  }
  // A Number node never reads as an integer, whatever its value. An Integer fails with the range
  // if it is outside [min, max] or if the tree cannot give it as an int64. Example: 200 for a byte
  // fails against -128..127.
  std::int64_t ReadInteger(Node value, std::int64_t min, std::int64_t max, const char* kindName) {
    const NodeKind kind = KindOf(value);
    if (kind != NodeKind::Integer && kind != NodeKind::Number) WrongKind("an integer", kind);
    if (kind == NodeKind::Number) Fail("expected an integer, found " + tree_.NumberText(value));
    std::int64_t result = 0;
    if (!tree_.Integer(value, &result) || result < min || result > max) {
      Fail(OutOfRangeText(tree_.NumberText(value), min, max, kindName));
    }
    return result;
  }
  // A number's string form: "NaN", "Infinity" or "-Infinity".
  double ReadNonFinite(Node value) {
    // The string must be one that NonFinite accepts; any other string fails, and the message lists
    // the three it would take.
    double special = 0;
    if (!Decoder::NonFinite(ReadString(value), &special)) {
      Fail("expected a number or \"NaN\", \"Infinity\", \"-Infinity\", found a string");
    }
    return special;
  }
  float ReadFloat(Node value) {
    const NodeKind kind = KindOf(value);
    if (kind == NodeKind::String) return static_cast<float>(ReadNonFinite(value));
    if (kind != NodeKind::Integer && kind != NodeKind::Number) WrongKind("a number", kind);
    // From the number's text, as the text decoder reads it: the float
    // nearest to the text, not to a double.
    const std::string text = tree_.NumberText(value);
    float result = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), result);
    // Out of range fails only the field, while text that from_chars cannot fully consume stops the
    // decode as no JSON number.
    if (parsed.ec == std::errc::result_out_of_range) {
      Fail("number " + text + " is out of range for float");
    }
    if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size()) {
      FailFatal("not a JSON number: " + text);
    }
    return result;
  }
  // A Number node is taken as the tree's double, and an Integer that fits int64 is converted from
  // it. A wider integer is parsed from its text, e.g. "18446744073709551616" gives
  // 1.8446744073709552e19.
  double ReadDouble(Node value) {
    const NodeKind kind = KindOf(value);
    if (kind == NodeKind::String) return ReadNonFinite(value);
    if (kind == NodeKind::Number) return tree_.Number(value);
    if (kind != NodeKind::Integer) WrongKind("a number", kind);
    std::int64_t whole = 0;
    // Converted correctly rounded, as a text's integer is read.
    if (tree_.Integer(value, &whole)) return static_cast<double>(whole);
    const std::string text = tree_.NumberText(value);
    double result = 0;
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), result);
    if (parsed.ec == std::errc::result_out_of_range) {
      Fail("number " + text + " is out of range for double");
    }
    return result;
  }
  std::string_view ReadString(Node value) {
    const NodeKind kind = KindOf(value);
    if (kind != NodeKind::String) WrongKind("a string", kind);
    const std::string_view text = tree_.String(value);
    // A null data pointer marks a string the tree has no UTF-8 form for; that is fatal, not a
    // value failure.
    if (text.data() == nullptr) FailFatal("a string that has no UTF-8 form");
    return text;
  }
  Strob::System::DateTime ReadDateTime(Node value) {
    Strob::System::DateTime result;
    // ReadDateTimeText and ReadBase64Text return an empty string on success and the error text
    // otherwise.
    std::string problem = ReadDateTimeText(ReadString(value), result);
    if (!problem.empty()) Fail(std::move(problem));
    return result;
  }
  void ReadBinary(Node value, std::vector<unsigned char>& out) {
    std::string problem = ReadBase64Text(ReadString(value), out);
    if (!problem.empty()) Fail(std::move(problem));
  }
  // The string is read before the type is tested, so a non-string node fails as a wrong kind
  // first. A name the enumeration lacks gives a negative index.
  std::int32_t ReadEnum(Node value, const Type* type) {
    const std::string_view text = ReadString(value);
    if (type == nullptr || type->GetKind() != TypeKind::Enumeration) {
      Fail("the field names no enumeration type");
    }
    const std::int32_t index = EnumIndex(static_cast<const Pyrm::EnumType*>(type), text);
    if (index < 0) Fail(InvalidEnumText(text, type));
    return index;
  }

  // A tag type that picks the Take overload by the member's C++ type; the template at the end
  // takes string-valued name types.
  template <class V>
  struct As {};
  bool Take(Node value, As<bool>) { return ReadBool(value); }
  // The bounds are those of 8- and 16-bit integers, and the kind name appears in the out-of-range
  // text.
  signed char Take(Node value, As<signed char>) {
    return static_cast<signed char>(ReadInteger(value, -128, 127, "byte"));
  }
  short Take(Node value, As<short>) {
    return static_cast<short>(ReadInteger(value, -32768, 32767, "short"));
  }
  int Take(Node value, As<int>) {
    return static_cast<int>(ReadInteger(value, std::numeric_limits<int>::min(),
                                        std::numeric_limits<int>::max(), "int"));
  }
  long Take(Node value, As<long>) {
    return ReadInteger(value, std::numeric_limits<long>::min(), std::numeric_limits<long>::max(),
                       "long");
  }
  float Take(Node value, As<float>) { return ReadFloat(value); }
  double Take(Node value, As<double>) { return ReadDouble(value); }
  std::string Take(Node value, As<std::string>) { return std::string(ReadString(value)); }
  Strob::System::DateTime Take(Node value, As<Strob::System::DateTime>) {
    return ReadDateTime(value);
  }
  std::vector<unsigned char> Take(Node value, As<std::vector<unsigned char>>) {
    std::vector<unsigned char> bytes;
    ReadBinary(value, bytes);
    return bytes;
  }
  // Any other member type must be string-valued (kIsStringValued) and built from a std::string;
  // otherwise the static_assert stops the build.
  template <class Name>
  Name Take(Node value, As<Name>) {
    static_assert(kIsStringValued<Name>, "a member type with no JSON reader");
    return Name(std::string(ReadString(value)));
  }
  template <class V>
  void ReadInto(Node value, V& out) {
    out = Take(value, As<V>());
  }
  // An optional member is set to the value read. Null does not reach here, because ReadKnown,
  // ReadBoxedValue and PrimitiveItems handle null before reading.
  template <class V>
  void ReadInto(Node value, Strob::Optional<V>& out) {
    out = Take(value, As<V>());
  }
  // One case per field kind from PYRM_FIELD_KINDS. Value and optional-value kinds read into the
  // member, and enum kinds set the index. Reference and array kinds break out to the failure
  // below.
  void ReadValueField(Node value, const FieldInfo& field, DataObject* target) {
    switch (field.kind) {
#define KEL_JSON_VALUE_Value(Type)            \
  ReadInto(value, field.Value<Type>(target)); \
  return;
#define KEL_JSON_VALUE_OptionalValue(Type)                     \
  ReadInto(value, field.Value<Strob::Optional<Type>>(target)); \
  return;
#define KEL_JSON_VALUE_Enum(Type)                     \
  field.SetEnum(target, ReadEnum(value, field.type)); \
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
    // Reached by kinds whose case breaks (reference, array), or by a kind the switch does not
    // list.
    Fail(std::string("field of unknown kind ") + Pyrm::FieldKindName(field.kind));
  }

  // -- objects ----------------------------------------------------------------------
  Ref<Any> ReadHeld(Node value, const Type* declared) {
    const NodeKind kind = KindOf(value);
    if (kind == NodeKind::Null) return Ref<Any>();
    if (kind != NodeKind::Object) WrongKind("an object", kind);
    return ReadObject(value, declared);
  }
  // Unlike Decoder::ResolveType, no cache of (name, declared) fits is kept: each call looks the
  // type up and tests its fit again.
  const Type* ResolveType(std::string_view name, const Type* declared) {
    const Type* type = FindNamedType(state_, name);
    if (type == nullptr) Fail(UnknownTypeText(name, declared));
    std::string misfit = TypeMisfit(type, declared);
    if (!misfit.empty()) Fail(std::move(misfit));
    return type;
  }
  const Type* ReadTypeKey(Node value, const Type* declared) {
    PushName("_type", 5);
    const Type* type = ResolveType(ReadString(value), declared);
    Pop();
    return type;
  }
  // StartObject picks the type and creates the instance. Then a reference (kMoRef) reads its
  // "type" and "value", a data type reads its fields, and any other type reads its boxed "_value".
  Ref<Any> ReadObject(Node object, const Type* declared) {
    Enter();
    Ref<Any> result;
    ObjectStart start;
    StartObject(object, declared, result, start);
    if (start.type == &Pyrm::Builtin::kMoRef) {
      result = ReadMoRef(object, start);
    } else if (start.type->GetKind() == TypeKind::DataObject) {
      ReadFields(object, result, static_cast<const DataObjectType*>(start.type), declared, start);
    } else {
      result = ReadBoxed(object, start);
    }
    Leave();
    return result;
  }
  // Only the first member is looked at for "_type". If it is not there and a concrete data type is
  // declared, that type is assumed and no scan is made. Otherwise every member is scanned for
  // "_type", and with none only a declared data type will do.
  void StartObject(Node object, const Type* declared, Ref<Any>& result, ObjectStart& start) {
    const Type* type = nullptr;
    std::size_t cursor = 0;
    std::string_view key;
    Node value = nullptr;
    // `cursor` now stands past the first member, so a leading "_type" makes the fields start after
    // it.
    if (NextMember(object, &cursor, &key, &value) && key == "_type") {
      type = ReadTypeKey(value, declared);
      // A member is recognised later by the cursor value NextMember leaves after it.
      start.typeMember = cursor;
      start.from = cursor;
    }
    if (type == nullptr && declared != nullptr && declared->GetKind() == TypeKind::DataObject &&
        declared != &Pyrm::Builtin::kMoRef) {
      // Read as the declared type unless it is abstract; a later "_type"
      // naming a subtype moves what was read.
      result.reset(static_cast<const DataObjectType*>(declared)->CreateInstance());
      if (result) {
        start.type = declared;
        start.assumed = true;
        return;
      }
    }
    if (type == nullptr) {
      // A fresh scan from the start. start.from stays 0, so the fields are read from the first
      // member and the "_type" member is skipped by its cursor.
      cursor = 0;
      while (NextMember(object, &cursor, &key, &value)) {
        if (key == "_type") {
          type = ReadTypeKey(value, declared);
          start.typeMember = cursor;
          break;
        }
      }
      if (type == nullptr) {
        if (declared == nullptr || declared->GetKind() != TypeKind::DataObject) {
          Fail(declared == nullptr ? "the root object names no type (\"_type\")"
                                   : "the object names no type (\"_type\")");
        }
        // Here the declared type is kMoRef or one whose CreateInstance returned null above; the
        // latter fails again below, with the hint.
        type = declared;
      }
    }
    start.type = type;
    if (type->GetKind() == TypeKind::DataObject && type != &Pyrm::Builtin::kMoRef) {
      result.reset(static_cast<const DataObjectType*>(type)->CreateInstance());
      if (!result) {
        Fail(std::string("type ") + type->GetName() +
             " cannot be instantiated: name a derived type with \"_type\"");
      }
    }
  }
  // The index of the field `key` names in `plan`, trying `cursor` first;
  // the plan's field count for none (as the text decoder's FindField).
  static std::size_t FindField(const Plan& plan, std::string_view key, std::size_t cursor) {
    // Example: with fields a, b, c, cursor 1 and key "a", b and c are tried and then a, which
    // gives 0. With names that are not unique the search restarts at 0, so a repeated name finds
    // its first field. A cursor equal to the count scans every field.
    const std::size_t count = plan.fields.size();
    if (cursor < count && SpellsExactly(plan.fields[cursor]->name, key)) return cursor;
    if (!plan.uniqueNames || cursor > count) cursor = 0;
    for (std::size_t i = cursor; i < count; ++i) {
      if (SpellsExactly(plan.fields[i]->name, key)) return i;
    }
    for (std::size_t i = 0; i < cursor; ++i) {
      if (SpellsExactly(plan.fields[i]->name, key)) return i;
    }
    return count;
  }
  // 64 fields per word: 64 fields take 1 word and 65 take 2.
  static std::size_t Words(const Plan& plan) { return (plan.fields.size() + 63) / 64; }
  void MarkSeen(std::size_t seenBase, std::size_t index) {
    seen_[seenBase + index / 64] |= std::uint64_t{1} << (index % 64);
  }
  // Reads each member except the "_type" already taken, matching keys from the field after the
  // last match. This object's seen bits sit in seen_ from seenBase, one bit per plan field.
  // Unknown keys of an assumed type wait in deferred_ until the end, and then are read into a
  // subtype or reported. Required fields are checked last.
  void ReadFields(Node object, Ref<Any>& holder, const DataObjectType* type, const Type* declared,
                  ObjectStart& start) {
    auto* target = static_cast<DataObject*>(holder.get());
    const Plan* plan = &PlanOf(state_, type);
    const std::size_t seenBase = seen_.size();
    // New words start at zero, since nothing of this object has been given yet.
    seen_.resize(seenBase + Words(*plan), 0);
    const std::size_t deferredBase = deferred_.size();
    bool moved = false;
    std::size_t fieldCursor = 0;
    // start.from skips a leading "_type"; a "_type" found elsewhere is skipped through typeMember.
    std::size_t cursor = start.from;
    std::string_view key;
    Node value = nullptr;
    while (NextMember(object, &cursor, &key, &value)) {
      if (cursor == start.typeMember) continue;  // read already
      const std::size_t index = FindField(*plan, key, fieldCursor);
      const auto read = [&] {
        if (index < plan->fields.size()) {
          fieldCursor = index + 1;
          ReadKnown(key, value, *plan, index, target, seenBase);
        } else if (ReadOtherKey(key, value, cursor, holder, type, declared, start, seenBase)) {
          // A subtype replaced the instance, so later members go to it and are matched against its
          // plan.
          target = static_cast<DataObject*>(holder.get());
          plan = &PlanOf(state_, type);
          moved = true;
        }
      };
      if (!recover_) {
        read();
        continue;
      }
      // Each member is read under its own mark, so an error drops only that member.
      const Mark mark = MarkState();
      try {
        read();
      } catch (const DecodeError& error) {
        Recover(mark, error, false);
        // Given (left unset): not missing too.
        const std::size_t words = seenBase + Words(*plan);
        // A subtype named before the error grew the slice past the mark. Growing it back keeps
        // MarkSeen and CheckRequired within the vector.
        if (seen_.size() < words) seen_.resize(words, 0);
        if (index < plan->fields.size()) MarkSeen(seenBase, index);
      }
    }
    // Deferred keys are read only if a subtype was named; otherwise they are unknown to the
    // assumed type.
    if (deferred_.size() > deferredBase) {
      if (moved) {
        ReadDeferred(*plan, target, seenBase, deferredBase);
      } else {
        UnknownDeferred(*plan, deferredBase);
      }
    }
    // Always called, unlike the text decoder's quick test; it also clears the bits of this
    // object's null values.
    CheckRequired(*plan, seenBase);
    // This object's slice is dropped, leaving the enclosing object's bits on top again.
    seen_.resize(seenBase);
  }
  // Handles a key the plan lacks: a "_type" that was not first or is repeated, or an unknown key.
  // It returns true only when a "_type" named another type, and `holder`, `type` and the seen
  // slice are now the subtype's.
  bool ReadOtherKey(std::string_view key, Node value, std::size_t member, Ref<Any>& holder,
                    const DataObjectType*& type, const Type* declared, ObjectStart& start,
                    std::size_t seenBase) {
    if (key == "_type") {
      const DataObjectType* named = ReadLateType(value, holder, type, start.assumed, declared);
      // From here the type counts as named, so a further "_type" with a different name fails in
      // ReadLateType.
      start.typeMember = member;
      start.assumed = false;
      if (named == type) return false;
      type = named;
      // The slice grows to the subtype's plan, with new words at zero and the bits already set
      // kept.
      seen_.resize(seenBase + Words(PlanOf(state_, named)), 0);
      return true;
    }
    if (start.assumed) {
      // The node is kept with the key, so ReadDeferred reads it without walking the object again.
      deferred_.push_back(Deferred{key, value});
      // A lenient decode checks the value now, as it would any skipped value. A strict one leaves
      // it to ReadDeferred or UnknownDeferred.
      if (!options_.strict) {
        PushName(key);
        Skip(value);
        Pop();
      }
    } else {
      UnknownField(key, value, type->GetName(), "", &PlanOf(state_, type));
    }
    return false;
  }
  // The same name as the current type changes nothing. Another name is allowed only while the type
  // was assumed; it must resolve and fit `declared`. The members read so far then move from the
  // old instance into a new one of the named type.
  const DataObjectType* ReadLateType(Node value, Ref<Any>& holder, const DataObjectType* type,
                                     bool assumed, const Type* declared) {
    PushName("_type", 5);
    const std::string_view name = ReadString(value);
    if (SpellsExactly(type->GetName(), name)) {
      Pop();
      return type;
    }
    if (!assumed) Fail("a second \"_type\" names another type");
    const Type* named = ResolveType(name, declared);
    // With a data type declared, TypeMisfit accepts only a data object that is a subtype of it,
    // and an assumed type always had one declared.
    const auto* subtype = static_cast<const DataObjectType*>(named);
    DataObject* moved = subtype->CreateInstance();
    if (moved == nullptr) Fail(std::string("type ") + named->GetName() + " cannot be instantiated");
    // The new instance is owned by `hold` before the members move, and is then handed to `holder`.
    Ref<Any> hold(moved);
    auto* target = static_cast<DataObject*>(holder.get());
    for (const FieldInfo* info : PlanOf(state_, type).fields)
      Pyrm::MoveMember(*info, target, moved);
    holder = std::move(hold);
    Pop();
    return subtype;
  }
  // Reads each deferred key against the subtype's plan, scanning every field since the cursor
  // given is the count. Keys the subtype lacks too are reported as unknown.
  void ReadDeferred(const Plan& plan, DataObject* target, std::size_t seenBase,
                    std::size_t deferredBase) {
    for (std::size_t i = deferredBase; i < deferred_.size(); ++i) {
      const Deferred one = deferred_[i];  // the stack grows while it is read
      const std::size_t index = FindField(plan, one.key, plan.fields.size());
      const auto read = [&] {
        if (index < plan.fields.size()) {
          ReadKnown(one.key, one.value, plan, index, target, seenBase);
        } else {
          UnknownField(one.key, one.value, plan.type->GetName(), "", &plan);
        }
      };
      if (!recover_) {
        read();
        continue;
      }
      const Mark mark = MarkState();
      try {
        read();
      } catch (const DecodeError& error) {
        Recover(mark, error, false);
        if (index < plan.fields.size()) MarkSeen(seenBase, index);
      }
    }
    deferred_.resize(deferredBase);
  }
  // Reports each deferred key as unknown to the assumed type. A strict decode fails, with one
  // error per key while recovering; a lenient one warns, its values already skipped in
  // ReadOtherKey.
  void UnknownDeferred(const Plan& plan, std::size_t deferredBase) {
    const char* owner = plan.type->GetName();
    for (std::size_t i = deferredBase; i < deferred_.size(); ++i) {
      const Mark mark = MarkState();
      try {
        const std::string_view name = deferred_[i].key;
        PushName(name);
        if (options_.strict) Fail(UnknownFieldMessage(name, owner, "", &plan, nullptr, 0));
        if (Warning* warning = NewWarning(Warning::Kind::UnknownField)) {
          warning->message = UnknownFieldMessage(name, owner, "", &plan, nullptr, 0);
        }
        Pop();
      } catch (const DecodeError& error) {
        // Without recovery the first unknown key ends the decode.
        if (!recover_) throw;
        Recover(mark, error, false);
      }
    }
    deferred_.resize(deferredBase);
  }
  // Reads one matched member. Its seen bit is only set here, never tested.
  void ReadKnown(std::string_view key, Node value, const Plan& plan, std::size_t index,
                 DataObject* target, std::size_t seenBase) {
    (void)key;
    const FieldInfo& info = *plan.fields[index];
    PushName(info.name, plan.nameLengths[index]);
    const NodeKind kind = KindOf(value);
    if (kind == NodeKind::Null) {
      // Unset, yet given: a required value field counts as missing.
      MarkSeen(seenBase, index);
      // The queued place is seenBase*64 + index, e.g. seenBase 2 and index 5 give 133 (bit 5 of
      // word 2). CheckRequired clears that bit again.
      if (IsRequiredValueKind(info.kind)) nulls_.push_back(seenBase * 64 + index);
    } else {
      ReadField(value, kind, info, target);
      // Set only after a successful read; after a thrown error, ReadFields' recovery sets it.
      MarkSeen(seenBase, index);
    }
    Pop();
  }
  // Value kinds go to ReadValueField, array kinds need an array node, and the rest need an object
  // read against DeclaredOf(field). A MoRef field stores an actual MoRef it read and otherwise
  // sets a reference, as does a field with no declared type. Other fields store the object.
  void ReadField(Node value, NodeKind kind, const FieldInfo& field, DataObject* target) {
    const auto shape = static_cast<unsigned>(field.kind);
    if (((kHeldKinds >> shape) & 1u) == 0) {
      ReadValueField(value, field, target);
    } else if ((kArrayKinds >> shape) & 1u) {
      if (kind != NodeKind::Array) WrongKind("an array", kind);
      Store(field, target, ReadArray(value, static_cast<const ArrayType*>(field.type)).release());
    } else {
      if (kind != NodeKind::Object) WrongKind("an object", kind);
      const Type* declared = DeclaredOf(field);
      Ref<Any> held = ReadObject(value, declared);
      if (field.kind == FieldKind::MoRef && held && typeid(*held) == typeid(Pyrm::MoRef)) {
        Store(field, target, held.release());
      } else if (field.kind == FieldKind::MoRef || declared == nullptr) {
        field.SetReference(target, held.get());
      } else {
        Store(field, target, held.release());
      }
    }
  }
  // First clears the bits of this object's given nulls: places at or above seenBase*64, since
  // nested objects cleared theirs as they ended. A strict decode fails at the first missing
  // required field. A lenient one warns for each unset required value field; with
  // allowMissingRequired it also warns for each unset reference or array field that is not
  // optional.
  void CheckRequired(const Plan& plan, std::size_t seenBase) {
    while (!nulls_.empty() && nulls_.back() >= seenBase * 64) {
      const std::size_t place = nulls_.back();
      seen_[place / 64] &= ~(std::uint64_t{1} << (place % 64));
      nulls_.pop_back();
    }
    bool missing = false;
    for (std::size_t w = 0, n = plan.required.size(); w < n; ++w) {
      missing |= (plan.required[w] & ~seen_[seenBase + w]) != 0;
    }
    // allowMissingRequired takes precedence over strict: such a decode warns instead of failing.
    if (options_.strict && !options_.allowMissingRequired) {
      if (missing) {
        std::size_t first = 0;
        // MissingRequiredText sets `first` to the index of the field it names first, and that
        // field's name goes on the path.
        std::string message = MissingRequiredText(plan, seen_.data() + seenBase, &first);
        PushName(plan.fields[first]->name, plan.nameLengths[first]);
        Fail(std::move(message));
      }
      return;
    }
    const bool templ = options_.allowMissingRequired;
    if (!missing && !templ) return;
    for (std::size_t i = 0, n = plan.fields.size(); i < n; ++i) {
      if ((seen_[seenBase + i / 64] & (std::uint64_t{1} << (i % 64))) != 0) continue;
      const FieldInfo& field = *plan.fields[i];
      const bool value = IsRequiredValueKind(field.kind);
      const bool reference = Pyrm::IsReferenceKind(field.kind) || Pyrm::IsArrayKind(field.kind);
      if (!value && !(templ && reference && (field.flags & Pyrm::kFlagOptional) == 0)) continue;
      PushName(field.name, plan.nameLengths[i]);
      if (Warning* warning = NewWarning(Warning::Kind::MissingRequired)) {
        warning->message = MissingFieldWarning(field.name, plan.type->GetName(), value);
      }
      Pop();
    }
  }
  // A reference object holds only the strings "type" and "value", in any order. Any other key is
  // unknown, and kNames lists the keys offered instead. A strict decode requires both keys, while
  // a lenient one leaves an absent one unset.
  Ref<Any> ReadMoRef(Node object, const ObjectStart& start) {
    static const char* const kNames[] = {"type", "value", "_type"};
    auto result = Strob::MakeRef<Pyrm::MoRef>();
    bool haveType = false;
    bool haveValue = false;
    std::size_t cursor = start.from;
    std::string_view key;
    Node value = nullptr;
    while (NextMember(object, &cursor, &key, &value)) {
      // The "_type" member is skipped by its cursor, as in ReadFields.
      if (cursor == start.typeMember) continue;
      if (key == "type" || key == "value") {
        const bool isType = key == "type";
        PushName(isType ? "type" : "value", isType ? 4 : 5);
        const std::string_view text = ReadString(value);
        if (isType) {
          result->SetTypeName(std::string(text));
          haveType = true;
        } else {
          result->SetId(std::string(text));
          haveValue = true;
        }
        Pop();
      } else {
        UnknownField(key, value, Pyrm::Builtin::kMoRef.GetName(), "", nullptr, kNames, 3);
      }
    }
    // Example: with only "type" given, "value" goes on the path and the message names the missing
    // "value".
    if (options_.strict && (!haveType || !haveValue)) {
      PushName(haveType ? "value" : "type", haveType ? 5 : 4);
      Fail(haveType || haveValue
               ? std::string("missing required field \"") + (haveType ? "value" : "type") +
                     "\" of pyrm.MoRef"
               : std::string("missing required fields \"type\" and \"value\" of pyrm.MoRef"));
    }
    return result;
  }
  // A type with no data form, written as an object, holds its value in "_value". Any other key is
  // unknown, and an object without "_value" fails.
  Ref<Any> ReadBoxed(Node object, const ObjectStart& start) {
    static const char* const kKeys[] = {"_value", "_type"};
    const Type* type = start.type;
    Ref<Any> result;
    std::size_t cursor = start.from;
    std::string_view key;
    Node value = nullptr;
    while (NextMember(object, &cursor, &key, &value)) {
      if (cursor == start.typeMember) continue;
      if (key == "_value") {
        result = ReadBoxedValue(value, type);
      } else {
        UnknownField(key, value, type->GetName(), "a boxed ", nullptr, kKeys, 2);
      }
    }
    if (!result) Fail(std::string("missing \"_value\" of a boxed ") + type->GetName());
    return result;
  }
  // An array type boxes as the array itself. A plain type becomes a Boxed of its C++ type, read by
  // the matching Take. Null fails for both.
  Ref<Any> ReadBoxedValue(Node value, const Type* type) {
    const NodeKind kind = KindOf(value);
    if (type->GetKind() == TypeKind::Array) {
      if (kind == NodeKind::Null) {
        Fail(std::string("expected an array, found null (a boxed ") + type->GetName() +
             " holds an array)");
      }
      if (kind != NodeKind::Array) WrongKind("an array", kind);
      return ReadArray(value, static_cast<const ArrayType*>(type));
    }
    if (kind == NodeKind::Null) {
      Fail(std::string("expected a value, found null (a boxed ") + type->GetName() +
           " holds a value)");
    }
    // The first lambda gets a tag naming the C++ type of `type`; the second handles a type with no
    // boxed form.
    return Pyrm::VisitPlainType(
        type,
        [&](auto tag) -> Ref<Any> {
          auto boxed = Strob::MakeRef<Pyrm::Boxed<typename decltype(tag)::Type>>();
          ReadInto(value, boxed->value);
          return boxed;
        },
        [&]() -> Ref<Any> { Fail(std::string("type ") + type->GetName() + " has no boxed form"); });
  }

  // -- arrays -----------------------------------------------------------------------
  Ref<Any> ReadArray(Node array, const ArrayType* type) {
    Enter();
    Ref<Any> result(type->CreateInstance());
    if (!result) Fail(std::string("array type ") + type->GetName() + " has no instantiation");
    const Type* itemType = type->GetItemType();
    const TypeKind itemKind = itemType->GetKind();
    if (itemKind == TypeKind::Primitive || itemKind == TypeKind::Enumeration) {
      PrimitiveItems(array, result.get(), itemType);
    } else {
      DataItems(array, static_cast<Pyrm::DataArrayBase*>(result.get()), itemType);
    }
    Leave();
    return result;
  }
  // Items are collected first so that Reserve sizes the array once. A failed item is never pushed,
  // so the array closes up while later paths keep the tree's indices. Each item's type is tested
  // with HasItemType, with no cache.
  void DataItems(Node array, Pyrm::DataArrayBase* items, const Type* itemType) {
    std::vector<Ref<Any>> read;
    std::size_t cursor = 0;
    Node value = nullptr;
    for (std::size_t index = 0; tree_.NextItem(array, &cursor, &value); ++index) {
      const auto one = [&] {
        PushIndex(index);
        Ref<Any> item = ReadHeld(value, itemType);
        if (item && !items->HasItemType(item.get())) {
          Fail(std::string("item does not fit an array of ") + itemType->GetName());
        }
        read.push_back(std::move(item));
        Pop();
      };
      if (recover_) {
        ReadItemRecovering(one);
      } else {
        one();
      }
    }
    items->Reserve(read.size());
    for (const Ref<Any>& item : read) items->AppendAny(item.get());
  }
  // Calls each(read) with the reader of the plain items of `itemType`, as
  // the text decoder's WithItemReader: the same element types.
  template <class Each>
  void WithItemReader(const Type* itemType, Each&& each) {
    // An enumeration's items are read as their int32 indices.
    if (itemType->GetKind() == TypeKind::Enumeration) {
      each([&](Node v) -> std::int32_t { return ReadEnum(v, itemType); });
    } else {
      Pyrm::VisitPlainArrayItemType(
          itemType,
          [&](auto tag) {
            using T = typename decltype(tag)::Type;
            each([&](Node v) -> T { return Take(v, As<T>()); });
          },
          [&] { Fail(std::string("arrays of ") + itemType->GetName() + " cannot be read"); });
    }
  }
  // P, the element type, is deduced from what the reader returns, and elements are pushed one at a
  // time. A failed item is left out, and null is never an element.
  void PrimitiveItems(Node array, Any* target, const Type* itemType) {
    WithItemReader(itemType, [&](auto read) {
      using P = decltype(read(Node()));
      auto& elements = static_cast<Pyrm::Array<P>*>(target)->GetElements();
      std::size_t cursor = 0;
      Node value = nullptr;
      for (std::size_t index = 0; tree_.NextItem(array, &cursor, &value); ++index) {
        const auto one = [&] {
          PushIndex(index);
          if (KindOf(value) == NodeKind::Null) {
            Fail(std::string("expected a value, found null (an array of ") + itemType->GetName() +
                 " has no empty slots)");
          }
          elements.push_back(read(value));
          Pop();
        };
        if (recover_) {
          ReadItemRecovering(one);
        } else {
          one();
        }
      }
    });
  }

  ThreadState& state_;
  Tree& tree_;
  const DecodeOptions& options_;
  std::vector<Warning>* warnings_;
  // Levels entered so far, tested against maxDepth in Enter.
  std::size_t depth_ = 0;
  // The path, one frame per name or index, turned into text for each error and warning.
  std::vector<PathFrame> frames_;
  // Seen bits, a slice per object being read, with nested objects' slices above.
  std::vector<std::uint64_t> seen_;
  // Places (word*64 + bit) of required value fields given null, pushed in order, so an object's
  // own are on top when it ends.
  std::vector<std::size_t> nulls_;
  // Unknown keys of assumed types, with a base per object as for seen_.
  std::vector<Deferred> deferred_;
  // Warnings kept so far, tested against maxWarnings.
  std::size_t added_ = 0;
  // Warnings dropped beyond maxWarnings, reported by FinishWarnings.
  std::size_t omitted_ = 0;
  // Unknown-field messages made so far, limiting suggestions in lenient decodes.
  std::size_t suggested_ = 0;
  const bool recover_;
  mutable Failure failure_ = Failure::Value;
  std::vector<DecodeError::Error> errors_;
  // Set once the collected errors are thrown, so that no catch on the way up records them again.
  bool stopping_ = false;
};

// On any exception the omitted-warnings note is still added before rethrowing, so the caller's
// warnings end with that count.
Ref<Any> DecodeTreeAs(Tree& tree, Node root, const Type* declared, const DecodeOptions& options,
                      std::vector<Warning>* warnings) {
  TreeDecoder decoder(tState, tree, options, warnings);
  try {
    return decoder.Run(root, declared);
  } catch (...) {
    decoder.FinishAfterError();
    throw;
  }
}

}  // namespace
}  // namespace detail

// With no declared type, a non-null root must be an object that names its "_type".
Strob::Ref<Pyrm::Any> DecodeTree(Tree& tree, Tree::Node root, const DecodeOptions& options,
                                 std::vector<Warning>* warnings) {
  return detail::DecodeTreeAs(tree, root, nullptr, options, warnings);
}
// The root is read as `type`: an object of a concrete data type may leave out "_type", and an
// array root is read only when `type` is an array type.
Strob::Ref<Pyrm::Any> DecodeTree(Tree& tree, Tree::Node root, const Pyrm::Type& type,
                                 const DecodeOptions& options, std::vector<Warning>* warnings) {
  return detail::DecodeTreeAs(tree, root, &type, options, warnings);
}

}  // namespace Json
}  // namespace Kel
