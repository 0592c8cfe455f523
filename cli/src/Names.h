// The C++ names kel shows beside the schema names, made in one place: the
// native type's name as the compiler spells it, and for what has no native
// type (string enumerations, constants) the generator's rules: a schema
// component with its first letter upper-cased is a C++ scope, a constant is
// SCOPE::PREFIX_VALUE in capitals.
#pragma once
#include <string>
#include <typeinfo>

#include "pyrm/Type.h"

namespace KelTool {

// The C++ name of a catalogue type: its native type's ("Kel::Vm::ConfigSpec");
// for an enumeration whose values travel as strings, the scope of its
// constants and its upper-case name ("Kel::Cluster::POWERONVMOPTION").
std::string CatalogueCppName(const Pyrm::Type& type);

// The name of a descriptor's native type, or "" when it has none.
std::string CppName(const Pyrm::Type& type);

// The name of a C++ type as written in source ("Kel::Fault::NotFound::Exception").
std::string CppName(const std::type_info& info);

// "Kel::Vm::ConfigSpec" as its scope "Kel::Vm" and its last name "ConfigSpec"
// (scope "" for a name without one).
struct CppQualifiedName {
  std::string scope;
  std::string name;
};
CppQualifiedName SplitCppName(const std::string& cpp);

// The string constant the library exports in `scope` for `value`: `prefix`
// and `value` upper-cased, joined by an underscore
// ("Kel::TaskInfo::STATE_QUEUED", "Kel::Folder::METHOD_CREATEFOLDER").
std::string ConstantName(const std::string& scope, const std::string& prefix,
                         const std::string& value);

}  // namespace KelTool
