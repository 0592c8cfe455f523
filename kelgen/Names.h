// How schema names become C++ names, schema names and file names.
#pragma once

#include <string>
#include <vector>

#include "Model.h"

namespace kelgen {

// A C++ identifier for a schema identifier: keywords, reserved words and
// common macro names get a trailing underscore.
std::string Identifier(const std::string& name);

// "::Kel::Vm::ConfigSpec".
std::string Qualified(const std::string& name);

// The parts of a qualified name: {"Kel", "Vm", "ConfigSpec"}.
std::vector<std::string> SplitScopes(const std::string& name);
// The enclosing scope ("Kel::Vm" for "Kel::Vm::ConfigSpec"; "" for none)
// and the last part ("ConfigSpec").
std::string ScopeOf(const std::string& name);
std::string LastName(const std::string& name);

// An enumeration's name in its scope, "Kel::TaskInfo::STATE".
std::string EnumerationName(const Enumeration& e);
// The string constant of an enumeration value, in the enumeration's
// scope: "STATE_RUNNING" for value "running".
std::string EnumConstantName(const Enumeration& e, const std::string& value);
// The string constant of an interface's method: "METHOD_CREATEFOLDER".
std::string MethodConstantName(const std::string& method);

// The schema's dotted name: namespaces with their first letter lower-cased,
// class names as they are ("kel.vm.ConfigSpec", "kel.TaskInfo.State").
std::string SchemaName(const Catalogue& catalogue, const std::string& name);
// A namespace's dotted schema name: "kel.vm" for "Kel::Vm".
std::string NamespaceSchemaName(const std::string& ns);

// "data type", "fault", "interface": a category as messages and pages name it.
const char* CategoryName(Category category);

// "Locked" for "locked".
std::string UpperFirst(const std::string& name);
std::string Upper(const std::string& name);

// Header path below the include root: "kel/vm/ConfigSpec.h",
// "kel/vm/device/VirtualDevice.BackingInfo.h".
std::string HeaderPath(const TypeDecl& type);
// Header of a namespace's constants: "kel/cluster/Constants.h".
std::string ConstantsHeaderPath(const std::string& ns);

// An identifier for internal symbols: "Kel_Vm_ConfigSpec".
std::string Mangle(const std::string& name);

}  // namespace kelgen
