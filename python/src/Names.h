// Where each type of the registry lives in Python, for the classes
// (Classes.cpp) and the namespace modules (Namespaces.cpp).
//
// A schema name's module is the prefix before its first component that is
// itself a registered type: "kel.vm.device.VirtualDevice.ConnectInfo" is
// class VirtualDevice.ConnectInfo of module kel.vm.device. The runtime's
// own types ("pyrm.fault.InvalidArgument") live under kel.pyrm.
#pragma once

#include <string>
#include <vector>

#include "Binding.h"

namespace Kel {
namespace Python {

struct PythonName {
  std::string module;    // "kel.vm.device"
  std::string qualname;  // "VirtualDevice.ConnectInfo"
};

// The Python place of the type named `schemaName`. Throws std::bad_alloc.
PythonName PythonNameOf(const char* schemaName);
// "kel.vm.device.VirtualDevice.ConnectInfo": the module and qualname joined.
std::string PythonFullName(const char* schemaName);
// The types whose classes are attributes of `outer`'s class (its nested
// types); empty for most.
const std::vector<const Pyrm::Type*>& NestedTypes(const Pyrm::Type* outer);
// The attribute name of a field: its schema name, with a trailing
// underscore when that is a Python keyword ("from" -> "from_").
std::string AttributeName(const char* fieldName);
bool IsPythonKeyword(const char* name) noexcept;

// Adds the namespace functions (_module_names, _lookup, _module_dir).
int InitNamespaces(PyObject* module);

}  // namespace Python
}  // namespace Kel
