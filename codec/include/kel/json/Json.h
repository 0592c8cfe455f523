// JSON for every value of the object model: data objects (faults included),
// managed-object references, boxed values and typed arrays, written and read
// through the type registry, with no code of its own per class.
//
//   std::string text = Kel::Json::Encode(*spec);                 // compact
//   auto copy = Kel::Json::DecodeAs<Kel::Vm::ConfigSpec>(text);  // Strob::Ref
//
// The mapping (every value round-trips exactly) is described in
// codec/README.md: its table is the contract of Encode and Decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "kel/json/Export.h"
#include "pyrm/Any.h"
#include "pyrm/Type.h"
#include "strob/Exception.h"
#include "strob/Object.h"

namespace Kel {
namespace Json {

// The deepest nesting of objects and arrays that is written or read by
// default: deeper input is an error, never a stack overflow.
constexpr std::size_t kDefaultMaxDepth = 1000;

struct EncodeOptions {
  // Two-space indentation and a line per field and item; compact otherwise.
  bool indent = false;
  // A graph nested deeper than this is refused with EncodeError.
  std::size_t maxDepth = kDefaultMaxDepth;
};

struct DecodeOptions {
  // Strict: an unknown field, and a missing required value field, are
  // errors. Lenient: unknown fields are skipped and reported as warnings,
  // missing required value fields keep their default, each with a warning
  // of kind Warning::Kind::MissingRequired (a reference field, required or
  // not, may always be absent or null), and a value that does not fit its
  // place (of the wrong kind or range, or an object naming an unknown or
  // unfitting "_type") is left unset with a warning (Warning::Kind::Dropped).
  // In both modes a key given twice in one object ("_type" and unknown keys
  // included) is an error.
  bool strict = true;
  // The most errors one decode finds before it stops (0: no limit). Past
  // the first, the decoder skips the value that failed and goes on with the
  // next member or item; DecodeError::Errors() lists what it found, in the
  // order met. Malformed JSON, and nesting beyond the limits, stop it at
  // once. 1 (the default) stops at the first error, at no cost to a valid
  // document.
  std::size_t maxErrors = 1;
  // Deeper nesting is an error (DecodeError), checked before the parser
  // descends.
  std::size_t maxDepth = kDefaultMaxDepth;
  // A larger document is refused before it is parsed; 0: no limit.
  std::size_t maxBytes = 0;
  // Template decoding, for objects written by hand to be compared with
  // `_IsEqual(other, true)`: a required value field may be absent or null,
  // and keeps its default (0, false, "", the first enumerator, the epoch).
  // Each such field, and each non-optional reference or array left null
  // (which any document may do, but which the partial comparison still
  // compares as given), is reported as a Warning of kind
  // Warning::Kind::MissingRequired. Unknown fields are still governed by
  // `strict`. The partial flag of `_IsEqual` relaxes only optional fields:
  // a non-optional field the template leaves out still takes part in the
  // comparison, with that default or null, so the template then matches
  // only objects holding the same; the warnings say which fields to fill
  // in. Costs one pass over each object's fields when it ends.
  bool allowMissingRequired = false;
  // The most warnings one decode appends; past it, one last warning of
  // kind Warning::Kind::Omitted gives the number left out. 0: no limit.
  std::size_t maxWarnings = 1000;
  // Whether the document `null` is accepted, as a null Ref. Callers that
  // need a value set it to false: `null` is then an error at its line and
  // column ("expected an object, found null").
  bool allowNull = true;
  // The threads that decode a stream of documents (LineDecoder,
  // DecodeLines in kel/json/Lines.h); 0: one per core. A single decode
  // runs on the caller's thread whatever this says.
  unsigned threads = 1;
};

// How many warnings of one decode look for a "did you mean" suggestion
// (errors always do), so that a document of many unknown keys costs no more
// than one without suggestions.
constexpr std::size_t kSuggestedWarnings = 20;

// Something a lenient or template decode skipped or filled in, and where.
struct Warning {
  enum class Kind {
    // A field its type does not have, skipped (lenient decodes). The first
    // kSuggestedWarnings of a decode suggest the closest field names.
    UnknownField,
    // A required field left out (allowMissingRequired): `path` is the
    // field's, `line` and `column` those of the object that lacks it.
    MissingRequired,
    // The last one, past DecodeOptions::maxWarnings: "N more warnings left
    // out", at the first of them, with no path.
    Omitted,
    // A value that does not fit its place, left unset (lenient decodes):
    // the error a strict decode gives, then what was lost ("the field is
    // left unset", "the item is left out").
    Dropped,
  };
  std::string message;     // e.g. "unknown field \"colour\" of kel.vm.ConfigSpec"
  std::string path;        // ".hardware.device[3].colour"
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // 1-based, in bytes
  Kind kind = Kind::UnknownField;
};

// A document that could not be decoded. what() is the whole message,
// "line:column: message (at .property.path)"; the parts are kept apart too.
// Messages say what was wrong in plain words: text that is not JSON starts
// with "malformed JSON: " ("malformed JSON: \"tru\" is not a JSON value;
// did you mean true?"), a document cut short names the innermost object or
// array left open (its path is the error's), an unknown field or type
// suggests the closest names, and every required field an object lacks is
// named in one message (at the path of the first).

class KEL_JSON_API DecodeError : public Strob::Exception {
 public:
  // One error of a decode: the parts of a DecodeError.
  struct Error {
    std::string message;
    std::string path;
    std::size_t line = 0;
    std::size_t column = 0;
  };
  DecodeError(std::string message, std::string path, std::size_t line, std::size_t column);
  // The errors of one decode (at least one), the first as this error's
  // message and parts.
  explicit DecodeError(std::vector<Error> errors);
  DecodeError(const DecodeError&) = default;
  ~DecodeError() override;
  // A heap copy that is a DecodeError, parts included (a copy kept through
  // Strob::Throwable keeps its class). Throws std::bad_alloc.
  Strob::Throwable* Clone() const override;
  // Throws a copy of this DecodeError.
  [[noreturn]] void Rethrow() const override;
  const std::string& Message() const noexcept { return message_; }
  const std::string& Path() const noexcept { return path_; }  // "" at the root
  std::size_t Line() const noexcept { return line_; }
  std::size_t Column() const noexcept { return column_; }
  // Every error the decode found (DecodeOptions::maxErrors), this one
  // first: one entry unless the decode was asked for more.
  const std::vector<Error>& Errors() const noexcept { return errors_; }

 private:
  std::string message_;
  std::string path_;
  std::size_t line_;
  std::size_t column_;
  std::vector<Error> errors_;
};

// `text` (from a document: a key, a value) as a message shows it: the
// control characters a terminal acts on (below U+0020, U+007F and
// U+0080..U+009F) written as JSON escapes ("\n", "\u001b"), the rest as
// it is. A DecodeError's what() shows the document's text so, and whoever
// prints a warning or an error's parts (which keep the text as it is)
// should too.
KEL_JSON_API std::string ShownText(std::string_view text);

// A value that cannot be written (nested deeper than the limit, a value no
// JSON form exists for). what() names the property path.
class KEL_JSON_API EncodeError : public Strob::Exception {
 public:
  EncodeError(std::string message, std::string path);
  EncodeError(const EncodeError&) = default;
  ~EncodeError() override;
  // A heap copy that is an EncodeError (as DecodeError::Clone).
  Strob::Throwable* Clone() const override;
  // Throws a copy of this EncodeError.
  [[noreturn]] void Rethrow() const override;
  const std::string& Path() const noexcept { return path_; }

 private:
  std::string path_;
};

// `value` as JSON; a null value is "null". Throws EncodeError, and
// std::bad_alloc.
KEL_JSON_API std::string Encode(const Pyrm::Any* value, const EncodeOptions& options = {});
inline std::string Encode(const Pyrm::Any& value, const EncodeOptions& options = {}) {
  return Encode(&value, options);
}
// The same, appended to `out`; on an exception `out` is left as it was.
KEL_JSON_API void EncodeTo(std::string& out, const Pyrm::Any* value,
                           const EncodeOptions& options = {});

// The JSON of a value as events rather than text, for building another
// language's values directly (a Python dict, list, str, ...). Encode
// writes its text from the same walk, so the two agree on everything:
// keys, "_type", boxes, the forms of values. Values reach the sink as
// the text's reader would take them: an integer exactly, a `double` as
// itself, a `float` as the double its shortest text reads as (0.1f as
// 0.1), a NaN or an infinity as the string "NaN", "Infinity" or
// "-Infinity", a date-time and binary as their strings. A key's text
// stays valid for the life of the process (the names of fields and the
// codec's own keys). A sink may throw; the walk then stops and passes the
// exception on.
class KEL_JSON_API EventSink {
 public:
  virtual ~EventSink();
  virtual void BeginObject() = 0;
  virtual void EndObject() = 0;
  virtual void BeginArray() = 0;
  virtual void EndArray() = 0;
  // The key of the next member of the object begun last.
  virtual void Key(std::string_view key) = 0;
  virtual void String(std::string_view text) = 0;  // valid UTF-8
  virtual void Integer(std::int64_t value) = 0;
  virtual void Double(double value) = 0;  // finite
  virtual void Bool(bool value) = 0;
  virtual void Null() = 0;
};

// `value` (null: one Null event) as events for `sink`, in the order
// Encode writes the text (options.indent does not matter). Throws
// EncodeError where Encode does, std::bad_alloc, and what the sink
// throws.
KEL_JSON_API void EncodeEvents(EventSink& sink, const Pyrm::Any* value,
                               const EncodeOptions& options = {});

// A new value read from `text` (null for the document "null"). The root
// names its type with "_type". Keys are compared unescaped ("\u005ftype"
// is "_type"); a key given twice in one object is an error. Throws
// DecodeError (nothing is built or kept then; the warnings found before
// the error are appended to `warnings`, as for a decode that succeeds) and
// std::bad_alloc. what() writes the control characters of the document's
// keys and values escaped (ShownText); the parts keep them. When `warnings` is given, a lenient
// decode appends what it skipped and a template decode (DecodeOptions::allowMissingRequired) the
// required fields it did not find, each as it is met (a missing field when its object closes, so
// inner objects first), up to DecodeOptions::maxWarnings. Linear in the
// size of the text (the warnings kept are sorted once by position to find
// their lines), with one exception: fields of a subtype that come before
// the "_type" naming it are passed over, then read, so a document whose
// objects do so at every level costs its size times its depth.
KEL_JSON_API Strob::Ref<Pyrm::Any> Decode(std::string_view text, const DecodeOptions& options = {},
                                          std::vector<Warning>* warnings = nullptr);
// The same, reading a root of type `type` (or a type derived from it); the
// root may then leave out "_type". Throws DecodeError when the root is of
// another type.
KEL_JSON_API Strob::Ref<Pyrm::Any> Decode(std::string_view text, const Pyrm::Type& type,
                                          const DecodeOptions& options = {},
                                          std::vector<Warning>* warnings = nullptr);
// Typed: DecodeAs<Kel::Vm::ConfigSpec>(text).
template <class T>
Strob::Ref<T> DecodeAs(std::string_view text, const DecodeOptions& options = {},
                       std::vector<Warning>* warnings = nullptr) {
  Strob::Ref<Pyrm::Any> value = Decode(text, *Pyrm::GetType<T>(), options, warnings);
  return Strob::Ref<T>(static_cast<T*>(value.get()));
}

// ---- Trees of plain values ---------------------------------------------------
// A caller that holds the JSON of a value as values of its own (Python's
// dicts and lists: kel.from_dict) has it read by the decoder's rules with
// no text in between: the same types, checks, errors and warnings as
// Decode gives for the text of the same tree. The caller describes its
// tree through a Tree; the decoder asks for what it reads, in the order of
// the tree's members (a tree's object holds each key once). Errors and
// warnings have line and column 0: a tree has none.
class KEL_JSON_API Tree {
 public:
  // A node of the tree, as the caller identifies it.
  using Node = const void*;
  enum class Kind {
    Null,
    Boolean,
    Integer,  // a whole number of any size (Integer() says whether it fits)
    Number,   // a number with a fraction or an exponent: a double
    String,
    Object,
    Array,
    Other,  // no JSON value: an error, which names it by Describe()
  };
  virtual ~Tree();
  virtual Kind KindOf(Node node) = 0;
  virtual bool Boolean(Node node) = 0;
  // An Integer node: true with its value when it fits 64 bits.
  virtual bool Integer(Node node, std::int64_t* value) = 0;
  // A Number node's value (it may be a NaN or an infinity, which JSON has
  // no number for: an error).
  virtual double Number(Node node) = 0;
  // An Integer or Number node as the text of a JSON number ("12", "0.1",
  // "1e+100"): messages show it, and a float is read from it.
  virtual std::string NumberText(Node node) = 0;
  // A String node's UTF-8, valid while the tree is; null data when the
  // string has no UTF-8 form (an error).
  virtual std::string_view String(Node node) = 0;
  // The member after `*cursor` (0 to start) of an Object node: false past
  // the last. The key's data is null when the key is not a string of
  // UTF-8 (an error).
  virtual bool NextMember(Node object, std::size_t* cursor, std::string_view* key, Node* value) = 0;
  // The item after `*cursor` (0 to start) of an Array node: false past the
  // last.
  virtual bool NextItem(Node array, std::size_t* cursor, Node* item) = 0;
  // What an Other node is, for the error ("a tuple").
  virtual std::string Describe(Node node) = 0;
};

// A new value read from the tree at `root`, as Decode reads the text of
// that tree (with `type` as Decode(text, type) does). The tree is read
// once, depth first, each node when its place is read; what the Tree
// throws passes on, nothing built kept. Nesting deeper than
// options.maxDepth is an error, as in a text; options.maxBytes does not
// apply. A value JSON has no form for (an Other node, a non-finite Number,
// a key that is not a string, a string with no UTF-8 form) stops the
// decode at once with a DecodeError at its path.
KEL_JSON_API Strob::Ref<Pyrm::Any> DecodeTree(Tree& tree, Tree::Node root,
                                              const DecodeOptions& options = {},
                                              std::vector<Warning>* warnings = nullptr);
KEL_JSON_API Strob::Ref<Pyrm::Any> DecodeTree(Tree& tree, Tree::Node root, const Pyrm::Type& type,
                                              const DecodeOptions& options = {},
                                              std::vector<Warning>* warnings = nullptr);

// ---- One value at a time ---------------------------------------------------
// The JSON of one member, one array item or one value as a field of a given
// type holds it: what Encode writes there and Decode reads there, with no
// object or array of the caller's own around it.
//
//   std::string text = Kel::Json::EncodeField(field, *disk);      // "16777216"
//   Kel::Json::DecodeField("8192", field, disk.get());             // sets it
//   auto five = Kel::Json::DecodeValue("5", Pyrm::Builtin::kInt);  // Boxed<int>

// The text Encode writes for the member of `field` in `object` (`field` is
// a field of the object's class or of a base), without its key: 5, "web-01",
// [1, 2], an object with "_type" only where its type is not the field's
// declared one. A member Encode leaves out (an unset optional, a null
// reference, a null or empty array) is "null". Indented, its inner lines
// are indented as those of a root. Throws as Encode does, the path of
// EncodeError starting with the field (".name").
KEL_JSON_API std::string EncodeField(const Pyrm::FieldInfo& field, const Pyrm::DataObject& object,
                                     const EncodeOptions& options = {});
// `value` (null: "null") as a field or array item declared of type
// `declared` holds it: an object without "_type" when its type is
// `declared`, with it when it is a subtype; a boxed value or an array bare
// (5, [1, 2]) when its type is `declared` (a string boxed for an
// enumeration too), else boxed as Encode writes it ({"_type": "int",
// "_value": 5}, as in an `any` field). Throws as Encode does.
KEL_JSON_API std::string EncodeValue(const Pyrm::Any* value, const Pyrm::Type& declared,
                                     const EncodeOptions& options = {});

// Reads `text`, the JSON of the member of `field` (as EncodeField writes
// it), into that member of `object`. `null` unsets an optional, reference
// or array field; for a required value field it counts as missing, as in a
// document: an error when strict, the member's default otherwise (a
// warning with allowMissingRequired). The object is changed only when the
// whole text is read: on DecodeError (line and column in `text`, path
// starting with ".name"), std::bad_alloc and any other exception the member
// is as it was. Reference and array members are stored through their
// setters. Warnings as Decode gives them, their paths starting with ".name".
KEL_JSON_API void DecodeField(std::string_view text, const Pyrm::FieldInfo& field,
                              Pyrm::DataObject* object, const DecodeOptions& options = {},
                              std::vector<Warning>* warnings = nullptr);
// A new value read from `text` as a field or array item declared of type
// `type` holds it (the inverse of EncodeValue): a data object, which may
// leave out "_type" (null for `null`); an `any` value, which names its type
// (a boxed value or an array boxed); a JSON array for an array type; a
// plain value for a primitive type, as its Pyrm::Boxed (5 is a
// Boxed<int> for kInt); an enumeration's value string, checked, as a
// Boxed<std::string>. Throws DecodeError, with line, column and path in
// `text`, and std::bad_alloc.
KEL_JSON_API Strob::Ref<Pyrm::Any> DecodeValue(std::string_view text, const Pyrm::Type& type,
                                               const DecodeOptions& options = {},
                                               std::vector<Warning>* warnings = nullptr);
// A new array of type `type` holding the one item `text` (as an item of
// such an array is written): the way to read an item of a plain array in
// its element type, an enumeration's as its 32-bit value included. An
// item of a data array may be `null` (a null slot); a plain one may not.
// Throws DecodeError, with line, column and path in `text`, and
// std::bad_alloc.
KEL_JSON_API Strob::Ref<Pyrm::Any> DecodeItem(std::string_view text, const Pyrm::ArrayType& type,
                                              const DecodeOptions& options = {},
                                              std::vector<Warning>* warnings = nullptr);

// `text` as a JSON string, escaped as Encode writes string fields:
// "say \"hi\"" for `say "hi"`. Throws EncodeError when `text` is not
// valid UTF-8, and std::bad_alloc.
KEL_JSON_API std::string Quote(std::string_view text);
// The text of the JSON string `json` (its quotes included), its escapes
// read as Decode reads them. Throws DecodeError when `json` is not one JSON
// string, and std::bad_alloc.
KEL_JSON_API std::string Unquote(std::string_view json);

}  // namespace Json

// The text form for people: the value as indented JSON. Never throws but
// std::bad_alloc (a graph too deep to write is shown as far as the limit).
KEL_JSON_API std::string ToString(const Pyrm::Any* value);
inline std::string ToString(const Pyrm::Any& value) { return ToString(&value); }

// The longest text ToString(const std::exception&) gives, in bytes.
constexpr std::size_t kMaxExceptionText = 4096;

// An exception for logs, on one line (line breaks in messages are written
// \n and \r):
//   a fault's   "kel.fault.FileNotFound: gone {"file":"[ds1] a.vmdk"}"
//               (Dump(), then its other fields in the compact text form),
//   a Strob::Throwable's  Dump(), e.g. "Kel::Json::DecodeError: 2:15: ...",
//   any other   its class and what(): "std::out_of_range: index 2 ...".
// At most kMaxExceptionText bytes: a longer text is cut at a character
// boundary and ends with "...". Never throws but std::bad_alloc; the cost
// is linear in the size of the fault.
KEL_JSON_API std::string ToString(const std::exception& error);

}  // namespace Kel

namespace Strob {
// Prints Kel::ToString(error); found by argument-dependent lookup for every
// exception of the runtimes, faults' exceptions and the codec's own
// included: `log << e` in a handler of Strob::Exception.
KEL_JSON_API std::ostream& operator<<(std::ostream& out, const Throwable& error);
}  // namespace Strob

namespace Pyrm {
// Prints Kel::ToString(value); found by argument-dependent lookup, so
// `std::cout << *spec` works for every class.
KEL_JSON_API std::ostream& operator<<(std::ostream& out, const Any& value);
}  // namespace Pyrm
