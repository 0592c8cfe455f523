// Emitters: the catalogue model to C++ text (emit/), one emitter per output.
#pragma once

#include <map>
#include <string>

#include "Model.h"

namespace kelgen {

// A set of files to write, by path relative to the output root.
using FileSet = std::map<std::string, std::string>;

struct EmitOptions {
  // The number of src/shard_NN.cpp files. The build's count is KEL_SHARDS
  // (the top-level CMakeLists.txt), which it passes as --shards and which
  // names the files it compiles; kelgen has no count of its own.
  int shards = 0;
};

// Adds the library's C++ files to `files`: headers below include/, sources
// below src/. The catalogue must be resolved and validated (Resolve.h); the
// emitters find no errors of their own. Costs time and memory linear in the
// catalogue's size.
void EmitAll(const Catalogue& catalogue, const EmitOptions& options, FileSet& files);

// Adds the HTML reference to `files`, by path below the site's root: a page
// per class, enumeration and namespace (t/, e/, ns/), the inheritance trees
// of the large families (tree/), index.html with its search (index.js,
// search.js) and style.css. The catalogue must be resolved and validated.
// Costs time and memory linear in the catalogue's size (with its fields
// and inheritance).
void EmitReference(const Catalogue& catalogue, FileSet& files);

}  // namespace kelgen
