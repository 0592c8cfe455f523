/*
 * Walks a library graph by checking each value's runtime type and switching on each field's kind,
 * and hands every leaf to a LeafSink under a path built up in one shared string. The same
 * traversal turns a graph into a sparse template in place, and it counts the heap blocks a clone
 * of the graph would obtain. Every recursive helper appends to the path and truncates it back
 * before returning, so a caller's path is unchanged after each call. The three entry points at the
 * end only wrap these helpers.
 */
#include "LibWalk.h"

#include <stdexcept>
#include <vector>

#include "pyrm/Array.h"
#include "pyrm/Boxed.h"
#include "pyrm/MoRef.h"
#include "pyrm/Type.h"
#include "pyrm/Values.h"
#include "strob/DateTime.h"
#include "strob/Optional.h"

namespace Bench {
namespace Lib {

namespace {

using Bench::ChangeLeaf;
using Bench::LeafText;
using Pyrm::FieldKind;

// ---------------------------------------------------------------------------
// Leaves

std::string LeafText(const Strob::System::DateTime& value) {
  // The text is the UTC instant in microseconds, so two values at the same instant with different
  // offsets print the same.
  return DateTimeText(value.GetUtcTime());
}
void ChangeLeaf(Strob::System::DateTime& value) {
  // A change moves the instant forward by one microsecond and keeps the original offset.
  value = Strob::System::DateTime::FromUtcTime(value.GetUtcTime() + 1, value.GetOffsetMinutes());
}
// This overload covers any type that offers GetText(). Its ToString() form is quoted like a plain
// string.
template <class S>
std::string LeafText(const S& value) requires requires(S& s) {
  s.GetText();
}
{ return Bench::LeafText(value.ToString()); }
// Appending '~' to the text in place changes the stored value, just as ChangeLeaf does for a
// std::string.
template <class S>
void ChangeLeaf(S& value) requires requires(S& s) {
  s.GetText();
}
{ value.GetText() += '~'; }

// Holds a reference into the graph's own storage, so Change() writes into the graph. Each instance
// lives only for one sink.Leaf call inside Emit.
template <class T>
class ValueLeaf final : public LeafRef {
 public:
  explicit ValueLeaf(T& value) : value_(value) {}
  std::string Text() const override { return LeafText(value_); }
  void Change() override { ChangeLeaf(value_); }

 private:
  T& value_;
};

class MoRefLeaf final : public LeafRef {
 public:
  explicit MoRefLeaf(Pyrm::MoRef& value) : value_(value) {}
  std::string Text() const override { return MoRefText(value_.GetTypeName(), value_.GetId()); }
  // Only the id changes; the type name stays as it was. For example, id "vm-7" becomes "vm-7~".
  void Change() override { value_.SetId(value_.GetId() + '~'); }

 private:
  Pyrm::MoRef& value_;
};

template <class T>
void Emit(T& value, const std::string& path, LeafSink& sink) {
  ValueLeaf<T> leaf(value);
  sink.Leaf(path, leaf);
}

template <class T>
void EmitOptional(Pyrm::DataObject* object, const Pyrm::FieldInfo& field, const std::string& path,
                  LeafSink& sink) {
  auto& value = field.Value<Strob::Optional<T>>(object);
  // An unset optional produces no leaf at all, which is how the unset values of a template
  // disappear from its dump.
  if (value.IsSet()) Emit(value.GetValue(), path, sink);
}

template <class P>
bool TryPlainArray(Pyrm::Any* value, const std::string& path, LeafSink& sink) {
  auto* array = dynamic_cast<Pyrm::Array<P>*>(value);
  if (array == nullptr) return false;
  // An empty array is not a leaf, but the array still counts as handled, so WalkValue does not
  // throw for it.
  if (!array->GetElements().empty()) Emit(array->GetElements(), path, sink);
  return true;
}

template <class T>
bool TryBoxed(Pyrm::Any* value, const std::string& path, LeafSink& sink) {
  auto* boxed = dynamic_cast<Pyrm::Boxed<T>*>(value);
  if (boxed == nullptr) return false;
  Emit(boxed->value, path, sink);
  return true;
}

void WalkValue(Pyrm::Any* value, std::string& path, LeafSink& sink);

void WalkField(Pyrm::DataObject* object, const Pyrm::FieldInfo& field, std::string& path,
               LeafSink& sink) {
  switch (field.kind) {
    case FieldKind::Bool:
      return Emit(field.Value<bool>(object), path, sink);
    case FieldKind::Byte:
      return Emit(field.Value<signed char>(object), path, sink);
    case FieldKind::Short:
      return Emit(field.Value<short>(object), path, sink);
    case FieldKind::Int:
      return Emit(field.Value<int>(object), path, sink);
    case FieldKind::Long:
      return Emit(field.Value<long>(object), path, sink);
    case FieldKind::Float:
      return Emit(field.Value<float>(object), path, sink);
    case FieldKind::Double:
      return Emit(field.Value<double>(object), path, sink);
    case FieldKind::Enum:
    // Enumerations, set or not, never produce a leaf.
    case FieldKind::OptionalEnum:
      return;
    case FieldKind::String:
      return Emit(field.Value<std::string>(object), path, sink);
    case FieldKind::DateTime:
      return Emit(field.Value<Strob::System::DateTime>(object), path, sink);
    case FieldKind::Binary: {
      auto& bytes = field.Value<std::vector<unsigned char>>(object);
      // An empty binary value produces no leaf, the same rule as for empty arrays.
      if (!bytes.empty()) Emit(bytes, path, sink);
      return;
    }
    case FieldKind::TypeName:
      return Emit(field.Value<Pyrm::TypeName>(object), path, sink);
    case FieldKind::PropertyPath:
      return Emit(field.Value<Pyrm::PropertyPath>(object), path, sink);
    case FieldKind::MethodName:
      return Emit(field.Value<Pyrm::MethodName>(object), path, sink);
    case FieldKind::Uri:
      return Emit(field.Value<Pyrm::Uri>(object), path, sink);
    case FieldKind::OptionalBool:
      return EmitOptional<bool>(object, field, path, sink);
    case FieldKind::OptionalShort:
      return EmitOptional<short>(object, field, path, sink);
    case FieldKind::OptionalInt:
      return EmitOptional<int>(object, field, path, sink);
    case FieldKind::OptionalLong:
      return EmitOptional<long>(object, field, path, sink);
    case FieldKind::OptionalFloat:
      return EmitOptional<float>(object, field, path, sink);
    case FieldKind::OptionalString:
      return EmitOptional<std::string>(object, field, path, sink);
    case FieldKind::OptionalDateTime:
      return EmitOptional<Strob::System::DateTime>(object, field, path, sink);
    case FieldKind::OptionalBinary:
      return EmitOptional<std::vector<unsigned char>>(object, field, path, sink);
    case FieldKind::OptionalTypeName:
      return EmitOptional<Pyrm::TypeName>(object, field, path, sink);
    case FieldKind::OptionalPropertyPath:
      return EmitOptional<Pyrm::PropertyPath>(object, field, path, sink);
    case FieldKind::OptionalMethodName:
      return EmitOptional<Pyrm::MethodName>(object, field, path, sink);
    case FieldKind::Data:
    case FieldKind::MoRef:
    case FieldKind::AnyRef:
      // A null reference produces nothing. A child is walked under the field's own path: a
      // managed-object reference becomes one leaf there, and a data object adds its fields below
      // it.
      if (Pyrm::Any* child = field.GetReference(object)) WalkValue(child, path, sink);
      return;
    case FieldKind::DataArray:
    case FieldKind::MoRefArray:
    case FieldKind::AnyArray:
    case FieldKind::PrimitiveArray:
      if (Pyrm::Any* array = field.GetArray(object)) WalkValue(array, path, sink);
      return;
  }
}

void WalkValue(Pyrm::Any* value, std::string& path, LeafSink& sink) {
  // Checks run in this order: managed-object reference, data array, data object, then each listed
  // primitive array and boxed type.
  if (auto* moRef = dynamic_cast<Pyrm::MoRef*>(value)) {
    MoRefLeaf leaf(*moRef);
    sink.Leaf(path, leaf);
  } else if (auto* array = dynamic_cast<Pyrm::DataArrayBase*>(value)) {
    // The saved length restores the path after each element. For example, ".disks" becomes
    // ".disks[2]" and then ".disks" again. Null items are skipped, but the index still counts
    // them, so each index matches the element's position.
    const std::size_t length = path.size();
    for (std::size_t i = 0; i < array->GetLength(); ++i) {
      Pyrm::Any* item = array->GetAnyAt(i);
      if (item == nullptr) continue;
      path += '[';
      path += std::to_string(i);
      path += ']';
      WalkValue(item, path, sink);
      path.resize(length);
    }
  } else if (auto* object = dynamic_cast<Pyrm::DataObject*>(value)) {
    // Object() is called before any of the object's fields are walked, so a dump shows the object
    // line above its leaves.
    sink.Object(path);
    const Pyrm::DataObjectType* type = object->_GetDataType();
    const std::size_t count = type->GetAllFieldCount();
    for (std::size_t i = 0; i < count; ++i) {
      const Pyrm::FieldInfo& field = type->GetAllField(i);
      const std::size_t length = path.size();
      path += '.';
      path += field.name;
      WalkField(object, field, path, sink);
      path.resize(length);
    }
  } else if (!TryPlainArray<std::string>(value, path, sink) &&
             !TryPlainArray<int>(value, path, sink) && !TryPlainArray<long>(value, path, sink) &&
             !TryPlainArray<short>(value, path, sink) &&
             !TryPlainArray<signed char>(value, path, sink) &&
             !TryPlainArray<double>(value, path, sink) &&
             !TryBoxed<std::string>(value, path, sink) && !TryBoxed<long>(value, path, sink) &&
             !TryBoxed<int>(value, path, sink) && !TryBoxed<short>(value, path, sink) &&
             !TryBoxed<bool>(value, path, sink) && !TryBoxed<double>(value, path, sink) &&
             !TryBoxed<Strob::System::DateTime>(value, path, sink)) {
    // A value of an unlisted kind stops the walk with its path instead of being skipped silently,
    // which would make the two dumps differ with no hint why.
    throw std::logic_error("no leaf walk for the value at " + path);
  }
}

// ---------------------------------------------------------------------------
// Templates

template <class T>
void Unset(Pyrm::DataObject* object, const Pyrm::FieldInfo& field) {
  field.Value<Strob::Optional<T>>(object).Unset();
}

void SparsifyValue(Pyrm::Any* value, const KeepList& keep);

void SparsifyObject(Pyrm::DataObject* object, const KeepList& keep) {
  const Pyrm::DataObjectType* type = object->_GetDataType();
  const std::size_t count = type->GetAllFieldCount();
  for (std::size_t i = 0; i < count; ++i) {
    const Pyrm::FieldInfo& field = type->GetAllField(i);
    // Only optional references and arrays can be dropped. Required ones are always kept and
    // recursed into, whatever the keep list says.
    const bool optional = (field.flags & Pyrm::kFlagOptional) != 0;
    switch (field.kind) {
      // Every optional scalar is unset whatever the keep list says; the list applies only to
      // references and arrays.
      case FieldKind::OptionalBool:
        Unset<bool>(object, field);
        break;
      case FieldKind::OptionalShort:
        Unset<short>(object, field);
        break;
      case FieldKind::OptionalInt:
        Unset<int>(object, field);
        break;
      case FieldKind::OptionalLong:
        Unset<long>(object, field);
        break;
      case FieldKind::OptionalFloat:
        Unset<float>(object, field);
        break;
      case FieldKind::OptionalEnum:
        // Passing false with value 0 leaves the enumeration unset.
        field.SetOptionalEnum(object, false, 0);
        break;
      case FieldKind::OptionalString:
        Unset<std::string>(object, field);
        break;
      case FieldKind::OptionalDateTime:
        Unset<Strob::System::DateTime>(object, field);
        break;
      case FieldKind::OptionalBinary:
        Unset<std::vector<unsigned char>>(object, field);
        break;
      case FieldKind::OptionalTypeName:
        Unset<Pyrm::TypeName>(object, field);
        break;
      case FieldKind::OptionalPropertyPath:
        Unset<Pyrm::PropertyPath>(object, field);
        break;
      case FieldKind::OptionalMethodName:
        Unset<Pyrm::MethodName>(object, field);
        break;
      case FieldKind::Data:
      case FieldKind::MoRef:
      case FieldKind::AnyRef:
        if (Pyrm::Any* child = field.GetReference(object)) {
          // A dropped reference is set to null. A kept one is sparsified recursively, so its own
          // optional values are unset too.
          if (optional && !keep.Keeps(field.name)) {
            field.SetReference(object, nullptr);
          } else {
            SparsifyValue(child, keep);
          }
        }
        break;
      case FieldKind::DataArray:
      case FieldKind::MoRefArray:
      case FieldKind::AnyArray:
      case FieldKind::PrimitiveArray:
        if (Pyrm::Any* array = field.GetArray(object)) {
          if (optional && !keep.Keeps(field.name)) {
            field.SetArray(object, nullptr);
          } else {
            SparsifyValue(array, keep);
          }
        }
        break;
      default:
        break;
    }
  }
}

void SparsifyValue(Pyrm::Any* value, const KeepList& keep) {
  // A managed-object reference has no fields to sparsify.
  if (dynamic_cast<Pyrm::MoRef*>(value) != nullptr) return;
  if (auto* array = dynamic_cast<Pyrm::DataArrayBase*>(value)) {
    // Each non-null element is sparsified in place; null elements stay as they are.
    for (Pyrm::Any* item : *array) {
      if (item != nullptr) SparsifyValue(item, keep);
    }
  } else if (auto* object = dynamic_cast<Pyrm::DataObject*>(value)) {
    // Any other value, such as a primitive array or a boxed value, is left unchanged.
    SparsifyObject(object, keep);
  }
}

// ---------------------------------------------------------------------------
// Clone blocks

const std::size_t kInlineChars = std::string().capacity();
// Whether a set optional string keeps its string in a block of its own.
constexpr bool kOptionalStringHeld = sizeof(Strob::Optional<std::string>) == sizeof(void*);

// An empty string's capacity is its inline buffer, and only longer text needs a block of its own
// when copied. On an implementation with 15 inline characters, a 16-character string counts one
// block.
void CountString(const std::string& text, CloneBlocks& blocks) {
  if (text.size() > kInlineChars) ++blocks.longStrings;
}

template <class T>
const Strob::Optional<T>& OptionalAt(const Pyrm::DataObject* object, const Pyrm::FieldInfo& field) {
  return field.Value<Strob::Optional<T>>(object);
}

void CountValue(Pyrm::Any* value, CloneBlocks& blocks);

void CountField(const Pyrm::DataObject* object, const Pyrm::FieldInfo& field, CloneBlocks& blocks) {
  switch (field.kind) {
    case FieldKind::String:
      return CountString(field.Value<std::string>(object), blocks);
    case FieldKind::TypeName:
      return CountString(field.Value<Pyrm::TypeName>(object).ToString(), blocks);
    case FieldKind::PropertyPath:
      return CountString(field.Value<Pyrm::PropertyPath>(object).ToString(), blocks);
    case FieldKind::MethodName:
      return CountString(field.Value<Pyrm::MethodName>(object).ToString(), blocks);
    case FieldKind::Uri:
      return CountString(field.Value<Pyrm::Uri>(object).ToString(), blocks);
    case FieldKind::Binary:
      if (!field.Value<std::vector<unsigned char>>(object).empty()) ++blocks.binaryBuffers;
      return;
    case FieldKind::OptionalString:
      if (const std::string* text = OptionalAt<std::string>(object, field).Get()) {
        // When a set optional string is only pointer-sized, its string lives in a separate block.
        // That block counts once, and a long text inside it counts once more.
        if (kOptionalStringHeld) ++blocks.optionalStrings;
        CountString(*text, blocks);
      }
      return;
    case FieldKind::OptionalTypeName:
      // A set optional name adds no block of its own; only its text can add one, through
      // CountString.
      if (const auto& name = OptionalAt<Pyrm::TypeName>(object, field); name.IsSet()) {
        CountString(name.GetValue().ToString(), blocks);
      }
      return;
    case FieldKind::OptionalPropertyPath:
      if (const auto& name = OptionalAt<Pyrm::PropertyPath>(object, field); name.IsSet()) {
        CountString(name.GetValue().ToString(), blocks);
      }
      return;
    case FieldKind::OptionalMethodName:
      if (const auto& name = OptionalAt<Pyrm::MethodName>(object, field); name.IsSet()) {
        CountString(name.GetValue().ToString(), blocks);
      }
      return;
    case FieldKind::OptionalBinary:
      if (const auto& bytes = OptionalAt<std::vector<unsigned char>>(object, field);
          bytes.IsSet() && !bytes.GetValue().empty()) {
        ++blocks.binaryBuffers;
      }
      return;
    case FieldKind::Data:
    case FieldKind::MoRef:
    case FieldKind::AnyRef:
      // A null reference or array adds nothing. A present one is counted recursively, the same way
      // as a top-level value.
      if (Pyrm::Any* child = field.GetReference(object)) CountValue(child, blocks);
      return;
    case FieldKind::DataArray:
    case FieldKind::MoRefArray:
    case FieldKind::AnyArray:
    case FieldKind::PrimitiveArray:
      if (Pyrm::Any* array = field.GetArray(object)) CountValue(array, blocks);
      return;
    default:
      return;
  }
}

void CountValue(Pyrm::Any* value, CloneBlocks& blocks) {
  if (auto* moRef = dynamic_cast<Pyrm::MoRef*>(value)) {
    // A reference counts one block for itself, plus one for its type name and one for its id when
    // either is too long to fit inline.
    ++blocks.moRefs;
    CountString(moRef->GetTypeName(), blocks);
    CountString(moRef->GetId(), blocks);
  } else if (auto* array = dynamic_cast<Pyrm::DataArrayBase*>(value)) {
    // An array counts one block for itself, plus one for its element buffer only when it has
    // elements. Its non-null elements are then counted recursively.
    ++blocks.arrays;
    if (array->GetLength() != 0) ++blocks.arrayBuffers;
    for (Pyrm::Any* item : *array) {
      if (item != nullptr) CountValue(item, blocks);
    }
  } else if (auto* collection = dynamic_cast<Pyrm::Collection*>(value)) {
    // The same rule applies to any other collection, with the text of each element also counted
    // when the elements are strings.
    ++blocks.arrays;
    if (collection->GetCollectionLength() != 0) ++blocks.arrayBuffers;
    if (auto* strings = dynamic_cast<Pyrm::Array<std::string>*>(value)) {
      for (const std::string& text : strings->GetElements()) CountString(text, blocks);
    }
  } else if (auto* text = dynamic_cast<Pyrm::Boxed<std::string>*>(value)) {
    // A boxed string is tested before the data-object case and counts one block, plus one for its
    // text when that text is long.
    ++blocks.objects;
    CountString(text->value, blocks);
  } else if (auto* object = dynamic_cast<Pyrm::DataObject*>(value)) {
    // A data object counts one block, then each of its fields adds whatever blocks its value
    // needs.
    ++blocks.objects;
    const Pyrm::DataObjectType* type = object->_GetDataType();
    const std::size_t count = type->GetAllFieldCount();
    for (std::size_t i = 0; i < count; ++i) CountField(object, type->GetAllField(i), blocks);
  } else {
    ++blocks.objects;  // another boxed value: its own block only
  }
}

}  // namespace

void WalkLeaves(Pyrm::Any* value, const std::string& prefix, LeafSink& sink) {
  // The prefix is copied into a mutable string that the helpers extend and truncate as they
  // descend and return.
  std::string path = prefix;
  WalkValue(value, path, sink);
}

// The value is changed in place, so callers pass a clone when they need to keep the original
// graph.
void Sparsify(Pyrm::Any* value, const KeepList& keep) { SparsifyValue(value, keep); }

CloneBlocks CountCloneBlocks(Pyrm::Any* value) {
  // The counts start at zero and accumulate over the whole graph below the value.
  CloneBlocks blocks;
  CountValue(value, blocks);
  return blocks;
}

}  // namespace Lib
}  // namespace Bench
