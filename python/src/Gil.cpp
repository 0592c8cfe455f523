// The estimate of a call's work that decides whether it lets the GIL go
// (Binding.h, WithoutGilIfLong).
#include <array>
#include <cstdint>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Binding.h"
#include "pyrm/Array.h"
#include "pyrm/ArrayMember.h"
#include "pyrm/FieldKind.h"
#include "pyrm/Type.h"

namespace Kel {
namespace Python {

// What the estimate reads of the C++ classes met so far (one type each),
// and the last ones found by where their type_info lies; guarded by the
// GIL, as the estimate runs before the work lets it go. Keyed by the C++
// class, which costs a load to find, where a value's _GetType() looks the
// registry up.
struct GilShapes {
  // What the estimate reads of a type: for a class, its fields' count
  // (bases' included) and where its references and arrays are, so that an
  // object costs a look at each of those and not a pass over every field;
  // for an array type, whether its items are values of their own (objects,
  // boxes, MoRefs) or plain.
  struct Shape {
    struct Held {
      std::size_t offset;
      bool array;
    };
    enum class Of { Other, Object, Items, Plain } of = Of::Other;
    std::size_t fields = 0;
    std::vector<Held> held;
  };
  using Key = const std::type_info*;

  std::unordered_map<Key, Shape> shapes;
  std::array<std::pair<Key, const Shape*>, 256> recent{};
};

namespace {

using Shape = GilShapes::Shape;
using Key = GilShapes::Key;

GilShapes& Shapes() {
  if (gState.gilShapes == nullptr) gState.gilShapes = new GilShapes();
  return *gState.gilShapes;
}

const Shape& MakeShape(Key key, const Pyrm::Any* value) {
  const Pyrm::Type* type = value->_GetType();
  Shape shape;
  if (type->GetKind() == Pyrm::TypeKind::DataObject) {
    shape.of = Shape::Of::Object;
    for (auto* t = static_cast<const Pyrm::DataObjectType*>(type); t != nullptr; t = t->GetBase()) {
      shape.fields += t->GetFieldCount();
      for (std::size_t i = 0; i < t->GetFieldCount(); ++i) {
        const Pyrm::FieldInfo& field = t->GetField(i);
        const Pyrm::FieldShape kind = Pyrm::InfoOf(field.kind).shape;
        if (Pyrm::IsReferenceShape(kind) || Pyrm::IsArrayShape(kind)) {
          shape.held.push_back({field.offset, Pyrm::IsArrayShape(kind)});
        }
      }
    }
  } else if (type->GetKind() == Pyrm::TypeKind::Array) {
    // One class per array type: what this one is, all of them are.
    shape.of = dynamic_cast<const Pyrm::DataArrayBase*>(value) != nullptr ? Shape::Of::Items
                                                                          : Shape::Of::Plain;
  }
  return Shapes().shapes.emplace(key, std::move(shape)).first->second;
}

const Shape& ShapeOf(const Pyrm::Any* value) {
  const Key key = &typeid(*value);
  GilShapes& table = Shapes();
  auto& recent = table.recent[(reinterpret_cast<std::uintptr_t>(key) >> 4) % table.recent.size()];
  if (recent.first == key) return *recent.second;
  auto found = table.shapes.find(key);
  const Shape& shape = found != table.shapes.end() ? found->second : MakeShape(key, value);
  recent = {key, &shape};
  return shape;
}

}  // namespace

std::size_t WorkOfGraph(const Pyrm::Any* a, const Pyrm::Any* b) noexcept try {
  // Every value waiting here costs a step when taken, so the estimate is
  // long before the stack can fill: no allocation, no set of values seen.
  std::array<const Pyrm::Any*, kLongWork> pending;
  std::size_t top = 0;
  if (a != nullptr) pending[top++] = a;
  if (b != nullptr) pending[top++] = b;
  std::size_t steps = 0;
  while (top > 0) {
    const Pyrm::Any* value = pending[--top];
    const Shape& shape = ShapeOf(value);
    steps += 1 + shape.fields;
    if (shape.of == Shape::Of::Object) {
      const auto* base = reinterpret_cast<const char*>(value);
      for (const Shape::Held& field : shape.held) {
        // The member as FieldInfo::GetReference and GetArray read it.
        Pyrm::Any* const& slot = *reinterpret_cast<Pyrm::Any* const*>(base + field.offset);
        const Pyrm::Any* held = field.array ? Pyrm::ArrayMember::Load(slot) : slot;
        if (held == nullptr) continue;
        if (top == pending.size()) return kLongWork;
        pending[top++] = held;
      }
    } else if (shape.of == Shape::Of::Items) {
      const auto* items = static_cast<const Pyrm::DataArrayBase*>(value);
      const std::size_t length = items->GetLength();
      for (std::size_t i = 0; i < length; ++i) {
        const Pyrm::Any* item = items->GetAnyAt(i);
        if (item == nullptr) continue;
        if (top == pending.size()) return kLongWork;
        pending[top++] = item;
      }
    } else if (shape.of == Shape::Of::Plain) {
      steps += static_cast<const Pyrm::Collection*>(value)->GetCollectionLength();
    }
    if (steps >= kLongWork) return kLongWork;
  }
  return steps;
} catch (...) {  // no memory for a type's shape: a guess that costs no more
  return kLongWork;
}

}  // namespace Python
}  // namespace Kel
