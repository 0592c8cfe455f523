// The binding's way to an attribute, alone: a heap type made from a type
// description, with one getset descriptor for an int field. The Python
// benchmark times its reads and writes beside the same field bound through
// pybind11 (binding_pybind.cpp) and a plain __slots__ class.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <climits>

namespace {

struct Point {
  PyObject_HEAD int value;
};

PyObject* GetValue(PyObject* self, void* /*closure*/) {
  return PyLong_FromLong(reinterpret_cast<Point*>(self)->value);
}

int SetValue(PyObject* self, PyObject* value, void* /*closure*/) {
  if (value == nullptr) {
    PyErr_SetString(PyExc_AttributeError, "cannot delete value");
    return -1;
  }
  const long number = PyLong_AsLong(value);
  if (number == -1 && PyErr_Occurred()) return -1;
  if (number < INT_MIN || number > INT_MAX) {
    PyErr_SetString(PyExc_OverflowError, "value out of the range of int");
    return -1;
  }
  reinterpret_cast<Point*>(self)->value = static_cast<int>(number);
  return 0;
}

PyGetSetDef pointGetSet[] = {
    {"value", GetValue, SetValue, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot pointSlots[] = {
    {Py_tp_getset, pointGetSet},
    {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
    {0, nullptr},
};

PyType_Spec pointType = {"_bench_capi.Point", sizeof(Point), 0, Py_TPFLAGS_DEFAULT, pointSlots};

int Exec(PyObject* module) {
  PyObject* type = PyType_FromModuleAndSpec(module, &pointType, nullptr);
  if (type == nullptr) return -1;
  const int result = PyModule_AddObjectRef(module, "Point", type);
  Py_DECREF(type);
  return result;
}

PyModuleDef_Slot moduleSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(Exec)},
    {0, nullptr},
};

PyModuleDef moduleDef = {
    PyModuleDef_HEAD_INIT,
    "_bench_capi",
    "A C API heap type with one getset field.",
    0,
    nullptr,
    moduleSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit__bench_capi() { return PyModuleDef_Init(&moduleDef); }
