// What the files of the companions (Json.cpp, Change.cpp, Registry.cpp,
// Testing.cpp) and of the errors share among themselves; the other parts
// see only Binding.h.
#pragma once

#include <string>

#include "Binding.h"

namespace Kel {
namespace Python {

// ---- Errors.cpp -------------------------------------------------------

// kel.json.DecodeWarning (UserWarning), borrowed; made by InitErrors.
PyObject* DecodeWarningClass();

// ---- Registry.cpp -----------------------------------------------------

// The type `spec` names: a name as Pyrm::LookUpType takes it (a schema
// name of any registered type, arrays included; a catalogue type's C++ or
// unique short name), a class of the package or a kel.pyrm.TypeInfo. Null
// with KeyError (the lookup's message) or TypeError set otherwise.
const Pyrm::Type* TypeFromPython(PyObject* spec);
// "no type named \"kel.vm.ConfigSpek\"; did you mean kel.vm.ConfigSpec, ...?".
// Throws std::bad_alloc.
std::string UnknownTypeMessage(const std::string& name);

// ---- Change.cpp -------------------------------------------------------

// The value of the object model `object` stands for, held in `out`: a data
// object or fault, a MoRef, a kel.Boxed value, a live array (null for an
// unset array member). Plain Python values are refused with TypeError
// naming `what`: they have no type of the object model of their own (box
// them with kel.box). False with an error set.
bool ValueOf(PyObject* object, const char* what, Strob::Ref<Pyrm::Any>& out);

// A value the change library handed back (a report's old or new value, a
// resolved place) as Python sees it at a place declaring `declared`
// (null: the root): objects and arrays through Wrap; a box held by an
// `any` place as its kel.Boxed form; any other box, which only carries a
// plain value, as the plain Python value (an enumeration's name as its
// member when the enumeration is native).
PyObject* PlaceValue(Pyrm::Any* value, const Pyrm::Type* declared);

// ---- Initialisation (InitCompanions calls them) -----------------------

int InitJson(PyObject* module);
int InitLines(PyObject* module);
int InitChange(PyObject* module);
int InitRegistry(PyObject* module);
int InitTesting(PyObject* module);

}  // namespace Python
}  // namespace Kel
