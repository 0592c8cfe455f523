// Property paths: parsing, resolution against a value, JSON Pointers.
#include "kel/change/Path.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "Values.h"
#include "kel/json/Json.h"
#include "pyrm/Array.h"
#include "pyrm/Type.h"

namespace Kel {
namespace Change {

namespace {

std::string PathWhat(const std::string& message, const std::string& failedAt) {
  std::string what = message;
  what += " (at ";
  what += failedAt.empty() ? std::string("the root") : failedAt;
  what += ')';
  return what;
}

// Appends step `step` to `text` as a path writes it.
void AppendStep(std::string& text, const PathStep& step) {
  if (step.IsItem()) {
    text += '[';
    text += std::to_string(step.index);
    text += ']';
  } else {
    text += '.';
    text += step.name;
  }
}

const char* TypeNameOf(const Pyrm::Any* value) {
  const Pyrm::Type* type = value->_GetType();
  return type != nullptr ? type->GetName() : "a value of unknown type";
}

}  // namespace

// what() names a document's keys and values with their control characters
// escaped (Json::ShownText), as the decoder's does; the parts keep them.
PathError::PathError(std::string message, std::string path, std::string failedAt)
    : Strob::Exception(PathWhat(Json::ShownText(message), Json::ShownText(failedAt))),
      message_(std::move(message)),
      path_(std::move(path)),
      failedAt_(std::move(failedAt)) {}

PathError::~PathError() = default;

Strob::Throwable* PathError::Clone() const { return new PathError(*this); }

void PathError::Rethrow() const { throw PathError(*this); }

std::vector<PathStep> ParsePath(std::string_view path) {
  std::vector<PathStep> steps;
  std::size_t at = 0;
  auto fail = [&](const std::string& message) {
    throw PathError(message, std::string(path), std::string(path.substr(0, at + 1)));
  };
  while (at < path.size()) {
    PathStep step;
    if (path[at] == '.') {
      std::size_t end = at + 1;
      while (end < path.size() && path[end] != '.' && path[end] != '[') ++end;
      if (end == at + 1) fail("a field name is missing after '.'");
      step.name.assign(path.substr(at + 1, end - at - 1));
      if (step.name.find(']') != std::string::npos) fail("a field name holds ']'");
      at = end;
    } else if (path[at] == '[') {
      std::size_t end = at + 1;
      std::size_t index = 0;
      while (end < path.size() && path[end] >= '0' && path[end] <= '9') {
        const std::size_t digit = static_cast<std::size_t>(path[end] - '0');
        if (index > (std::numeric_limits<std::size_t>::max() - digit) / 10) {
          at = end;
          fail("the index is too large");
        }
        index = index * 10 + digit;
        ++end;
      }
      if (end == at + 1 || end >= path.size() || path[end] != ']') {
        at = end < path.size() ? end : path.size() - 1;
        fail("an index is a decimal number followed by ']'");
      }
      step.index = index;
      at = end + 1;
    } else {
      fail(std::string("a step starts with '.' or '[', not '") + path[at] + "'");
    }
    steps.push_back(std::move(step));
  }
  return steps;
}

const char* ToString(PlaceKind kind) noexcept {
  switch (kind) {
    case PlaceKind::absent:
      return "absent";
    case PlaceKind::object:
      return "object";
    case PlaceKind::array:
      return "array";
    case PlaceKind::value:
      return "value";
  }
  return "unknown";
}

namespace {

PlaceKind KindOf(const Pyrm::Any* value) {
  if (value == nullptr) return PlaceKind::absent;
  if (dynamic_cast<const Pyrm::DataObject*>(value) != nullptr) return PlaceKind::object;
  if (dynamic_cast<const Pyrm::Collection*>(value) != nullptr) return PlaceKind::array;
  return PlaceKind::value;
}

// A walk along a path, one step at a time: Resolve takes every step of a
// path, PointerPath one per token of a pointer, asking between the steps
// whether the JSON form holds a box there.
class Walker {
 public:
  explicit Walker(const Pyrm::Any* root) {
    if (root == nullptr) throw std::invalid_argument("Kel::Change::Resolve: the root is null");
    place_.kind = KindOf(root);
    place_.value = Strob::Ref<Pyrm::Any>(const_cast<Pyrm::Any*>(root));
  }

  const Place& Here() const noexcept { return place_; }
  // The path walked so far.
  const std::string& At() const noexcept { return at_; }

  // Whether the JSON form writes the value here as a box, {"_type": ...,
  // "_value": ...}: an array held where its type is not the declared one
  // (a root array, an array in an `any` field or an `any[]` item), or a
  // value held by an `any` field or item (a plain field's value is not
  // boxed).
  bool Boxed() const noexcept {
    if (place_.kind == PlaceKind::array) return place_.value->_GetType() != place_.type;
    return place_.kind == PlaceKind::value && !plain_;
  }

  // Takes `step`. Returns "" when it fits, or why it does not (the path
  // walked then includes the step). `wrapped` (when given) is set to
  // whether the step is an item of an array held where its type is not
  // the declared one.
  std::string Step(const PathStep& step, bool* wrapped) {
    AppendStep(at_, step);
    const Pyrm::Any* current = place_.value.get();
    const Pyrm::Type* declared = place_.type;
    if (wrapped != nullptr) *wrapped = false;
    if (current == nullptr) {
      // Absent: the rest of the path has nothing to be checked against.
      place_.type = nullptr;
      place_.field = nullptr;
      place_.item = step.IsItem();
      return {};
    }
    if (plain_ || place_.kind == PlaceKind::value) {
      return std::string("a value of type ") + TypeNameOf(current) + " has no " +
             (step.IsItem() ? "items" : "fields");
    }
    if (!step.IsItem()) return Field(current, step.name);
    // An item.
    const Pyrm::Type* arrayType = current->_GetType();
    if (place_.kind != PlaceKind::array || arrayType == nullptr ||
        arrayType->GetKind() != Pyrm::TypeKind::Array) {
      return std::string("an object of type ") + TypeNameOf(current) + " has no items";
    }
    if (wrapped != nullptr) *wrapped = arrayType != declared;
    const Pyrm::Type* itemType = static_cast<const Pyrm::ArrayType*>(arrayType)->GetItemType();
    place_.field = nullptr;
    place_.item = true;
    place_.type = itemType;
    if (const auto* items = dynamic_cast<const Pyrm::DataArrayBase*>(current)) {
      place_.value =
          step.index < items->GetLength()
              ? Strob::Ref<Pyrm::Any>(const_cast<Pyrm::Any*>(items->GetAnyAt(step.index)))
              : Strob::Ref<Pyrm::Any>();
      place_.kind = KindOf(place_.value.get());
      return {};
    }
    const auto* collection = static_cast<const Pyrm::Collection*>(current);
    if (step.index < collection->GetCollectionLength()) {
      place_.value = detail::BoxElement(current, step.index);
      if (!place_.value) {
        return std::string("the elements of an array of type ") + TypeNameOf(current) +
               " cannot be read";
      }
      place_.kind = PlaceKind::value;
      plain_ = true;
    } else {
      place_.value.reset();
      place_.kind = PlaceKind::absent;
    }
    return {};
  }

 private:
  std::string Field(const Pyrm::Any* current, const std::string& name) {
    if (const auto* reference = dynamic_cast<const Pyrm::MoRef*>(current)) {
      // The two parts of a managed-object reference, as its JSON form names
      // them: plain strings.
      if (name != "type" && name != "value") {
        return std::string(Pyrm::Builtin::kMoRef.GetName()) + " has no field \"" + name +
               "\": a managed-object reference has only \"type\" and \"value\"";
      }
      place_.field = nullptr;
      place_.item = false;
      place_.type = &Pyrm::Builtin::kString;
      place_.value = Strob::MakeRef<Pyrm::Boxed<std::string>>(
          name == "type" ? reference->GetTypeName() : reference->GetId());
      place_.kind = PlaceKind::value;
      plain_ = true;
      return {};
    }
    const auto* object = dynamic_cast<const Pyrm::DataObject*>(current);
    if (object == nullptr) {
      return std::string("an array of type ") + TypeNameOf(current) + " has no fields";
    }
    const Pyrm::DataObjectType* type = object->_GetDataType();
    const Pyrm::FieldInfo* field = type != nullptr ? type->FindField(name.c_str()) : nullptr;
    if (field == nullptr) {
      return (type != nullptr ? std::string(type->GetName()) : std::string("the object")) +
             " has no field \"" + name + "\"";
    }
    place_.field = field;
    place_.item = false;
    place_.type = detail::DeclaredType(*field);
    if (Pyrm::IsReferenceKind(field->kind) || Pyrm::IsArrayKind(field->kind)) {
      place_.value = Strob::Ref<Pyrm::Any>(detail::HeldOf(*field, object));
      place_.kind = KindOf(place_.value.get());
    } else {
      place_.value = detail::FieldValue(*field, object);
      place_.kind = place_.value ? PlaceKind::value : PlaceKind::absent;
      plain_ = true;
    }
    return {};
  }

  Place place_;
  // A plain value reached by the last step has no object of its own to
  // step into.
  bool plain_ = false;
  std::string at_;
};

// Resolves the steps; `wrapped` (when given) receives, per step, whether the
// step is an item of an array held where its type is not the declared one.
Place ResolveSteps(const Pyrm::Any* root, std::string_view path, const std::vector<PathStep>& steps,
                   std::vector<bool>* wrapped) {
  Walker walker(root);
  for (const PathStep& step : steps) {
    bool item = false;
    const std::string failure = walker.Step(step, &item);
    if (!failure.empty()) throw PathError(failure, std::string(path), walker.At());
    if (wrapped != nullptr) wrapped->push_back(item);
  }
  return walker.Here();
}

}  // namespace

Place Resolve(const Pyrm::Any* root, std::string_view path) {
  return ResolveSteps(root, path, ParsePath(path), nullptr);
}

namespace {

std::string Pointer(const std::vector<PathStep>& steps, const std::vector<bool>& wrapped) {
  std::string pointer;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].IsItem()) {
      if (wrapped[i]) pointer += "/_value";
      pointer += '/';
      pointer += std::to_string(steps[i].index);
    } else {
      pointer += '/';
      // Field names hold neither '~' nor '/' in practice; escape them anyway.
      for (char c : steps[i].name) {
        if (c == '~') {
          pointer += "~0";
        } else if (c == '/') {
          pointer += "~1";
        } else {
          pointer += c;
        }
      }
    }
  }
  return pointer;
}

}  // namespace

std::string ToJsonPointer(std::string_view path) {
  const std::vector<PathStep> steps = ParsePath(path);
  std::vector<bool> wrapped(steps.size(), false);
  if (!steps.empty() && steps[0].IsItem()) wrapped[0] = true;
  return Pointer(steps, wrapped);
}

std::string JsonPointer(const Pyrm::Any* root, std::string_view path) {
  const std::vector<PathStep> steps = ParsePath(path);
  std::vector<bool> wrapped;
  wrapped.reserve(steps.size());
  ResolveSteps(root, path, steps, &wrapped);
  return Pointer(steps, wrapped);
}

std::string PointerPath(const Pyrm::Any* root, std::string_view pointer, bool* unboxed) {
  if (unboxed != nullptr) *unboxed = false;
  if (!pointer.empty() && pointer[0] != '/') {
    throw PathError("a JSON Pointer starts with \"/\" (or is \"\" for the root)",
                    std::string(pointer), std::string(pointer.substr(0, 1)));
  }
  std::optional<Walker> walker;
  if (root != nullptr) walker.emplace(root);
  bool inBox = false;  // the last token was a box's "_value"
  std::string path;
  std::string token;
  for (std::size_t start = 1; start <= pointer.size();) {
    const std::size_t end = std::min(pointer.find('/', start), pointer.size());
    const std::string at(pointer.substr(0, end));
    auto fail = [&](const std::string& message) {
      throw PathError(message, std::string(pointer), at);
    };
    token.clear();
    for (std::size_t i = start; i < end; ++i) {
      if (pointer[i] != '~') {
        token += pointer[i];
      } else if (i + 1 < end && (pointer[i + 1] == '0' || pointer[i + 1] == '1')) {
        token += pointer[++i] == '0' ? '~' : '/';
      } else {
        fail("malformed JSON Pointer: \"~\" is written \"~0\", and \"/\" in a name \"~1\"");
      }
    }
    start = end + 1;
    if (token == "_value" && !inBox && walker && walker->Boxed()) {
      inBox = true;
      continue;
    }
    inBox = false;
    PathStep step;
    const bool digits =
        !token.empty() && token.find_first_not_of("0123456789") == std::string::npos;
    if (digits) {
      if (token.size() > 1 && token[0] == '0') {
        fail("malformed JSON Pointer: the index \"" + token + "\" has a leading zero");
      }
      if (token.size() > 18) fail("the index \"" + token + "\" is too large");
      step.index = std::stoull(token);
    } else if (token == "-") {
      fail("\"-\" names the end of an array, where nothing is yet");
    } else if (token.empty() || token.find_first_of(".[]") != std::string::npos) {
      fail("no field is named \"" + token + "\"");
    } else {
      step.name = token;
    }
    AppendStep(path, step);
    // Where a step does not fit the graph the rest is only text: Resolve
    // says what is wrong with it.
    if (walker && !walker->Step(step, nullptr).empty()) walker.reset();
  }
  if (unboxed != nullptr) *unboxed = inBox;
  return path;
}

}  // namespace Change
}  // namespace Kel
