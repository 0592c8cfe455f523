// The constants emitter: the string constants of namespace-scope
// enumerations, one header per namespace.
#include <map>
#include <sstream>

#include "../Names.h"
#include "Common.h"
#include "Emitters.h"

namespace kelgen::emit {

// Only enumerations with no class scope are emitted, grouped by scope. The map gives one header
// per namespace in sorted order, with enumerations kept in catalogue order. Only extern
// declarations are written here. The returned paths lack the "include/" prefix that the file keys
// carry.
std::vector<std::string> EmitConstantsHeaders(const Catalogue& cat, FileSet& files) {
  std::map<std::string, std::vector<const Enumeration*>> byNamespace;
  for (const auto& e : cat.enums) {
    if (e->scopeClass == nullptr) byNamespace[e->scope].push_back(e.get());
  }
  std::vector<std::string> constantHeaders;
  for (const auto& [ns, enums] : byNamespace) {
    std::ostringstream out;
    out << kBanner << "// String constants of the enumerations scoped in " << ns
        << ".\n#pragma once\n\n#include \"kel/frame/Decl.h\"\n\nnamespace " << ns << " {\n\n";
    for (const Enumeration* e : enums) {
      for (const std::string& value : e->values) {
        out << "extern KEL_API const char* const " << EnumConstantName(*e, value) << ";\n";
      }
    }
    out << "\n}  // namespace " << ns << "\n";
    const std::string path = ConstantsHeaderPath(ns);
    files["include/" + path] = out.str();
    constantHeaders.push_back(path);
  }
  return constantHeaders;
}

}  // namespace kelgen::emit
