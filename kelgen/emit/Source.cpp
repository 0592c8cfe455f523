// The source emitter: the classes' definitions, in shards.
#include <algorithm>
#include <cstdio>
#include <set>
#include <sstream>

#include "../Names.h"
#include "Common.h"
#include "Emitters.h"

namespace kelgen::emit {

namespace {

void EmitConstructors(const TypeDecl& type, std::ostream& out) {
  const std::string q = Qualified(type.name);
  const std::string& self = type.shortName;
  const std::string base = BaseClass(type);
  out << q << "::" << self << "() = default;\n\n";

  std::vector<Param> params;
  ChainParams(type, params);
  if (!params.empty()) {
    out << q << "::" << self << "(" << ParamList(params, "    ") << ")\n    : " << base << "(";
    const std::size_t inherited = BaseParamCount(type);
    for (std::size_t i = 0; i < inherited; ++i) out << (i ? ", " : "") << params[i].name;
    out << ")";
    for (const Field& f : type.fields) {
      if (f.type.array) continue;
      const std::string id = Identifier(f.name);
      out << ",\n      " << id << "(" << id << ")";
    }
    out << " {\n";
    for (const Field& f : type.fields) {
      const std::string id = Identifier(f.name);
      if (f.type.IsReference()) out << "  ::Kel::Frame::Retain(this->" << id << ");\n";
      if (f.type.array) out << "  ::Kel::Frame::Install(this->" << id << ", " << id << ");\n";
    }
    out << "}\n\n";
  }

  out << q << "::" << self << "(const " << self << "& other_)\n    : ::Strob::Object(other_), "
      << base << "(other_)";
  for (const Field& f : type.fields) {
    if (!f.type.IsValue()) continue;
    const std::string id = Identifier(f.name);
    out << ",\n      " << id << "(other_." << id << ")";
  }
  out << " {\n";
  if (HasHeldFields(type)) {
    out << "  try {\n";
    for (const Field& f : type.fields) {
      const std::string id = Identifier(f.name);
      if (f.type.IsReference())
        out << "    ::Kel::Frame::CloneInto(" << id << ", other_." << id << ");\n";
      if (f.type.array)
        out << "    ::Kel::Frame::CloneArrayInto(" << id << ", ::Kel::Frame::Loaded(other_." << id
            << "));\n";
    }
    out << "  } catch (...) {\n    ReleaseReferences();\n    throw;\n  }\n";
  }
  out << "}\n\n";

  if (HasHeldFields(type)) {
    out << q << "::~" << self << "() { ReleaseReferences(); }\n\n";
    out << "void " << q << "::ReleaseReferences() noexcept {\n";
    for (auto it = type.fields.rbegin(); it != type.fields.rend(); ++it) {
      const std::string id = Identifier(it->name);
      if (it->type.IsReference()) out << "  ::Kel::Frame::Release(" << id << ");\n";
      if (it->type.array) out << "  ::Kel::Frame::ReleaseArray(" << id << ");\n";
    }
    out << "}\n\n";
  } else {
    out << q << "::~" << self << "() = default;\n\n";
  }
}

void EmitAccessors(const TypeDecl& type, std::ostream& out) {
  const std::string q = Qualified(type.name);
  for (const Field& f : type.fields) {
    if (f.type.IsValue()) continue;
    const std::string id = Identifier(f.name);
    const std::string member = MemberType(f.type);
    out << "void " << q << "::Set" << UpperFirst(f.name) << "(" << member
        << " value_) {\n  ::Kel::Frame::" << (f.type.array ? "Install" : "Share") << "(" << id
        << ", value_);\n}\n\n";
    if (f.type.array) {
      out << member << " " << q << "::Get" << UpperFirst(f.name)
          << "() const { return ::Kel::Frame::GetOrCreate(" << id << "); }\n\n";
    }
  }
}

void EmitOperations(const TypeDecl& type, std::ostream& out) {
  const std::string q = Qualified(type.name);
  const std::string base = BaseClass(type);
  out << "::Pyrm::Type* " << q << "::_GetType() const { return ::Pyrm::GetType<" << q
      << ">(); }\n\n";
  out << "::Pyrm::DataObjectType* " << q << "::_GetDataType() const {\n"
      << "  return ::Kel::Frame::CachedDataType<" << q << ">();\n}\n\n";
  out << "::Pyrm::Any* " << q << "::_Clone() const { return new " << q << "(*this); }\n\n";

  // Size: the object's block once, at the size of the most-derived class.
  out << "unsigned long " << q << "::_GetSize(::Pyrm::SizeFn fn_) const {\n"
      << "  unsigned long size_ = fn_(sizeof(" << q << "));\n"
      << "  size_ += " << base << "::_GetSize(fn_);\n"
      << "  size_ -= fn_(sizeof(" << base << "));\n";
  for (const Field& f : type.fields) {
    const std::string id = Identifier(f.name);
    const FieldType& t = f.type;
    if (t.array) {
      out << "  size_ += ::Kel::Frame::SizeOf(::Kel::Frame::Loaded(" << id << "), fn_);\n";
    } else if (!t.IsValue()) {
      out << "  size_ += ::Kel::Frame::SizeOf(" << id << ", fn_);\n";
    } else if (t.base == BaseKind::String && !t.optional) {
      out << "  size_ += ::Kel::Frame::SizeOf(" << id << ", fn_);\n";
    } else if (t.base == BaseKind::String && t.optional) {
      out << "  size_ += ::Kel::Frame::" << (f.keyRef ? "KeySizeOf" : "SizeOf") << "(" << id
          << ", fn_);\n";
    } else if (t.base == BaseKind::PropertyPath) {
      out << "  size_ += ::Kel::Frame::SizeOf(" << id << ", fn_);\n";
    }
  }
  out << "  return size_;\n}\n\n";

  // A class without own fields compares as its base does: both operations
  // forward with the same arguments (a fault with the same flag).
  if (type.fields.empty()) {
    out << "bool " << q << "::_IsEqual(::Pyrm::Any* other_, bool flag_) const {\n"
        << "  return " << base << "::_IsEqual(other_, flag_);\n}\n\n";
    if (type.category != Category::Fault) {
      out << "void " << q << "::_DiffProperties(::Pyrm::Any* other_, const std::string& prefix_,\n"
          << "                                 ::Pyrm::PropertyDiffSet& diffs_) const {\n"
          << "  " << base << "::_DiffProperties(other_, prefix_, diffs_);\n}\n\n";
    }
    return;
  }

  // On the root, the base's class test is written in place: it is exactly
  // ::Pyrm::DynamicData::_IsEqual (false for a null `other` or one of another
  // most-derived class), without the call.
  out << "bool " << q << "::_IsEqual(::Pyrm::Any* other_, "
      << (OnDynamicData(type) ? "[[maybe_unused]] " : "") << "bool flag_) const {\n"
      << (OnDynamicData(type)
              ? std::string(
                    "  // ::Pyrm::DynamicData::_IsEqual, in place.\n"
                    "  if (other_ == nullptr || typeid(*other_) != typeid(*this)) return false;\n")
              : "  if (!" + base + "::_IsEqual(other_, flag_)) return false;\n")
      << "  const " << q << "& o_ = *static_cast<const " << q << "*>(other_);\n  return ";
  bool first = true;
  for (const Field& f : type.fields) {
    const std::string id = Identifier(f.name);
    out << (first ? "" : " &&\n         ");
    first = false;
    if (f.type.array) {
      out << "::Kel::Frame::EqualArray(::Kel::Frame::Loaded(" << id << "), ::Kel::Frame::Loaded(o_."
          << id << "), " << FlagsExpression(f.flags) << ", flag_)";
    } else if (!f.type.IsValue()) {
      out << "::Kel::Frame::EqualReference(" << id << ", o_." << id << ", "
          << FlagsExpression(f.flags) << ", flag_)";
    } else if (f.type.optional) {
      out << "::Kel::Frame::Match(" << id << ", o_." << id << ", flag_)";
    } else {
      out << "::Kel::Frame::Equal(" << id << ", o_." << id << ")";
    }
  }
  out << ";\n}\n\n";

  if (type.category == Category::Fault) return;
  // On the root, DynamicData::_DiffProperties is written in place too: the
  // prefix itself for a null `other` or one of another class, else nothing.
  out << "void " << q << "::_DiffProperties(::Pyrm::Any* other_, const std::string& prefix_,\n"
      << "                                 ::Pyrm::PropertyDiffSet& diffs_) const {\n"
      << (OnDynamicData(type) ? std::string()
                              : "  " + base + "::_DiffProperties(other_, prefix_, diffs_);\n")
      << "  const " << q << "* o_ = ::Pyrm::SameClassPeer(this, other_);\n"
      << (OnDynamicData(type)
              ? "  if (o_ == nullptr) {  // ::Pyrm::DynamicData::_DiffProperties, in place\n"
                "    diffs_.Add(prefix_);\n    return;\n  }\n"
              : "  if (o_ == nullptr) return;\n");
  for (const Field& f : type.fields) {
    const std::string id = Identifier(f.name);
    if (f.type.array) {
      out << "  ::Kel::Frame::DiffReference(::Kel::Frame::Loaded(" << id
          << "), ::Kel::Frame::Loaded(o_->" << id << "), prefix_, \"." << f.name << "\", "
          << FlagsExpression(f.flags) << ", diffs_);\n";
    } else if (!f.type.IsValue()) {
      out << "  ::Kel::Frame::DiffReference(" << id << ", o_->" << id << ", prefix_, \"." << f.name
          << "\", " << FlagsExpression(f.flags) << ", diffs_);\n";
    } else {
      out << "  ::Kel::Frame::DiffValue(" << id << ", o_->" << id << ", prefix_, \"." << f.name
          << "\", diffs_);\n";
    }
  }
  out << "}\n\n";
}

void EmitFaultOperations(const TypeDecl& type, std::ostream& out) {
  const std::string q = Qualified(type.name);
  const std::string baseException = BaseClass(type) + "::Exception";
  out << "void " << q << "::Throw() { throw Exception(this); }\n\n"
      << "::Pyrm::MethodFault::Exception* " << q
      << "::CreateException() { return new Exception(this); }\n\n"
      << q << "::Exception::Exception(" << q << "* fault) : " << baseException << "(fault) {}\n"
      << q << "::Exception::Exception(const Exception& other) = default;\n"
      << q << "::Exception::~Exception() = default;\n"
      << "::Strob::Throwable* " << q
      << "::Exception::Clone() const { return new Exception(*this); }\n"
      << "void " << q << "::Exception::Rethrow() const { throw Exception(*this); }\n\n";
}

void EmitInterfaceSource(const Catalogue& cat, const TypeDecl& type, std::ostream& out) {
  const std::string q = Qualified(type.name);
  const std::string m = Mangle(type.name);
  const std::string schema = SchemaName(cat, type.name);
  out << "::Pyrm::Type* " << q << "::_GetType() const {\n  return ::Kel::Frame::CachedManagedType<"
      << q << ">();\n}\n\n";
  for (const std::string& method : type.methods) {
    out << "const char* const " << q << "::" << MethodConstantName(method) << " = \"" << schema
        << "." << method << "\";\n";
  }
  if (!type.methods.empty()) {
    out << "namespace {\nconstexpr const char* " << m << "_methods[] = {";
    for (std::size_t i = 0; i < type.methods.size(); ++i) {
      out << (i ? ", " : "") << "\"" << schema << "." << type.methods[i] << "\"";
    }
    out << "};\n}  // namespace\n";
  }
  out << "constinit ::Pyrm::ManagedObjectType " << DescName(type.name) << "(\"" << schema
      << "\", &typeid(" << q << "), nullptr, " << BaseDescriptor(type) << ", "
      << (type.methods.empty() ? "nullptr" : m + "_methods") << ", " << type.methods.size() << ", "
      << type.properties << ");\n\n";
}

}  // namespace

std::string EmitShard(const Catalogue& cat, const std::vector<const TypeDecl*>& types) {
  std::set<std::string> includes;
  for (const TypeDecl* type : types) {
    includes.insert(HeaderPath(*type));
    for (const Field& f : type->fields) {
      if (f.type.data != nullptr) includes.insert(HeaderPath(*f.type.data));
    }
  }
  std::ostringstream out;
  out << kBanner << "#include <cstddef>\n#include <typeinfo>\n\n#include \"Descriptors.h\"\n"
      << "#include \"kel/frame/Frame.h\"\n#include \"pyrm/Builtins.h\"\n#include \"pyrm/Fault.h\"\n"
      << "#include \"pyrm/Messages.h\"\n#include \"pyrm/MoRef.h\"\n#include \"pyrm/ArrayImpl.h\"\n";
  for (const std::string& include : includes) out << "#include \"" << include << "\"\n";
  out << "\n// Descriptor tables locate members by offset; the classes are not\n"
      << "// standard-layout, but every member lies outside the virtual base.\n"
      << "#pragma GCC diagnostic ignored \"-Winvalid-offsetof\"\n\n";
  for (const TypeDecl* type : types) {
    out << "// " << type->name << "\n\n";
    if (type->category == Category::Interface) {
      EmitInterfaceSource(cat, *type, out);
    } else {
      EmitConstructors(*type, out);
      EmitAccessors(*type, out);
      EmitOperations(*type, out);
      if (type->category == Category::Fault) EmitFaultOperations(*type, out);
      EmitDataDescriptors(cat, *type, out);
    }
    for (const Enumeration* e : type->enums) {
      EmitEnumConstants(*e, Qualified(type->name), out);
      EmitEnumDescriptors(cat, *e, out);
    }
  }
  return out.str();
}

void EmitShards(const Catalogue& cat, int shardCount, FileSet& files) {
  std::vector<const TypeDecl*> ordered;
  for (const auto& type : cat.types) ordered.push_back(type.get());
  std::sort(ordered.begin(), ordered.end(),
            [](const TypeDecl* a, const TypeDecl* b) { return HeaderPath(*a) < HeaderPath(*b); });
  auto cost = [](const TypeDecl* t) {
    return 12 + 6 * t->fields.size() + 2 * t->methods.size() + 3 * t->enums.size();
  };
  std::size_t total = 0;
  for (const TypeDecl* t : ordered) total += cost(t);
  const int shards = std::max(1, shardCount);
  std::vector<std::vector<const TypeDecl*>> groups(static_cast<std::size_t>(shards));
  std::size_t acc = 0;
  for (const TypeDecl* t : ordered) {
    std::size_t index = total == 0 ? 0 : acc * static_cast<std::size_t>(shards) / total;
    groups[std::min(index, groups.size() - 1)].push_back(t);
    acc += cost(t);
  }
  for (int i = 0; i < shards; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "src/shard_%02d.cpp", i);
    files[name] = EmitShard(cat, groups[static_cast<std::size_t>(i)]);
  }
}

}  // namespace kelgen::emit
