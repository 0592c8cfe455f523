// Runs the C++ emitters over a resolved, validated catalogue.
#include "../Emit.h"

#include <set>

#include "../HeaderDeps.h"
#include "../Names.h"
#include "Emitters.h"

namespace kelgen {

// Fills files by path. The umbrella header is built only after the constants headers exist,
// because it includes their paths too; the std::set sorts those paths and drops duplicates.
void EmitAll(const Catalogue& cat, const EmitOptions& options, FileSet& files) {
  std::set<std::string> umbrella;
  for (const auto& type : cat.types) {
    const std::string path = HeaderPath(*type);
    files["include/" + path] = emit::EmitHeader(*type, ComputeHeaderDeps(*type));
    umbrella.insert(path);
  }
  const std::vector<std::string> constantHeaders = emit::EmitConstantsHeaders(cat, files);
  umbrella.insert(constantHeaders.begin(), constantHeaders.end());
  files["include/kel/Kel.h"] = emit::EmitUmbrella(umbrella);
  emit::EmitShards(cat, options.shards, files);
  files["src/Descriptors.h"] = emit::EmitDescriptorsHeader(cat);
  files["src/Module.cpp"] = emit::EmitModule(cat, constantHeaders);
}

}  // namespace kelgen
