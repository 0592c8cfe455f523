// Emitters: the catalogue model to C++ text.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "Model.h"

namespace kelgen {

// A set of files to write, by path relative to the output root.
using FileSet = std::map<std::string, std::string>;

struct EmitOptions {
  int shards = 24;
};

// Headers below include/, sources below src/. Appends errors (for example a
// cycle among class headers).
void EmitAll(const Catalogue& catalogue, const EmitOptions& options, FileSet& files,
             std::vector<SchemaError>& errors);

}  // namespace kelgen
