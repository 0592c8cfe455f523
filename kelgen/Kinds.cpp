/*
 * Reads the runtime's field-kind table into rows through the PYRM_FIELD_KINDS macro, and maps a
 * field's element, optional flag and array flag onto one of those rows. kElementNames keeps only
 * the rows of plain, enum and reference shape, so its indices line up with BaseKind, which is
 * expanded from the same table with the same shape filter.
 */
#include "Kinds.h"

#include <cstring>

namespace kelgen {

namespace {

constexpr KindRow kRows[] = {
#define KELGEN_KIND_ROW(Kind, Spelling, Element, Shape, Type) \
  {#Kind, Spelling, #Element, Pyrm::FieldShape::Shape, #Type},
    PYRM_FIELD_KINDS(KELGEN_KIND_ROW)
#undef KELGEN_KIND_ROW
};

// The names of the elements, indexed by BaseKind.
#define KELGEN_ELEMENT_NAME(Kind, Spelling, Element, Shape, Type) KELGEN_ELEMENT_##Shape(#Element)
const char* const kElementNames[] = {PYRM_FIELD_KINDS(KELGEN_ELEMENT_NAME)};
#undef KELGEN_ELEMENT_NAME

// What a field adds to its element.
enum class Form { Plain, Optional, Array };

// Array is returned after the switch, so any shape value that no case handles also counts as an
// array.
Form FormOf(Pyrm::FieldShape shape) {
  switch (shape) {
    case Pyrm::FieldShape::Value:
    case Pyrm::FieldShape::Enum:
    case Pyrm::FieldShape::Reference:
      return Form::Plain;
    case Pyrm::FieldShape::OptionalValue:
    case Pyrm::FieldShape::OptionalEnum:
      return Form::Optional;
    case Pyrm::FieldShape::Array:
      break;
  }
  return Form::Array;
}

}  // namespace

const KindRow* KindOf(const FieldType& t) {
  if (t.optional && t.array) return nullptr;
  const Form form = t.array ? Form::Array : t.optional ? Form::Optional : Form::Plain;
  // The element's name comes from the BaseKind index; rows are then matched by name within the
  // wanted form.
  const char* element = kElementNames[static_cast<int>(t.base)];
  const KindRow* primitive = nullptr;
  // The first row with the same form and element wins. A "Primitive" row of that form is only kept
  // as a fallback, so an element with no row of its own in that form gets the primitive row, or
  // null if there is none.
  for (const KindRow& row : kRows) {
    if (FormOf(row.shape) != form) continue;
    if (std::strcmp(row.element, element) == 0) return &row;
    if (std::strcmp(row.element, "Primitive") == 0) primitive = &row;
  }
  return primitive;
}

const KindRow& PlainKindOf(BaseKind element) {
  FieldType t;
  t.base = element;
  return *KindOf(t);  // every element has its plain kind
}

bool FieldType::IsReference() const {
  return !array && PlainKindOf(base).shape == Pyrm::FieldShape::Reference;
}

bool ElementBySpelling(const std::string& word, BaseKind& element) {
  // The count of kElementNames equals the number of BaseKind values. Each element's plain spelling
  // is compared in table order, and the first match wins.
  for (std::size_t i = 0; i < sizeof kElementNames / sizeof kElementNames[0]; ++i) {
    if (word == PlainKindOf(static_cast<BaseKind>(i)).spelling) {
      element = static_cast<BaseKind>(i);
      return true;
    }
  }
  return false;
}

}  // namespace kelgen
