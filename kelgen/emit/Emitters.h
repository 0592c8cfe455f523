// The C++ emitters, one per output, each reading the resolved and
// validated model. EmitAll (../Emit.h) runs them all.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "../Emit.h"
#include "../HeaderDeps.h"
#include "../Model.h"

namespace kelgen::emit {

// Headers: one per class, and <kel/Kel.h> including every public header.
std::string EmitHeader(const TypeDecl& type, const HeaderDeps& deps);
std::string EmitUmbrella(const std::set<std::string>& headers);

// Namespace-scope enumeration constants, one header per namespace, below
// include/; returns their paths below the include root.
std::vector<std::string> EmitConstantsHeaders(const Catalogue& cat, FileSet& files);

// Sources: src/shard_NN.cpp, classes grouped by namespace and header and
// balanced by an estimate of their generated code.
void EmitShards(const Catalogue& cat, int shards, FileSet& files);
std::string EmitShard(const Catalogue& cat, const std::vector<const TypeDecl*>& types);

// Descriptors: the definitions, written into the shards, and their
// declarations (src/Descriptors.h).
void EmitDataDescriptors(const Catalogue& cat, const TypeDecl& type, std::ostream& out);
void EmitEnumDescriptors(const Catalogue& cat, const Enumeration& e, std::ostream& out);
std::string EmitDescriptorsHeader(const Catalogue& cat);

// The module table (src/Module.cpp).
std::string EmitModule(const Catalogue& cat, const std::vector<std::string>& constantHeaders);

}  // namespace kelgen::emit
