// The extension module `_kel`: the package `kel` imports it and re-exports
// its public names.
#include "Binding.h"

namespace {

// A size of -1 marks a module whose state is global, so it cannot be set up once per
// sub-interpreter.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT,
    "kel._kel",
    "The object model, its JSON codec and change library, over the type registry.",
    -1,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

namespace Kel {
namespace Python {

// Returns a new reference or null with the import or attribute error set; the module itself stays
// importable through sys.modules.
PyObject* ImportAttribute(const char* module, const char* name) {
  PyObject* imported = PyImport_ImportModule(module);
  if (imported == nullptr) return nullptr;
  PyObject* attribute = PyObject_GetAttrString(imported, name);
  Py_DECREF(imported);
  return attribute;
}

}  // namespace Python
}  // namespace Kel

// The parts are set up in order and the first failure stops the rest; the half-built module is
// then released and null returned with the error set.
PyMODINIT_FUNC PyInit__kel() {
  PyObject* module = PyModule_Create(&kModule);
  if (module == nullptr) return nullptr;
  using namespace Kel::Python;
  if (InitState() < 0 || InitErrors(module) < 0 || InitObjects(module) < 0 ||
      InitValues(module) < 0 || InitArrays(module) < 0 || InitCompanions(module) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
