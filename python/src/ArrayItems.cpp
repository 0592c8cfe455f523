// The parts of the arrays' items that are not templates: the kind of an
// array type's items, data items, and the element vector of an enumeration array.
#include "ArrayItems.h"

#include <cstring>

#include "pyrm/Builtins.h"
#include "pyrm/MoRef.h"

namespace Kel {
namespace Python {
namespace ArrayItems {

namespace B = Pyrm::Builtin;

ItemKind KindOf(const Pyrm::ArrayType* type) noexcept {
  const Pyrm::Type* item = type->GetItemType();
  if (item == nullptr) return ItemKind::Objects;
  switch (item->GetKind()) {
    case Pyrm::TypeKind::AnyValue:
    case Pyrm::TypeKind::DataObject:
      return ItemKind::Objects;
    case Pyrm::TypeKind::Enumeration:
      return ItemKind::Enum;
    case Pyrm::TypeKind::Primitive:
      break;
    default:
      return ItemKind::None;
  }
#define KEL_PYTHON_ITEM_KIND_OF(Name, Spelling, Native) \
  if (item == &B::k##Name) return ItemKind::Name;
  PYRM_PLAIN_ARRAY_TYPES(KEL_PYTHON_ITEM_KIND_OF)
#undef KEL_PYTHON_ITEM_KIND_OF
  return ItemKind::None;
}

// A type as Python code names it: the schema name, with the runtime's own
// types in kel.pyrm.
std::string PythonName(const Pyrm::Type* type) {
  if (type == nullptr) return "any";
  const char* name = type->GetName();
  return std::strncmp(name, "pyrm.", 5) == 0 ? std::string("kel.") + name : std::string(name);
}

// ---- Data items -----------------------------------------------------------

int ObjectItems::Convert(PyObject* value, Value& out) {
  if (value == Py_None) {
    out.reset();
    return 0;
  }
  if (item == nullptr || item->GetKind() != Pyrm::TypeKind::DataObject) {
    Value any = ToAny(value);
    if (!any) return -1;
    out = std::move(any);
    return 0;
  }
  // A data object (a fault included) or a managed-object reference,
  // of the item type or one derived from it.
  Value held;
  Pyrm::DataObject* object = nullptr;
  if (item == &B::kMoRef) {
    held = ToAny(value);
    if (held) object = dynamic_cast<Pyrm::DataObject*>(held.get());
  } else {
    object = UnwrapData(value, what);
    held = Value(object);
  }
  if (object == nullptr || !object->_GetDataType()->IsSubtypeOf(item)) {
    if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_TypeError)) return -1;
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "%s: expected %s, got %s", what, PythonName(item).c_str(),
                 Py_TYPE(value)->tp_name);
    return -1;
  }
  out = std::move(held);
  return 0;
}

void ObjectItems::Splice(Any* array, std::size_t lo, std::size_t hi, std::vector<Value>& values) {
  Pyrm::DataArrayBase& items = Of(array);
  const std::size_t count = values.size();
  if (hi - lo == count) {  // as many as before: replaced in place
    for (std::size_t i = 0; i < count; ++i) items.SetAnyAt(lo + i, values[i].get());
    return;
  }
  const std::size_t old = items.GetLength();
  std::vector<Value> tail(items.begin() + static_cast<std::ptrdiff_t>(hi), items.end());
  const std::size_t length = lo + count + tail.size();
  if (length > old) {  // empty slots first, taken back if one cannot be made
    try {
      while (items.GetLength() < length) items.AppendAny(nullptr);
    } catch (...) {
      while (items.GetLength() > old) items.RemoveAt(items.GetLength() - 1);
      throw;
    }
  }
  // Nothing below throws: the slots exist and every item was checked.
  std::size_t at = lo;
  for (Value& value : values) items.SetAnyAt(at++, value.get());
  for (Value& value : tail) items.SetAnyAt(at++, value.get());
  while (items.GetLength() > length) items.RemoveAt(items.GetLength() - 1);
}

// ---- Enumeration items ----------------------------------------------------

std::vector<std::int32_t>& EnumItems::Of(Any* array) {
  static const std::ptrdiff_t offset = [] {
    Pyrm::Array<std::int32_t> probe;
    return reinterpret_cast<char*>(&probe.GetElements()) -
           reinterpret_cast<char*>(static_cast<Any*>(&probe));
  }();
  return *reinterpret_cast<std::vector<std::int32_t>*>(reinterpret_cast<char*>(array) + offset);
}

}  // namespace ArrayItems
}  // namespace Python
}  // namespace Kel
