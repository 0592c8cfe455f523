// The fields of data types as documents have them, and kel new's
// skeletons of documents to fill in.
#pragma once

#include <cstddef>
#include <string>

#include "pyrm/Type.h"

namespace KelTool {

// The fields of documents of `type`, inherited first: its descriptor's, and
// for pyrm.MoRef, whose descriptor lists none (they are members of the
// runtime's own class), the reference's two parts as its JSON form and
// property paths name them: "type" and "value", required strings.
std::size_t DocumentFieldCount(const Pyrm::DataObjectType& type);
const Pyrm::FieldInfo& DocumentField(const Pyrm::DataObjectType& type, std::size_t index);

// A document of `type` to fill in, indented, with its "_type" and no final
// newline. By default it holds only what a document of the type must give,
// so that nothing in it means something when sent: the required value
// fields with their defaults (0, false, "", the first enumerator, the
// epoch), and the references that are not optional, expanded the same way
// (a managed-object reference as {"type": "", "value": ""}); a reference
// to a type already being expanded is left out, as null would be. `all`
// writes every field: optional values with their defaults too, optional
// data references expanded, the others null, arrays empty. A nested
// object names its type with "_type" where the declared type has derived
// types, which is where a derived type's fields would need it. Every
// skeleton of the catalogue decodes strictly, in both forms. The catalogue
// must be loaded (Kel::LoadCatalogue).
std::string Skeleton(const Pyrm::DataObjectType& type, bool all);

}  // namespace KelTool
