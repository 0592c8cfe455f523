// Property paths: parsing, resolution against a value, JSON Pointers.
#include "kel/change/Path.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "Values.h"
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

PathError::PathError(std::string message, std::string path, std::string failedAt)
    : Strob::Exception(PathWhat(message, failedAt)),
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

// Resolves the steps; `wrapped` (when given) receives, per step, whether the
// step is an item of an array held where its type is not the declared one.
Place ResolveSteps(const Pyrm::Any* root, std::string_view path, const std::vector<PathStep>& steps,
                   std::vector<bool>* wrapped) {
  if (root == nullptr) throw std::invalid_argument("Kel::Change::Resolve: the root is null");
  Place place;
  place.kind = KindOf(root);
  place.value = Strob::Ref<Pyrm::Any>(const_cast<Pyrm::Any*>(root));
  std::string at;
  // A plain value reached by the last step has no object of its own to step into.
  bool plain = false;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const PathStep& step = steps[i];
    AppendStep(at, step);
    const Pyrm::Any* current = place.value.get();
    const Pyrm::Type* declared = place.type;
    if (wrapped != nullptr) wrapped->push_back(false);
    if (current == nullptr) {
      // Absent: the rest of the path has nothing to be checked against.
      place.type = nullptr;
      place.field = nullptr;
      place.item = step.IsItem();
      continue;
    }
    if (plain || place.kind == PlaceKind::value) {
      throw PathError(std::string("a value of type ") + TypeNameOf(current) + " has no " +
                          (step.IsItem() ? "items" : "fields"),
                      std::string(path), at);
    }
    if (!step.IsItem()) {
      const auto* object = dynamic_cast<const Pyrm::DataObject*>(current);
      if (object == nullptr) {
        throw PathError(std::string("an array of type ") + TypeNameOf(current) + " has no fields",
                        std::string(path), at);
      }
      const Pyrm::DataObjectType* type = object->_GetDataType();
      const Pyrm::FieldInfo* field = type != nullptr ? type->FindField(step.name.c_str()) : nullptr;
      if (field == nullptr) {
        throw PathError(
            (type != nullptr ? std::string(type->GetName()) : std::string("the object")) +
                " has no field \"" + step.name + "\"",
            std::string(path), at);
      }
      place.field = field;
      place.item = false;
      place.type = detail::DeclaredType(*field);
      if (Pyrm::IsReferenceKind(field->kind) || Pyrm::IsArrayKind(field->kind)) {
        place.value = Strob::Ref<Pyrm::Any>(detail::HeldOf(*field, object));
        place.kind = KindOf(place.value.get());
      } else {
        place.value = detail::FieldValue(*field, object);
        place.kind = place.value ? PlaceKind::value : PlaceKind::absent;
        plain = true;
      }
      continue;
    }
    // An item.
    const Pyrm::Type* arrayType = current->_GetType();
    if (place.kind != PlaceKind::array || arrayType == nullptr ||
        arrayType->GetKind() != Pyrm::TypeKind::Array) {
      throw PathError(std::string("an object of type ") + TypeNameOf(current) + " has no items",
                      std::string(path), at);
    }
    if (wrapped != nullptr) wrapped->back() = arrayType != declared;
    const Pyrm::Type* itemType = static_cast<const Pyrm::ArrayType*>(arrayType)->GetItemType();
    place.field = nullptr;
    place.item = true;
    place.type = itemType;
    if (const auto* items = dynamic_cast<const Pyrm::DataArrayBase*>(current)) {
      place.value = step.index < items->GetLength()
                        ? Strob::Ref<Pyrm::Any>(const_cast<Pyrm::Any*>(items->GetAnyAt(step.index)))
                        : Strob::Ref<Pyrm::Any>();
      place.kind = KindOf(place.value.get());
    } else {
      const auto* collection = static_cast<const Pyrm::Collection*>(current);
      if (step.index < collection->GetCollectionLength()) {
        place.value = detail::BoxElement(current, step.index);
        if (!place.value) {
          throw PathError(std::string("the elements of an array of type ") + TypeNameOf(current) +
                              " cannot be read",
                          std::string(path), at);
        }
        place.kind = PlaceKind::value;
        plain = true;
      } else {
        place.value.reset();
        place.kind = PlaceKind::absent;
      }
    }
  }
  return place;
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

}  // namespace Change
}  // namespace Kel
