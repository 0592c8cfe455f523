// What the files of data and fault wrappers share (Wrappers.cpp, Classes.cpp,
// Attributes.cpp, Protocol.cpp): the class data of made classes, the roots,
// and each file's part of a root class's slots. Private to the extension.
#pragma once

#include <string>
#include <vector>

#include "Wrappers.h"

namespace Kel {
namespace Python {

// What a made data or fault class keeps for the process's lifetime.
struct ClassData {
  const Pyrm::DataObjectType* type = nullptr;
  std::string name;                     // "kel.vm.ConfigSpec": the class's tp_name points here
  std::vector<std::string> attributes;  // own fields' attribute names
  std::vector<std::string> fieldDocs;
  std::vector<PyGetSetDef> getsets;
  std::string doc;
};

// The class data of `type` or of the nearest made class it derives from
// (a Python subclass of a made class); null for other classes.
const ClassData* DataOf(PyTypeObject* type);

// The class data of the class whose C++ object an instance of `cls` is
// built as (DataOf), after CheckBases for a Python subclass; null with
// TypeError set when there is none.
const ClassData* DataToBuild(PyTypeObject* cls);
// Refuses (TypeError, -1) a class whose bases bring in a made class that
// is neither the class its objects are built as nor a base of it.
int CheckBases(PyTypeObject* cls);

// The classes kel.pyrm.DynamicData and kel.pyrm.MethodFault, once made.

// A new wrapper of class `cls` for `object`, in the identity cache.
PyObject* NewWrapper(PyTypeObject* cls, Pyrm::DataObject* object, bool fault);
// The object of a data or fault wrapper, or null (no error set).
Pyrm::DataObject* DataOrNull(PyObject* object);

// The deallocation of every made data or fault class.
void DataDealloc(PyObject* self);
void FaultDealloc(PyObject* self);

// Each file's slots of a root class (kel.pyrm.DynamicData, or
// kel.pyrm.MethodFault when `fault`), inherited by every made class:
// lifetime and weak references (Wrappers.cpp), construction and attribute
// access (Attributes.cpp), repr, str, ==, matches, copy, pickle
// (Protocol.cpp).
void AddLifetimeSlots(std::vector<PyType_Slot>& slots, bool fault);
void AddAttributeSlots(std::vector<PyType_Slot>& slots, bool fault);
void AddProtocolSlots(std::vector<PyType_Slot>& slots, bool fault);

// What calling a made data (or fault) class runs: construction with the
// call's keywords, no dict made (set as each made class's tp_vectorcall).
vectorcallfunc ConstructorOf(bool fault);

// Each file's module functions (InitObjects, in Classes.cpp, calls them).
int InitProtocol(PyObject* module);

}  // namespace Python
}  // namespace Kel
