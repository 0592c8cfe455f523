// kel new's skeletons, and the fields documents have.
#include "Skeleton.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <vector>

#include "kel/json/Json.h"
#include "pyrm/Builtins.h"

namespace KelTool {
namespace {

// A reference's parts, which its descriptor does not list.
const Pyrm::FieldInfo kMoRefParts[] = {
    {"type", Pyrm::FieldKind::String, false, 0, 0, &Pyrm::Builtin::kString},
    {"value", Pyrm::FieldKind::String, false, 0, 0, &Pyrm::Builtin::kString},
};

struct Writer {
  bool all = false;                          // every field
  std::vector<const Pyrm::Type*> expanding;  // the objects being written, outermost first
  std::ostringstream out;
};

// Whether some type derives from `type`.
bool HasDerivedTypes(const Pyrm::DataObjectType& type) {
  // Every base of a data type, found once.
  static const std::vector<const Pyrm::Type*> bases = [] {
    std::vector<const Pyrm::Type*> found;
    Pyrm::TypeRegistry::ForEach(
        [](Pyrm::Type* other, void* context) {
          if (other->GetKind() != Pyrm::TypeKind::DataObject) return;
          const Pyrm::DataObjectType* base = static_cast<Pyrm::DataObjectType*>(other)->GetBase();
          if (base != nullptr)
            static_cast<std::vector<const Pyrm::Type*>*>(context)->push_back(base);
        },
        &found);
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    return found;
  }();
  return std::binary_search(bases.begin(), bases.end(), &type);
}

bool IsOptionalReference(const Pyrm::FieldInfo& field) {
  return (field.flags & Pyrm::kFlagOptional) != 0;
}

void WriteSkeleton(Writer& writer, const Pyrm::DataObjectType& type, std::size_t depth, bool root);

// The type of the object the skeleton writes for `field`, or null when it
// writes none: not a reference to a data object or a managed object, an
// optional reference to a managed object, or a reference to a type being
// expanded already.
const Pyrm::DataObjectType* ExpandedType(const Writer& writer, const Pyrm::FieldInfo& field) {
  if (field.kind != Pyrm::FieldKind::Data && field.kind != Pyrm::FieldKind::MoRef) return nullptr;
  if (field.kind == Pyrm::FieldKind::MoRef && IsOptionalReference(field)) return nullptr;
  auto* data = static_cast<const Pyrm::DataObjectType*>(
      field.kind == Pyrm::FieldKind::MoRef ? &Pyrm::Builtin::kMoRef : field.type);
  if (data == nullptr ||
      std::find(writer.expanding.begin(), writer.expanding.end(), data) != writer.expanding.end()) {
    return nullptr;
  }
  return data;
}

// Whether the skeleton writes `field` (given `expanded`, its ExpandedType).
bool Writes(const Writer& writer, const Pyrm::FieldInfo& field,
            const Pyrm::DataObjectType* expanded) {
  if (writer.all) return true;
  if (Pyrm::IsReferenceKind(field.kind)) return expanded != nullptr && !IsOptionalReference(field);
  return Pyrm::IsRequiredKind(field.kind);
}

// A field's value in the skeleton: its default, or a nested object.
void WriteFieldValue(Writer& writer, const Pyrm::FieldInfo& field,
                     const Pyrm::DataObjectType* expanded, std::size_t depth) {
  std::ostringstream& out = writer.out;
  using K = Pyrm::FieldKind;
  if (expanded != nullptr) return WriteSkeleton(writer, *expanded, depth, false);
  switch (field.kind) {
    case K::Bool:
    case K::OptionalBool:
      out << "false";
      return;
    case K::Byte:
    case K::Short:
    case K::Int:
    case K::Long:
    case K::Float:
    case K::Double:
    case K::OptionalShort:
    case K::OptionalInt:
    case K::OptionalLong:
    case K::OptionalFloat:
      out << '0';
      return;
    case K::Enum:
    case K::OptionalEnum: {
      auto* e = static_cast<const Pyrm::EnumType*>(field.type);
      out << (e != nullptr && e->GetValueCount() > 0 ? Kel::Json::Quote(e->GetValue(0)) : "\"\"");
      return;
    }
    case K::DateTime:
    case K::OptionalDateTime:
      out << "\"1970-01-01T00:00:00Z\"";
      return;
    case K::Data:
    case K::MoRef:
    case K::AnyRef:
      out << "null";
      return;
    case K::DataArray:
    case K::MoRefArray:
    case K::AnyArray:
    case K::PrimitiveArray:
      out << "[]";
      return;
    default:  // strings, binary, type names, paths, method names, URIs
      out << "\"\"";
      return;
  }
}

void WriteSkeleton(Writer& writer, const Pyrm::DataObjectType& type, std::size_t depth, bool root) {
  std::ostringstream& out = writer.out;
  writer.expanding.push_back(&type);
  const std::string indent(2 * (depth + 1), ' ');
  out << "{";
  bool first = true;
  if (root || HasDerivedTypes(type)) {
    out << "\n" << indent << "\"_type\": " << Kel::Json::Quote(type.GetName());
    first = false;
  }
  for (std::size_t i = 0; i < DocumentFieldCount(type); ++i) {
    const Pyrm::FieldInfo& field = DocumentField(type, i);
    const Pyrm::DataObjectType* expanded = ExpandedType(writer, field);
    if (!Writes(writer, field, expanded)) continue;
    out << (first ? "\n" : ",\n") << indent << Kel::Json::Quote(field.name) << ": ";
    first = false;
    WriteFieldValue(writer, field, expanded, depth + 1);
  }
  out << (first ? "" : "\n" + std::string(2 * depth, ' ')) << "}";
  writer.expanding.pop_back();
}

}  // namespace

std::size_t DocumentFieldCount(const Pyrm::DataObjectType& type) {
  return &type == &Pyrm::Builtin::kMoRef ? std::size(kMoRefParts) : type.GetAllFieldCount();
}

const Pyrm::FieldInfo& DocumentField(const Pyrm::DataObjectType& type, std::size_t index) {
  return &type == &Pyrm::Builtin::kMoRef ? kMoRefParts[index] : type.GetAllField(index);
}

std::string Skeleton(const Pyrm::DataObjectType& type, bool all) {
  Writer writer;
  writer.all = all;
  WriteSkeleton(writer, type, 0, true);
  return writer.out.str();
}

}  // namespace KelTool
