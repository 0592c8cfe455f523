// Property paths as `_DiffProperties` writes them (".hardware.device[3].backing.fileName",
// "[5000].vm.name" below a root array), resolved against a value through the
// type registry, and written as JSON Pointers into the codec's JSON form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kel/change/Export.h"
#include "pyrm/Any.h"
#include "pyrm/Type.h"
#include "strob/Exception.h"
#include "strob/Object.h"

namespace Kel {
namespace Change {

// A path that cannot be read, or does not fit the value it is resolved
// against. what() is "message (at .step.path)", naming the path up to the
// step that failed; Path() is the whole path.
class KEL_CHANGE_API PathError : public Strob::Exception {
 public:
  PathError(std::string message, std::string path, std::string failedAt);
  PathError(const PathError&) = default;
  ~PathError() override;
  Strob::Throwable* Clone() const override;
  [[noreturn]] void Rethrow() const override;

  const std::string& Message() const noexcept { return message_; }
  // The whole path that was resolved.
  const std::string& Path() const noexcept { return path_; }
  // The path up to and including the step that failed ("" for the root).
  const std::string& FailedAt() const noexcept { return failedAt_; }

 private:
  std::string message_;
  std::string path_;
  std::string failedAt_;
};

// One step of a path: a field (".device") or an item ("[3]").
struct PathStep {
  std::string name;       // the field's name; empty for an item
  std::size_t index = 0;  // the item's index
  bool IsItem() const noexcept { return name.empty(); }
};

// The steps of `path`; "" is the root (no steps). Throws PathError for text
// that is not a path: a step that does not start with '.' or '[', an empty
// field name, an index that is not a decimal number or does not fit
// std::size_t, a missing ']'. Linear in the length of the path.
KEL_CHANGE_API std::vector<PathStep> ParsePath(std::string_view path);

// What a path leads to.
enum class PlaceKind {
  absent,  // an unset optional, a null reference or array, a null array item,
           // an index past the end, or anything below one of these
  object,  // a data object, fault or managed-object reference
  array,   // an array (possibly empty)
  value,   // a plain value of a field or array element, a boxed value, or the
           // "type" or "value" of a managed-object reference
};

KEL_CHANGE_API const char* ToString(PlaceKind kind) noexcept;

struct Place {
  PlaceKind kind = PlaceKind::absent;
  // The object or array itself (shared with the graph, not a copy); for a
  // plain value a new boxed copy (Pyrm::Boxed<T>; an enumeration's value as
  // Boxed<std::string> of its name, or Boxed<int> for a value with no name);
  // a boxed value held by an `any` field is the held box itself. Null when
  // absent.
  Strob::Ref<Pyrm::Any> value;
  // The type the place declares: the field's type (its array type for an
  // array field, the primitive type for a value field), the item type of an
  // array for an item, the string type for a part of a managed-object
  // reference; null at the root, and for the fields of a value whose kind
  // has no descriptor.
  const Pyrm::Type* type = nullptr;
  // The field of the last step, when the last step is a field (null for a
  // part of a managed-object reference, which no descriptor lists).
  const Pyrm::FieldInfo* field = nullptr;
  // The last step is an array item.
  bool item = false;
};

// Resolves `path` against `root`. Fields are looked up on each object's
// dynamic class, so a field of a subclass resolves where such an object is
// held; a managed-object reference has the two fields its JSON form
// names, "type" and "value" (".task.value"), as strings. Below an absent value the rest of the path
// is only parsed (there is no object to check it against) and the result is absent. Linear in the
// number of steps and the number of fields of the classes passed; never
// recurses. Throws PathError when the text is not a path or a step does not
// fit: a field the object's class does not have, a field or item step on a
// plain value, an item step on something that is not an array, a field step
// on an array; throws std::invalid_argument for a null root, and
// std::bad_alloc.
KEL_CHANGE_API Place Resolve(const Pyrm::Any* root, std::string_view path);

// `path` as a JSON Pointer (RFC 6901) into the codec's JSON form of the
// value it was taken from: ".hardware.device[3]" is "/hardware/device/3";
// a path starting with an item ("[3].name") is below a root array, whose
// JSON form is {"_type": "...[]", "_value": [...]}: "/_value/3/name". Items
// of an array held by an `any` field also sit under "_value": use
// JsonPointer(root, path) for those. Throws PathError for text that is not a
// path.
KEL_CHANGE_API std::string ToJsonPointer(std::string_view path);
// The same, with the "_value" step of every array held where its type is not
// the declared one (a root array, an array in an `any` field or in an
// `any[]` item) found by resolving the path against `root`. Throws as
// Resolve does.
KEL_CHANGE_API std::string JsonPointer(const Pyrm::Any* root, std::string_view path);

// The property path a JSON Pointer into the codec's JSON form of `root`
// names, the inverse of JsonPointer(root, path): "/hardware/device/0/key" is
// ".hardware.device[0].key", "/task/value" is ".task.value". A token of
// digits is an item, any other a field. "_value" is the step into what a
// box holds ({"_type": "int[]", "_value": [1, 2]}: a root array, an array
// or value held by an `any` field or item), taken where `root`'s JSON form
// has a box; anywhere else it is a field's name like any other token. Where
// a step does not fit the graph, and below an absent value, the rest of the
// pointer is converted as text (Resolve then says what is wrong with it);
// with a null root, all of it (only the pointer's form is checked).
// `unboxed`, when given, is set to whether the last token was a box's
// "_value" (the path then names the box). Throws PathError for a pointer
// that is malformed (neither "" nor starting with "/", a "~" not followed
// by "0" or "1", an index with a leading zero) or names what no path can
// ("-", the end of an array; a name that is empty or holds '.', '[' or
// ']'). Linear in the pointer's length; never recurses.
KEL_CHANGE_API std::string PointerPath(const Pyrm::Any* root, std::string_view pointer,
                                       bool* unboxed = nullptr);

}  // namespace Change
}  // namespace Kel
