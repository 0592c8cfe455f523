// How schema names become C++ names, schema names and file names.
#pragma once

#include <string>

#include "Model.h"

namespace kelgen {

// A C++ identifier for a schema identifier: keywords, reserved words and
// common macro names get a trailing underscore.
std::string Identifier(const std::string& name);

// "::Kel::Vm::ConfigSpec".
std::string Qualified(const std::string& name);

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
