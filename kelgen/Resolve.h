// Resolves names in a parsed catalogue and checks it.
#pragma once

#include <vector>

#include "Model.h"

namespace kelgen {

// Fills the resolved members of the model and, once every name resolves,
// checks the whole model (Validate.h); appends every error found.
void Resolve(Catalogue& catalogue, std::vector<SchemaError>& errors);

// Runtime base classes that generated classes may derive from.
struct RuntimeBase {
  const char* name;        // "Pyrm::Fault::InvalidArgument"
  const char* descriptor;  // "::Pyrm::Builtin::kInvalidArgument"
  Category category;
  // Parameters the base's full constructor takes, in order, as C++
  // declarations ("const ::Strob::Optional<::Pyrm::PropertyPath>& invalidProperty").
  std::vector<const char*> ctorParams;
  std::vector<const char*> ctorArgs;
};
const RuntimeBase* FindRuntimeBase(const std::string& name);

}  // namespace kelgen
