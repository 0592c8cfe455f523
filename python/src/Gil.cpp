// The estimate of a call's work that decides whether it lets the GIL go
// (Binding.h, WithoutGilIfLong).
#include <array>

#include "Binding.h"
#include "pyrm/Array.h"
#include "pyrm/FieldKind.h"
#include "pyrm/Type.h"

namespace Kel {
namespace Python {

std::size_t gGilReleases = 0;

std::size_t WorkOfGraph(const Pyrm::Any* a, const Pyrm::Any* b) noexcept {
  // Every value waiting here costs a step when taken, so the estimate is
  // long before the stack can fill: no allocation, no set of values seen.
  std::array<const Pyrm::Any*, kLongWork> pending;
  std::size_t top = 0;
  if (a != nullptr) pending[top++] = a;
  if (b != nullptr) pending[top++] = b;
  std::size_t steps = 0;
  while (top > 0) {
    const Pyrm::Any* value = pending[--top];
    ++steps;
    const Pyrm::TypeKind kind = value->_GetType()->GetKind();
    if (kind == Pyrm::TypeKind::DataObject) {
      const auto* object = static_cast<const Pyrm::DataObject*>(value);
      const Pyrm::DataObjectType* type = object->_GetDataType();
      const std::size_t count = type->GetAllFieldCount();
      steps += count;
      for (std::size_t i = 0; i < count && steps < kLongWork; ++i) {
        const Pyrm::FieldInfo& field = type->GetAllField(i);
        const Pyrm::FieldShape shape = Pyrm::InfoOf(field.kind).shape;
        const Pyrm::Any* held = nullptr;
        if (Pyrm::IsReferenceShape(shape)) {
          held = field.GetReference(object);
        } else if (Pyrm::IsArrayShape(shape)) {
          held = field.GetArray(object);
        }
        if (held == nullptr) continue;
        if (top == pending.size()) return kLongWork;
        pending[top++] = held;
      }
    } else if (kind == Pyrm::TypeKind::Array) {
      if (const auto* items = dynamic_cast<const Pyrm::DataArrayBase*>(value)) {
        const std::size_t length = items->GetLength();
        for (std::size_t i = 0; i < length && steps < kLongWork; ++i) {
          const Pyrm::Any* item = items->GetAnyAt(i);
          if (item == nullptr) continue;
          if (top == pending.size()) return kLongWork;
          pending[top++] = item;
        }
      } else {
        steps += static_cast<const Pyrm::Collection*>(value)->GetCollectionLength();
      }
    }
    if (steps >= kLongWork) return kLongWork;
  }
  return steps;
}

}  // namespace Python
}  // namespace Kel
