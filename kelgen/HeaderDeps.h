// Which headers a generated class header includes: read by the header
// emitter and by the model's check for include cycles.
#pragma once

#include <map>
#include <set>
#include <string>

#include "Model.h"

namespace kelgen {

// Class headers a class's header must include, and top-level classes it
// declares ahead.
struct HeaderDeps {
  std::set<std::string> includes;
  std::map<std::string, std::set<std::string>> forwards;  // namespace -> short names
};

// The includes and forward declarations of `type`'s header. Costs a walk
// over its fields.
HeaderDeps ComputeHeaderDeps(const TypeDecl& type);

}  // namespace kelgen
