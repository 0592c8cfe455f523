// Applying JSON Patch documents (RFC 6902) to objects of the model, and
// explaining why an object does not match a partial template.
//
//   Kel::Change::ApplyPatch(*spec, R"([
//     {"op": "replace", "path": "/memoryMB", "value": 8192},
//     {"op": "add", "path": "/deviceChange/-", "value": {"operation": "add"}}
//   ])");
//
// A patch works on the object's JSON form as the codec writes it
// (codec/README.md): JSON Pointer paths (RFC 6901, "~0" for "~" and "~1"
// for "/") name fields by their schema names and array items by their
// index, "-" after the last item; values are the codec's JSON for the
// declared type of the place they go to ("_type" where the value's type
// differs from it). An array held where its type is not the declared one
// (the root, an `any` field, an item of an `any[]`) is written
// {"_type": ..., "_value": [...]}: its items are "/_value/3" (or "/3").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kel/change/Export.h"
#include "kel/json/Json.h"
#include "pyrm/Any.h"
#include "strob/Exception.h"
#include "strob/Object.h"

namespace Kel {
namespace Change {

// A patch that cannot be applied: a malformed document, a path that does
// not fit the object, a member that is missing, an index out of range, a
// value of the wrong type, a failed "test". what() is the whole message,
// "operation 2 (replace /hardware/device/3/key): index 3 is out of range
// for an array of length 2"; the parts are kept apart too.
class KEL_CHANGE_API PatchError : public Strob::Exception {
 public:
  // Operation() of an error about the document as a whole.
  static constexpr std::size_t kDocument = static_cast<std::size_t>(-1);

  PatchError(std::string message, std::size_t operation, std::string op, std::string path,
             std::size_t line = 0, std::size_t column = 0);
  // The 0-based index of the failing operation in the patch, or kDocument.
  std::size_t Operation() const noexcept { return operation_; }
  // Its "op" ("replace"), empty when unknown.
  const std::string& Op() const noexcept { return op_; }
  // The pointer at fault: the operation's "path", or its "from" when that
  // one does not resolve.
  const std::string& Path() const noexcept { return path_; }
  // What is wrong, without the operation.
  const std::string& Message() const noexcept { return message_; }
  // Where in the patch document, 1-based (the column in bytes); 0 when
  // unknown. Malformed JSON: where it is malformed. A value that cannot be
  // read: where in the value the codec stopped, counted in the patch
  // document. Any other failure of an operation: where the operation
  // starts. what() does not repeat them.
  std::size_t Line() const noexcept { return line_; }
  std::size_t Column() const noexcept { return column_; }

 private:
  std::string message_;
  std::size_t operation_;
  std::string op_;
  std::string path_;
  std::size_t line_;
  std::size_t column_;
};

struct PatchOptions {
  // Passed to the decoder for every value of the patch.
  std::size_t maxDepth = Json::kDefaultMaxDepth;
  // A larger patch document is refused before it is parsed; 0: no limit.
  std::size_t maxBytes = 0;
};

// Applies the RFC 6902 patch `patch` (a JSON array of operations: add,
// remove, replace, move, copy, test) to `target` in place, in order, each
// operation seeing the changes of the ones before it.
//
// All or nothing: when an operation fails, or memory runs out, the changes
// of the operations before it are undone and `target` is left as it was
// (the objects it held are the same objects again, with the same values);
// then PatchError (or std::bad_alloc) is thrown.
//
// Changes are made in place, to the objects `target` holds: a sub-object
// shared with other holders (the same object set into two fields, or held
// by a Strob::Ref elsewhere) changes for all of them. "move" moves the
// object itself; "copy" stores a deep copy. Nothing else may read or write
// the graph while the patch is applied.
//
// The JSON form decides what is present: an unset optional, a null
// reference and a null or empty array are absent, so "replace", "remove"
// and "test" want them set, "add" sets them, and "remove" unsets an
// optional or nulls a reference or array field. A required value field
// cannot be removed or set to null. A null or empty array field takes
// items at "/field/0" and "/field/-" (the two hold the same data). Here the
// root ("") is changed in place: a value of its own dynamic type replaces
// its data; a value of another class is refused (the form below may
// replace the root). The root cannot be removed. A managed-object reference
// has the members "type" and "value"; the inside of a boxed value in an
// `anyType` field is not addressable (replace the whole value). Every
// string is valid UTF-8, as the codec wants it; "test" compares values
// strictly, except that a NaN equals a NaN.
//
// Cost: each operation walks its path (linear in its length, a field lookup
// per step) and reads its value: booleans, numbers, enumerations, date-times
// and plain ASCII strings directly, anything else with the codec (a decode
// per value). Inserting or removing an array item, of a data array or a plain
// one, shifts the items after it (appending is amortised constant time). To
// take the changes back, the undo log keeps per operation only what the
// operation replaced or removed (an item, a field's old value, the object or
// array a place held, by reference), so its memory is proportional to what
// the patch changes, not to the size of the arrays it touches. Throws
// PatchError, std::bad_alloc, and Strob::StackExhaustedException for a value
// nested too deeply for the thread's stack.
KEL_CHANGE_API void ApplyPatch(Pyrm::Any& target, std::string_view patch,
                               const PatchOptions& options = {});

// The same, for a root held by `root` (not null), which an operation on ""
// may replace by a value of another class ("_type" naming it, as MakePatch
// writes when the two roots differ in class): `root` then holds the new
// object, and the object it held before is left as the operations before
// the replacement made it. A value of the root's own class still changes
// the root in place. On failure `root` holds the object it held, as it was.
// Throws as the in-place form does, and std::invalid_argument for a null
// root.
KEL_CHANGE_API void ApplyPatch(Strob::Ref<Pyrm::Any>& root, std::string_view patch,
                               const PatchOptions& options = {});

// Where `object` departs from the partial template `pattern`, that is why
// object->_IsEqual(pattern, true) is false: the paths in the syntax of
// _DiffProperties (".config.hardware.device[2].key"; "" for the root itself),
// in field order, each the first place of its branch that differs (nothing
// below it is reported). Empty exactly when the object matches, except that
// here a NaN matches a NaN (as in change reports and in "test"), where
// _IsEqual finds them unequal. As the partial flag does, an unset optional of
// the template, or an optional reference or array field that is null (or an
// empty array) in it, matches anything; a required field is compared whatever
// the template holds. Objects of different classes differ as a whole, data
// arrays of different lengths at the array's path, and plain arrays,
// managed-object references and boxed values as a whole; faults, which
// _DiffProperties reports as a whole, are explained field by field, as
// _IsEqual compares them.
//
// Cost: linear in the size of the two graphs, as _IsEqual. Throws
// std::bad_alloc, and Strob::StackExhaustedException for graphs nested too
// deeply for the thread's stack.
KEL_CHANGE_API std::vector<std::string> Explain(const Pyrm::Any& object, const Pyrm::Any& pattern);

// A template match: where an object departs from a template document.
struct TemplateMatch {
  // The departing paths, as Explain gives them.
  std::vector<std::string> paths;
  // Under the object model's rule, those of `paths` that are required fields
  // the template left out, compared with the default the decoder gave them.
  std::vector<std::string> defaulted;
  bool Matches() const noexcept { return paths.empty(); }
};

// Explain for a template that was a document: `leftOut` holds the paths
// of the required fields the document left out (the paths of the
// decoder's Warning::Kind::MissingRequired warnings of a template decode,
// DecodeOptions::allowMissingRequired). By default they match anything, as
// an unset optional does: a template is partial the way a document is.
// With `objectModelRule`, they are compared with their defaults as
// _IsEqual's partial flag compares them (the result is then Explain's),
// and those that depart are named in `defaulted` too. Costs as Explain,
// plus a hash look-up per value field of a template object that left a
// field out. Throws as Explain does.
KEL_CHANGE_API TemplateMatch Explain(const Pyrm::Any& object, const Pyrm::Any& pattern,
                                     const std::vector<std::string>& leftOut,
                                     bool objectModelRule = false);

struct TemplateOptions {
  // How the template is read. Strict by default: an unknown field is an
  // error, as in any document. allowMissingRequired is always set, and
  // maxWarnings not applied (every left-out field must be known). The
  // template may leave out "_type": its root is then of `object`'s type.
  Json::DecodeOptions decode;
  // See Explain above.
  bool objectModelRule = false;
};

// One call from template text: decodes `templateText` as a template of
// `object`'s type and explains where `object` departs from it, required
// fields the text left out matching anything.
//
//   auto match = Kel::Change::MatchTemplate(*disk, R"({"capacityInKB": 16777216})");
//   if (!match.Matches()) for (auto& path : match.paths) std::cout << path << '\n';
//
// `warnings`, when given, receives the decoder's other warnings (unknown
// fields of a lenient decode). Throws Kel::Json::DecodeError for text that
// is not a template of that type (the document `null` included, at its
// line and column), and what Explain throws.
KEL_CHANGE_API TemplateMatch MatchTemplate(const Pyrm::Any& object, std::string_view templateText,
                                           const TemplateOptions& options = {},
                                           std::vector<Json::Warning>* warnings = nullptr);

}  // namespace Change
}  // namespace Kel
