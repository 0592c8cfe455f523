// The module emitter: the table through which the registry finds the
// library's descriptors, and the namespace-scope constants' definitions.
#include <sstream>

#include "../Names.h"
#include "Common.h"
#include "Emitters.h"

namespace kelgen::emit {

namespace {

// The internal symbol of the descriptor of an enumeration without a native
// type.
std::string StringEnumSymbol(const Enumeration& e) { return Mangle(EnumerationName(e)) + "_enum"; }

// Descriptors of the enumerations without a native type: constant data of
// the module alone (no class refers to them), so that the registry knows
// every enumeration. Each is named by its scope and upper-case name
// ("kel.cluster.POWERONVMOPTION"), with no type_info and no array type.
void EmitStringEnumDescriptors(const Catalogue& cat, std::ostream& out) {
  out << "namespace {\n";
  for (const auto& e : cat.enums) {
    if (!e->nativeName.empty()) continue;
    const std::string symbol = StringEnumSymbol(*e);
    out << "constexpr const char* " << symbol << "_values[] = {";
    for (std::size_t i = 0; i < e->values.size(); ++i)
      out << (i ? ", " : "") << "\"" << e->values[i] << "\"";
    out << "};\nconstinit ::Pyrm::EnumType " << symbol << "(\""
        << SchemaName(cat, EnumerationName(*e)) << "\", nullptr, nullptr, " << symbol << "_values, "
        << e->values.size() << ");\n";
  }
  out << "}  // namespace\n\n";
}

}  // namespace

std::string EmitModule(const Catalogue& cat, const std::vector<std::string>& constantHeaders) {
  std::ostringstream out;
  out << kBanner << "#include \"Descriptors.h\"\n";
  for (const std::string& h : constantHeaders) out << "#include \"" << h << "\"\n";
  out << "\n";
  for (const auto& e : cat.enums) {
    if (e->scopeClass == nullptr) EmitEnumConstants(*e, Qualified(e->scope), out);
  }
  out << "\n";
  EmitStringEnumDescriptors(cat, out);
  out << "namespace {\n::Pyrm::Type* const kTypes[] = {\n";
  for (const auto& type : cat.types) {
    out << "    &" << DescName(type->name) << ",\n";
    if (type->category != Category::Interface) out << "    &" << DescArrayName(type->name) << ",\n";
  }
  for (const auto& e : cat.enums) {
    if (e->nativeName.empty()) {
      out << "    &" << StringEnumSymbol(*e) << ",\n";
      continue;
    }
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
