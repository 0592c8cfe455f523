// The runtime's table of field kinds (pyrm/FieldKinds.def) as the
// generator reads it: which kind of the runtime a field of the schema is,
// how the schema spells it and what C++ type holds its values. Nothing
// else in the generator lists kinds.
#pragma once

#include <string>

#include "Model.h"

namespace kelgen {

// One row of the table.
struct KindRow {
  const char* name;      // the ::Pyrm::FieldKind enumerator ("OptionalInt")
  const char* spelling;  // as the schema writes it ("optional int", "data[]")
  const char* element;   // "Int", "Data"; "Primitive" for arrays of plain elements
  Pyrm::FieldShape shape;
  const char* type;  // the C++ type of one value, or "" where the declaration names it
};

// The kind of a field: its element, optional or not, array or not; null
// when the runtime has no such kind (an optional any, an optional array).
const KindRow* KindOf(const FieldType& t);
// The kind holding one plain value of `element` ("int", "enum", "moRef").
const KindRow& PlainKindOf(BaseKind element);
// The element whose plain kind the schema spells `word`; false for none.
bool ElementBySpelling(const std::string& word, BaseKind& element);

}  // namespace kelgen
