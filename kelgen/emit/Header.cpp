// The header emitter: one header per class.
#include <sstream>

#include "../HeaderDeps.h"
#include "../Names.h"
#include "Common.h"
#include "Emitters.h"

namespace kelgen::emit {

namespace {

std::string EnumeratorName(const std::string& value) { return Identifier(value); }

// Native enum classes, each with a streaming operator, come first. Then every enumeration,
// including those without a native name, gets one string constant per value.
void EmitEnumsInClass(const TypeDecl& type, std::ostream& out) {
  for (const Enumeration* e : type.enums) {
    if (!e->nativeName.empty()) {
      // The int underlying type is what EmitEnumDescriptors' static_assert checks, since the
      // runtime reads these members as 32 bits.
      out << "  enum class " << e->nativeName << " : int {";
      for (std::size_t i = 0; i < e->values.size(); ++i) {
        out << (i == 0 ? " " : ", ") << EnumeratorName(e->values[i]);
      }
      out << " };\n";
      // Printed by its value string (tests and logs), found by argument-dependent lookup.
      out << "  friend std::ostream& operator<<(std::ostream& out_, " << e->nativeName
          << " value_) { return ::Kel::Frame::PrintEnum(out_, typeid(value_), "
             "static_cast<int>(value_)); }\n";
    }
  }
  for (const Enumeration* e : type.enums) {
    for (const std::string& value : e->values) {
      out << "  static const char* const " << EnumConstantName(*e, value) << ";\n";
    }
  }
}

// Declares the data or fault class's members in a fixed order: nested and Exception forward
// declarations, enumerations, constructors, accessors, runtime overrides, then the fields
// themselves.
void EmitDataClassBody(const TypeDecl& type, std::ostream& out) {
  const std::string& self = type.shortName;
  const bool fault = type.category == Category::Fault;
  out << " public:\n";
  // Forward-declared here because EmitHeader defines Exception after the class body, outside it.
  if (fault) out << "  class Exception;\n";
  for (const TypeDecl* n : type.nested) out << "  class " << n->shortName << ";\n";
  EmitEnumsInClass(type, out);
  out << "\n  " << self << "();\n";
  std::vector<Param> params;
  ChainParams(type, params);
  if (!params.empty()) {
    // A constructor from the parameters ChainParams collects, made explicit when it takes exactly
    // one, so it cannot act as an implicit conversion.
    out << "  " << (params.size() == 1 ? "explicit " : "") << self << "("
        << ParamList(params, "      ") << ");\n";
  }
  out << "  " << self << "(const " << self << "& other_);\n";
  // Copies are made only by the copy constructor; assignment is deleted.
  out << "  " << self << "& operator=(const " << self << "&) = delete;\n";
  out << "  ~" << self << "() override;\n\n";
  bool accessors = false;
  for (const Field& f : type.fields) {
    // Value fields get no accessors; every other field gets a setter, and array fields also get a
    // getter.
    if (f.type.IsValue()) continue;
    out << "  void Set" << UpperFirst(f.name) << "(" << MemberType(f.type) << " value_);\n";
    if (f.type.array)
      out << "  " << MemberType(f.type) << " Get" << UpperFirst(f.name) << "() const;\n";
    accessors = true;
  }
  if (accessors) out << "\n";
  out << "  ::Pyrm::Type* _GetType() const override;\n"
      << "  unsigned long _GetSize(::Pyrm::SizeFn fn_) const override;\n"
      << "  ::Pyrm::Any* _Clone() const override;\n";
  out << "  bool _IsEqual(::Pyrm::Any* other_, bool flag_) const override;\n";
  // Faults get no _DiffProperties override.
  if (!fault) {
    out << "  void _DiffProperties(::Pyrm::Any* other_, const std::string& prefix_,\n"
        << "                       ::Pyrm::PropertyDiffSet& diffs_) const override;\n";
  }
  out << "  ::Pyrm::DataObjectType* _GetDataType() const override;\n";
  // Only faults declare Throw and CreateException, which go with the nested Exception class.
  if (fault) {
    out << "  [[noreturn]] void Throw() override;\n"
        << "  ::Pyrm::MethodFault::Exception* CreateException() override;\n";
  }
  if (!type.fields.empty()) out << "\n";
  for (const Field& f : type.fields) {
    // Array members are mutable, so const member functions may change them; every member is
    // value-initialised by {}.
    out << "  " << (f.type.array ? "mutable " : "") << MemberType(f.type) << " "
        << Identifier(f.name) << "{};\n";
  }
  // ReleaseReferences is declared only when HasHeldFields reports held fields.
  if (HasHeldFields(type)) {
    out << "\n private:\n  void ReleaseReferences() noexcept;\n";
  }
}

// Besides nested types and enumerations, an interface gets one string constant per method. Its
// protected destructor stops deletion through the interface type.
void EmitInterfaceBody(const TypeDecl& type, std::ostream& out) {
  out << " public:\n";
  for (const TypeDecl* n : type.nested) out << "  class " << n->shortName << ";\n";
  EmitEnumsInClass(type, out);
  for (const std::string& method : type.methods) {
    out << "  static const char* const " << MethodConstantName(method) << ";\n";
  }
  out << "\n  ::Pyrm::Type* _GetType() const override;\n\n protected:\n  ~" << type.shortName
      << "() = default;\n";
}

std::string ClassHead(const TypeDecl& type) {
  // A nested type is written with its full name, since its class is defined outside the enclosing
  // class; a top-level type uses its short name inside its namespace block. Interfaces derive
  // virtually.
  std::string head = "class KEL_API " + (type.enclosing != nullptr ? type.name : type.shortName);
  head += type.category == Category::Interface ? " : public virtual " : " : public ";
  head += BaseClass(type);
  return head;
}

}  // namespace

// Writes the banner and the includes and forward declarations from deps, then the class, wrapped
// in its namespace only when top-level, then a fault's Exception, then extern template
// declarations. Those declarations pair with the explicit instantiations that the descriptor
// emitters write into the shards.
std::string EmitHeader(const TypeDecl& type, const HeaderDeps& deps) {
  std::ostringstream out;
  out << kBanner << "// " << type.name << ", from " << type.loc.file << ":" << type.loc.line
      << ".\n#pragma once\n\n#include \"kel/frame/Decl.h\"\n";
  for (const std::string& include : deps.includes) out << "#include \"" << include << "\"\n";
  for (const auto& [ns, names] : deps.forwards) {
    out << "\nnamespace " << ns << " {\n";
    for (const std::string& name : names) out << "class " << name << ";\n";
    out << "}  // namespace " << ns << "\n";
  }
  out << "\n";
  const bool topLevel = type.enclosing == nullptr;
  if (topLevel) out << "namespace " << type.ns << " {\n\n";
  out << ClassHead(type) << " {\n";
  if (type.category == Category::Interface) {
    EmitInterfaceBody(type, out);
  } else {
    EmitDataClassBody(type, out);
  }
  out << "};\n";
  if (topLevel) out << "\n}  // namespace " << type.ns << "\n";
  if (type.category == Category::Fault) {
    const std::string baseException = BaseClass(type) + "::Exception";
    // Defined outside any namespace block under the full class name; it derives from the base
    // class's Exception, and GetFault casts the held fault to this type.
    out << "\nclass KEL_API " << type.name << "::Exception : public " << baseException << " {\n"
        << " public:\n"
        << "  explicit Exception(" << Qualified(type.name) << "* fault);\n"
        << "  Exception(const Exception& other);\n"
        << "  ~Exception() override;\n"
        << "  ::Strob::Throwable* Clone() const override;\n"
        << "  [[noreturn]] void Rethrow() const override;\n"
        << "  " << Qualified(type.name) << "* GetFault() const noexcept { return static_cast<"
        << Qualified(type.name) << "*>(fault); }\n"
        << "};\n";
  }
  if (type.arrayUsed) {
    out << "\nextern template class KEL_API ::Pyrm::DataArray<" << Qualified(type.name) << ">;\n";
  }
  for (const Enumeration* e : type.enums) {
    if (e->arrayUsed) {
      out << "\nextern template class KEL_API ::Pyrm::Array<" << Qualified(e->TypeName()) << ">;\n";
    }
  }
  return out.str();
}

std::string EmitUmbrella(const std::set<std::string>& umbrella) {
  std::ostringstream kel;
  kel << kBanner << "// Every class and constant of the library, with the runtimes they use.\n"
      << "#pragma once\n\n#include \"pyrm/Pyrm.h\"\n#include \"strob/Strob.h\"\n\n";
  // Iterating the std::set gives the includes in sorted order.
  for (const std::string& path : umbrella) kel << "#include \"" << path << "\"\n";
  return kel.str();
}

}  // namespace kelgen::emit
