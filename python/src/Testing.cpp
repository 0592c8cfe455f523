// The capsule through which the package's own tests reach the binding
// (TestingApi.h): the hooks themselves live in the test-only module
// `_kel_testing`, which the package does not install.

// First, for Python.h: the C API wants it before any standard header.
#include "Companions.h"

// Then the others.
#include "ArrayItems.h"
#include "TestingApi.h"
#include "pyrm/FieldVisit.h"
#include "strob/Memory.h"

namespace Kel {
namespace Python {
namespace {

std::size_t GilReleases() { return gState.gilReleases; }

// Stores `number` unchecked in the native enumeration field `key` (its
// name) of a data object, or in item `key` of a live enum array, as C++
// may store a value the enumeration does not list. 0, or -1 with an error.
int StoreEnumNumber(PyObject* target, PyObject* key, int number) {
  Strob::Ref<Pyrm::Any> array;
  if (GetArrayOf(target, array)) {
    const Py_ssize_t index = PyLong_AsSsize_t(key);
    if (index == -1 && PyErr_Occurred() != nullptr) return -1;
    const auto* type = array ? static_cast<const Pyrm::ArrayType*>(array->_GetType()) : nullptr;
    if (type == nullptr || ArrayItems::KindOf(type) != ArrayItems::ItemKind::Enum || index < 0 ||
        static_cast<std::size_t>(index) >= ArrayItems::LengthOf(array.get())) {
      PyErr_SetString(PyExc_ValueError, "store_enum_number() wants an item of an enum array");
      return -1;
    }
    ArrayItems::EnumItems::Of(array.get())[static_cast<std::size_t>(index)] = number;
    return 0;
  }
  Pyrm::DataObject* object = UnwrapData(target, "target");
  const char* name = object != nullptr ? NameText(key, "key") : nullptr;
  if (name == nullptr) return -1;
  const Pyrm::FieldInfo* field = object->_GetDataType()->FindField(name);
  if (field == nullptr ||
      (field->kind != Pyrm::FieldKind::Enum && field->kind != Pyrm::FieldKind::OptionalEnum)) {
    PyErr_SetString(PyExc_ValueError, "store_enum_number() wants an enumeration field");
    return -1;
  }
  try {
    Pyrm::EnumField(*field, object).Set(number);
  } catch (...) {
    RaiseCurrent();
    return -1;
  }
  return 0;
}

const TestingApi kTestingApi = {
    kTestingVersion,           &RaiseCurrent,    &UnwrapData, &WrapperCount, &GilReleases,
    &Strob::SetAllocationHook, &StoreEnumNumber,
};

}  // namespace

int InitTesting(PyObject* module) {
  PyObject* capsule =
      PyCapsule_New(const_cast<TestingApi*>(&kTestingApi), kTestingCapsule, nullptr);
  if (capsule == nullptr) return -1;
  const int added = PyModule_AddObjectRef(module, "_testing_api", capsule);
  Py_DECREF(capsule);
  return added;
}

}  // namespace Python
}  // namespace Kel
