// The descriptor emitter: the type descriptors the runtime's registry reads.
#include <sstream>

#include "../Names.h"
#include "../Resolve.h"
#include "Common.h"
#include "Emitters.h"

namespace kelgen::emit {

namespace {

// The descriptor that a field's `type` points at.
std::string FieldTypeDescriptor(const FieldType& t) {
  // For array fields each base kind maps to an array descriptor: a schema data type or enumeration
  // gets its generated descriptor through DescArrayName, a runtime data type gets a builtin named
  // from runtimeData, and each other listed kind gets a fixed builtin.
  if (t.array) {
    switch (t.base) {
      case BaseKind::Data:
        // A null data pointer means the field names a runtime data type, not a schema one; the
        // builtin name is runtimeData without its first six characters, with "Array" appended.
        if (t.data != nullptr) return "&" + DescArrayName(t.data->name);
        return "&::Pyrm::Builtin::k" + t.runtimeData.substr(6) + "Array";
      case BaseKind::MoRef:
        return "&::Pyrm::Builtin::kMoRefArray";
      case BaseKind::Any:
        return "&::Pyrm::Builtin::kAnyArray";
      case BaseKind::Enum:
        // Precondition: enumeration is set for every enum-typed field, since it is dereferenced
        // here without a check.
        return "&" + DescArrayName(t.enumeration->TypeName());
      case BaseKind::Int:
        return "&::Pyrm::Builtin::kIntArray";
      case BaseKind::Long:
        return "&::Pyrm::Builtin::kLongArray";
      case BaseKind::Short:
        return "&::Pyrm::Builtin::kShortArray";
      case BaseKind::Byte:
        return "&::Pyrm::Builtin::kByteArray";
      case BaseKind::Double:
        return "&::Pyrm::Builtin::kDoubleArray";
      case BaseKind::String:
        return "&::Pyrm::Builtin::kStringArray";
      case BaseKind::TypeName:
        return "&::Pyrm::Builtin::kTypeNameArray";
      case BaseKind::PropertyPath:
        return "&::Pyrm::Builtin::kPropertyPathArray";
      case BaseKind::Uri:
        return "&::Pyrm::Builtin::kUriArray";
      // Kinds with no entry produce the literal nullptr in the generated row, so the field info
      // carries no type descriptor.
      default:
        return "nullptr";
    }
  }
  // Scalar fields have a descriptor only for the data, MoRef, Any and enum kinds; plain values
  // such as Int or String fall through to nullptr.
  switch (t.base) {
    case BaseKind::Data:
      if (t.data != nullptr) return "&" + DescName(t.data->name);
      return "&::Pyrm::Builtin::k" + t.runtimeData.substr(6);
    case BaseKind::MoRef:
      return "&::Pyrm::Builtin::kMoRef";
    case BaseKind::Any:
      return "&::Pyrm::Builtin::kAny";
    case BaseKind::Enum:
      // A runtime enumeration always resolves to the builtin PropertyChangeOp descriptor, whatever
      // enumeration the field refers to.
      if (t.runtimeEnum) return "&::Pyrm::Builtin::kPropertyChangeOp";
      return "&" + DescName(t.enumeration->TypeName());
    default:
      return "nullptr";
  }
}

}  // namespace

// Writes, in order: the value strings in an anonymous namespace, the array descriptor with its
// explicit instantiation when arrayUsed, a layout check, then the EnumType itself. An enumeration
// with an empty nativeName has no C++ type, so nothing is written; EmitDescriptorsHeader skips the
// same enumerations.
void EmitEnumDescriptors(const Catalogue& cat, const Enumeration& e, std::ostream& out) {
  if (e.nativeName.empty()) return;
  const std::string tn = e.TypeName();
  const std::string m = Mangle(tn);
  out << "namespace {\nconstexpr const char* " << m << "_values[] = {";
  for (std::size_t i = 0; i < e.values.size(); ++i)
    out << (i ? ", " : "") << "\"" << e.values[i] << "\"";
  out << "};\n}  // namespace\n";
  if (e.arrayUsed) {
    // The array descriptor takes the address of the element descriptor defined just below, and
    // that element descriptor points back at this one.
    out << "constinit ::Pyrm::ArrayType " << DescArrayName(tn) << "(\"" << SchemaName(cat, tn)
        << "[]\", &typeid(::Pyrm::Array<" << Qualified(tn) << ">), &" << DescName(tn)
        << ", &::Kel::Frame::NewArray<::Pyrm::Array<" << Qualified(tn) << ">>);\n";
    // This explicit instantiation pairs with the extern template declaration EmitHeader writes for
    // the same enumeration when arrayUsed is set.
    out << "template class ::Pyrm::Array<" << Qualified(tn) << ">;\n";
  }
  // The runtime reaches members of the enumeration as 32-bit values.
  out << "static_assert(::Pyrm::HasRuntimeEnumLayout<" << Qualified(tn)
      << ">(), \"generic field access reads this enumeration as 32 bits\");\n";
  // The array argument is nullptr whenever arrayUsed is false, matching the header, which declares
  // the _array descriptor only in that case.
  out << "constinit ::Pyrm::EnumType " << DescName(tn) << "(\"" << SchemaName(cat, tn)
      << "\", &typeid(" << Qualified(tn) << "), "
      << (e.arrayUsed ? "&" + DescArrayName(tn) : "nullptr") << ", " << m << "_values, "
      << e.values.size() << ");\n\n";
}

// Unlike an enumeration, a data type always gets an ArrayType. When arrayUsed is false it is
// written with a null typeid and a null factory, so the DataObjectType's array pointer is never
// null and the _array name EmitDescriptorsHeader declares is always defined.
void EmitDataDescriptors(const Catalogue& cat, const TypeDecl& type, std::ostream& out) {
  const std::string q = Qualified(type.name);
  const std::string m = Mangle(type.name);
  const std::string schema = SchemaName(cat, type.name);
  if (!type.fields.empty()) {
    out << "namespace {\nconstexpr ::Pyrm::FieldInfo " << m << "_fields[] = {\n";
    for (const Field& f : type.fields) {
      // Each row holds the schema field name, its kind, the keyRef flag, the flags expression, the
      // member's offset in the C++ class and the descriptor from FieldTypeDescriptor.
      out << "    {\"" << f.name << "\", ::Pyrm::FieldKind::" << FieldKindName(f.type) << ", "
          << (f.keyRef ? "true" : "false") << ", " << FlagsExpression(f.flags) << ", offsetof(" << q
          << ", " << Identifier(f.name) << "), " << FieldTypeDescriptor(f.type) << "},\n";
    }
    out << "};\n}  // namespace\n";
  }
  out << "constinit ::Pyrm::ArrayType " << DescArrayName(type.name) << "(\"" << schema << "[]\", ";
  if (type.arrayUsed) {
    out << "&typeid(::Pyrm::DataArray<" << q << ">), &" << DescName(type.name)
        << ", &::Kel::Frame::NewArray<::Pyrm::DataArray<" << q << ">>);\n";
    out << "template class ::Pyrm::DataArray<" << q << ">;\n";
  } else {
    out << "nullptr, &" << DescName(type.name) << ", nullptr);\n";
  }
  // Passes nullptr with a count of 0 when there are no fields, because the _fields table is
  // written only otherwise; the final boolean is true only for faults.
  out << "constinit ::Pyrm::DataObjectType " << DescName(type.name) << "(\"" << schema
      << "\", &typeid(" << q << "), &" << DescArrayName(type.name) << ", " << BaseDescriptor(type)
      << ", " << (type.fields.empty() ? "nullptr" : m + "_fields") << ", " << type.fields.size()
      << ", sizeof(" << q << "), &::Kel::Frame::NewData<" << q << ">, "
      << (type.category == Category::Fault ? "true" : "false") << ");\n\n";
}

// Declares what the shards define so each shard can refer to descriptors defined in another.
// Interfaces get only a ManagedObjectType; data types and faults get a DataObjectType and an
// ArrayType; enumerations follow the nativeName and arrayUsed rules of EmitEnumDescriptors.
std::string EmitDescriptorsHeader(const Catalogue& cat) {
  std::ostringstream out;
  out << kBanner << "// The library's type descriptors, defined in the shards.\n#pragma once\n\n"
      << "#include \"pyrm/Type.h\"\n\nnamespace KelTypes {\n";
  for (const auto& type : cat.types) {
    const std::string m = Mangle(type->name);
    if (type->category == Category::Interface) {
      out << "extern ::Pyrm::ManagedObjectType " << m << ";\n";
    } else {
      out << "extern ::Pyrm::DataObjectType " << m << ";\nextern ::Pyrm::ArrayType " << m
          << "_array;\n";
    }
  }
  for (const auto& e : cat.enums) {
    if (e->nativeName.empty()) continue;
    out << "extern ::Pyrm::EnumType " << Mangle(e->TypeName()) << ";\n";
    if (e->arrayUsed) out << "extern ::Pyrm::ArrayType " << Mangle(e->TypeName()) << "_array;\n";
  }
  out << "}  // namespace KelTypes\n";
  return out.str();
}

}  // namespace kelgen::emit
