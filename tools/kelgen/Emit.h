// Emitters: the catalogue model to C++ text (emit/), one emitter per output.
#pragma once

#include <map>
#include <string>

#include "Model.h"

namespace kelgen {

// A set of files to write, by path relative to the output root.
using FileSet = std::map<std::string, std::string>;

struct EmitOptions {
  int shards = 24;
};

// Adds the library's C++ files to `files`: headers below include/, sources
// below src/. The catalogue must be resolved and validated (Resolve.h); the
// emitters find no errors of their own. Costs time and memory linear in the
// catalogue's size.
void EmitAll(const Catalogue& catalogue, const EmitOptions& options, FileSet& files);

}  // namespace kelgen
