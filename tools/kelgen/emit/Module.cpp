// The module emitter: the table through which the registry finds the
// library's descriptors, and the namespace-scope constants' definitions.
#include <sstream>

#include "../Names.h"
#include "Common.h"
#include "Emitters.h"

namespace kelgen::emit {

// Returns the text of one generated source file. It holds the definitions of the constants of
// enumerations not nested in a class, then the kTypes table. The table lists every type's
// descriptor, plus an array descriptor for non-interfaces, then native enumerations, which get an
// array descriptor only when arrayUsed is set. The table and its count go into a module named
// "kel", returned by an extern "C" function so that the registry can find it by its unmangled
// name.
std::string EmitModule(const Catalogue& cat, const std::vector<std::string>& constantHeaders) {
  std::ostringstream out;
  out << kBanner << "#include \"Descriptors.h\"\n";
  for (const std::string& h : constantHeaders) out << "#include \"" << h << "\"\n";
  out << "\n";
  for (const auto& e : cat.enums) {
    if (e->scopeClass == nullptr) EmitEnumConstants(*e, Qualified(e->scope), out);
  }
  out << "\nnamespace {\n::Pyrm::Type* const kTypes[] = {\n";
  for (const auto& type : cat.types) {
    out << "    &" << DescName(type->name) << ",\n";
    if (type->category != Category::Interface) out << "    &" << DescArrayName(type->name) << ",\n";
  }
  for (const auto& e : cat.enums) {
    if (e->nativeName.empty()) continue;
    out << "    &" << DescName(e->TypeName()) << ",\n";
    if (e->arrayUsed) out << "    &" << DescArrayName(e->TypeName()) << ",\n";
  }
  out << "};\nconst ::Pyrm::TypeModule kModule{\"kel\", kTypes, sizeof kTypes / sizeof "
         "kTypes[0]};\n"
      << "}  // namespace\n\n"
      << "// The registry finds the library's descriptors through this function.\n"
      << "extern \"C\" __attribute__((visibility(\"default\"))) const ::Pyrm::TypeModule* "
         "PyrmTypeModule() {\n  return &kModule;\n}\n";
  return out.str();
}

}  // namespace kelgen::emit
