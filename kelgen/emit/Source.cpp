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
  // Emits the default constructor, then the field constructor, the copy constructor and the
  // destructor, with ReleaseReferences when the class holds references or arrays.
  out << q << "::" << self << "() = default;\n\n";

  std::vector<Param> params;
  ChainParams(type, params);
  if (!params.empty()) {
    out << q << "::" << self << "(" << ParamList(params, "    ") << ")\n    : " << base << "(";
    // The first BaseParamCount entries go to the base constructor, so ChainParams must put the
    // inherited parameters first.
    const std::size_t inherited = BaseParamCount(type);
    for (std::size_t i = 0; i < inherited; ++i) out << (i ? ", " : "") << params[i].name;
    out << ")";
    for (const Field& f : type.fields) {
      // Array members are not initialized from their parameter. The body installs them instead.
      if (f.type.array) continue;
      const std::string id = Identifier(f.name);
      out << ",\n      " << id << "(" << id << ")";
    }
    out << " {\n";
    for (const Field& f : type.fields) {
      const std::string id = Identifier(f.name);
      // Reference members are initialized from their parameter, then retained. Array members are
      // installed from their parameter.
      if (f.type.IsReference()) out << "  ::Kel::Frame::Retain(this->" << id << ");\n";
      if (f.type.array) out << "  ::Kel::Frame::Install(this->" << id << ", " << id << ");\n";
    }
    out << "}\n\n";
  }

  out << q << "::" << self << "(const " << self << "& other_)\n    : ::Strob::Object(other_), "
      << base << "(other_)";
  // Only value fields are copied in the initializer list. Reference and array fields are cloned in
  // the body.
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
    // If a clone throws, the destructor does not run for the partly built object.
    // ReleaseReferences therefore drops what was already cloned before rethrowing.
    out << "  } catch (...) {\n    ReleaseReferences();\n    throw;\n  }\n";
  }
  out << "}\n\n";

  if (HasHeldFields(type)) {
    out << q << "::~" << self << "() { ReleaseReferences(); }\n\n";
    out << "void " << q << "::ReleaseReferences() noexcept {\n";
    // Releases in reverse field order, the opposite of construction.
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
    // Value fields get no accessors. An array field is set through Install and a reference field
    // through Share. Only arrays also get a getter, which uses GetOrCreate.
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

// The bases whose part of _IsEqual, _DiffProperties and _GetSize a class
// writes in place of calling them: the direct base and the bases above it,
// as long as together they hold at most kInPlaceFields fields. A call per
// level costs more than a few fields' tests, while a long chain written
// again in every subclass costs build time. The first base beyond them
// (a generated class or a runtime root) is called, non-virtually.
constexpr std::size_t kInPlaceFields = 4;

struct BaseChain {
  std::vector<const TypeDecl*> inPlace;  // topmost first
  std::string called;                    // the class whose operations are called
  bool calledIsRoot = false;             // ::Pyrm::DynamicData: its class test is written in place
};

BaseChain InPlaceBases(const TypeDecl& type) {
  BaseChain chain;
  std::size_t fields = 0;
  const TypeDecl* base = type.base;
  // Climbs while the running field total stays at most 4, and stops at the first base that doesn't
  // fit. For example, with a base A of 2 fields over a base B of 3, A fits and B would make 5. So
  // only A is written in place, and B's operations are called.
  while (base != nullptr && fields + base->fields.size() <= kInPlaceFields) {
    chain.inPlace.insert(chain.inPlace.begin(), base);
    fields += base->fields.size();
    base = base->base;
  }
  // With nothing in place, the class called is the type's own base class.
  const TypeDecl& top = chain.inPlace.empty() ? type : *chain.inPlace.front();
  chain.called = BaseClass(top);
  // This is a root only when the whole chain was written in place and its top class sits on
  // DynamicData.
  chain.calledIsRoot = base == nullptr && OnDynamicData(top);
  return chain;
}

// The classes whose fields an operation of `type` tests, topmost first.
std::vector<const TypeDecl*> FieldClasses(const TypeDecl& type, const BaseChain& chain) {
  // The in-place bases come topmost first, then the class itself last, which is the order the
  // operations test fields in.
  std::vector<const TypeDecl*> classes = chain.inPlace;
  classes.push_back(&type);
  return classes;
}

// Whether an operation over these classes' fields descends into objects
// that can nest further (a data object, or any value). Such an operation
// checks the stack once, on entry; arrays check it themselves, and a
// managed-object reference holds no further objects.
bool Descends(const std::vector<const TypeDecl*>& classes) {
  for (const TypeDecl* c : classes) {
    for (const Field& f : c->fields) {
      // Arrays are left out because they check the stack themselves.
      if (!f.type.array && (f.type.base == BaseKind::Data || f.type.base == BaseKind::Any)) {
        return true;
      }
    }
  }
  return false;
}

std::string InPlaceNote(const BaseChain& chain, const char* operation) {
  if (chain.inPlace.empty()) return std::string();
  std::string note = "  // In place: ";
  // Lists the bases nearest first. For example, with in-place bases B over A, it gives "// In
  // place: A::_GetSize, B::_GetSize.".
  for (auto it = chain.inPlace.rbegin(); it != chain.inPlace.rend(); ++it) {
    note += (it == chain.inPlace.rbegin() ? "" : ", ") + Qualified((*it)->name) + "::" + operation;
  }
  return note + ".\n";
}

void EmitSizeTerm(const Field& f, std::ostream& out) {
  const std::string id = Identifier(f.name);
  const FieldType& t = f.type;
  // Non-optional value fields other than strings and property paths add no term; sizeof already
  // covers them. Optional strings marked as key references use KeySizeOf.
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

void EmitEqualTerm(const Field& f, std::ostream& out) {
  const std::string id = Identifier(f.name);
  // References and arrays compare with the field's flags and flag_. Optional values compare with
  // flag_ only. Plain values use Equal.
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

void EmitDiffTerm(const Field& f, std::ostream& out) {
  const std::string id = Identifier(f.name);
  if (f.type.array) {
    // The path of each difference is the prefix plus "." and the field's schema name.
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

void EmitOperations(const TypeDecl& type, std::ostream& out) {
  const std::string q = Qualified(type.name);
  out << "::Pyrm::Type* " << q << "::_GetType() const { return ::Pyrm::GetType<" << q
      << ">(); }\n\n";
  out << "::Pyrm::DataObjectType* " << q << "::_GetDataType() const {\n"
      << "  return ::Kel::Frame::CachedDataType<" << q << ">();\n}\n\n";
  out << "::Pyrm::Any* " << q << "::_Clone() const { return new " << q << "(*this); }\n\n";

  const BaseChain chain = InPlaceBases(type);
  const std::vector<const TypeDecl*> classes = FieldClasses(type, chain);
  bool anyField = false;
  for (const TypeDecl* c : classes) anyField = anyField || !c->fields.empty();
  // Left empty when no field can nest objects, so the stack check is emitted only where it can
  // matter.
  const char* const stackCheck = Descends(classes) ? "  ::Strob::CheckStack();\n" : "";

  // Size: the object's block once, at the size of the most-derived class.
  // Each class adds its own size, its base's result and its fields' terms,
  // and takes its base's size away again; written out over the bases in
  // place, the calls of `fn_` come in the same order.
  out << "unsigned long " << q << "::_GetSize(::Pyrm::SizeFn fn_) const {\n"
      << InPlaceNote(chain, "_GetSize") << stackCheck << "  unsigned long size_ = fn_(sizeof(" << q
      << "));\n";
  // Starting at rbegin() + 1 skips the type itself, whose sizeof is already counted. With T over
  // an in-place base A called into C, the sum is fn(T) + fn(A) + C's result − fn(C) − fn(A) plus
  // the fields' terms, which is what calling each level in turn would give.
  for (auto it = classes.rbegin() + 1; it != classes.rend(); ++it) {
    out << "  size_ += fn_(sizeof(" << Qualified((*it)->name) << "));\n";
  }
  out << "  size_ += " << chain.called << "::_GetSize(fn_);\n";
  for (const TypeDecl* c : classes) {
    out << "  size_ -= fn_(sizeof(" << BaseClass(*c) << "));\n";
    for (const Field& f : c->fields) EmitSizeTerm(f, out);
  }
  out << "  return size_;\n}\n\n";

  // Equality: the base's test first (on the root, the class test of
  // ::Pyrm::DynamicData::_IsEqual: false for a null `other` or one of
  // another most-derived class), then the fields, the bases' first.
  const std::string classTest = "other_ == nullptr || typeid(*other_) != typeid(*this)";
  // On the root, flag_ is unused when no field term reads it.
  out << "bool " << q << "::_IsEqual(::Pyrm::Any* other_, "
      << (chain.calledIsRoot ? "[[maybe_unused]] " : "") << "bool flag_) const {\n"
      << InPlaceNote(chain, "_IsEqual");
  // With no fields anywhere in the chain, equality is just the class test, or the called base's
  // result.
  if (!anyField) {
    out << (chain.calledIsRoot ? "  return !(" + classTest + ");\n"
                               : "  return " + chain.called + "::_IsEqual(other_, flag_);\n")
        << "}\n\n";
  } else {
    out << stackCheck
        << (chain.calledIsRoot
                ? "  if (" + classTest + ") return false;\n"
                : "  if (!" + chain.called + "::_IsEqual(other_, flag_)) return false;\n")
        << "  const " << q << "& o_ = *static_cast<const " << q << "*>(other_);\n  return ";
    bool first = true;
    for (const TypeDecl* c : classes) {
      for (const Field& f : c->fields) {
        out << (first ? "" : " &&\n         ");
        first = false;
        EmitEqualTerm(f, out);
      }
    }
    out << ";\n}\n\n";
  }

  // Faults keep ::Pyrm::DynamicData::_DiffProperties (through their root).
  if (type.category == Category::Fault) return;
  // Differences: the base's paths first (on the root, the prefix itself for
  // a null `other` or one of another class), then the fields, the bases'
  // first.
  out << "void " << q << "::_DiffProperties(::Pyrm::Any* other_, const std::string& prefix_,\n"
      << "                                 ::Pyrm::PropertyDiffSet& diffs_) const {\n"
      << InPlaceNote(chain, "_DiffProperties")
      << (chain.calledIsRoot
              ? std::string()
              : "  " + chain.called + "::_DiffProperties(other_, prefix_, diffs_);\n");
  if (!anyField) {
    if (chain.calledIsRoot) {
      out << "  if (::Pyrm::SameClassPeer(this, other_) == nullptr) diffs_.Add(prefix_);\n";
    }
    out << "}\n\n";
    return;
  }
  // SameClassPeer yields the other object as this class, or null. On the root, a null result
  // records the prefix itself. Otherwise the base call above has already handled it.
  out << "  const " << q << "* o_ = ::Pyrm::SameClassPeer(this, other_);\n"
      << (chain.calledIsRoot
              ? "  if (o_ == nullptr) {\n    diffs_.Add(prefix_);\n    return;\n  }\n"
              : "  if (o_ == nullptr) return;\n");
  for (const TypeDecl* c : classes) {
    for (const Field& f : c->fields) EmitDiffTerm(f, out);
  }
  out << "}\n\n";
}

void EmitFaultOperations(const TypeDecl& type, std::ostream& out) {
  const std::string q = Qualified(type.name);
  const std::string baseException = BaseClass(type) + "::Exception";
  // Each fault's Exception wraps the fault object and derives from its base's Exception. Throw and
  // Rethrow throw by value.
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
  // Each method constant is the schema name, a dot, and the method name.
  for (const std::string& method : type.methods) {
    out << "const char* const " << q << "::" << MethodConstantName(method) << " = \"" << schema
        << "." << method << "\";\n";
  }
  // The methods array is emitted only when there are methods. Otherwise the descriptor gets
  // nullptr and a count of 0.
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
  // A std::set, so each header is included once and in sorted order.
  std::set<std::string> includes;
  for (const TypeDecl* type : types) {
    includes.insert(HeaderPath(*type));
    // The field types of the bases written in place, too.
    for (const TypeDecl* c : FieldClasses(*type, InPlaceBases(*type))) {
      for (const Field& f : c->fields) {
        if (f.type.data != nullptr) includes.insert(HeaderPath(*f.type.data));
      }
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
    // Enumerations scoped in the class follow the class's own definitions.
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
  // Sorting by header path keeps related classes together and makes the split independent of
  // catalogue order.
  std::sort(ordered.begin(), ordered.end(),
            [](const TypeDecl* a, const TypeDecl* b) { return HeaderPath(*a) < HeaderPath(*b); });
  // Lines of code, roughly: a class's own fields appear in every member,
  // the fields of the bases it writes in place in its three operations.
  auto cost = [](const TypeDecl* t) {
    std::size_t inPlace = 0;
    if (t->category != Category::Interface) {
      for (const TypeDecl* base : InPlaceBases(*t).inPlace) inPlace += base->fields.size();
    }
    // For example, 2 own fields, an in-place base with 3 fields, and no methods or enumerations
    // cost 12 + 12 + 9 = 33.
    return 12 + 6 * t->fields.size() + 3 * inPlace + 2 * t->methods.size() + 3 * t->enums.size();
  };
  std::size_t total = 0;
  for (const TypeDecl* t : ordered) total += cost(t);
  // A shard count of zero or less is treated as 1.
  const int shards = std::max(1, shardCount);
  std::vector<std::vector<const TypeDecl*>> groups(static_cast<std::size_t>(shards));
  std::size_t acc = 0;
  for (const TypeDecl* t : ordered) {
    // Each type goes to the shard its running cost falls in. For example, with a total of 100 and
    // 4 shards, a type starting at 60 goes to shard 2. The min clamps the index to the last shard.
    std::size_t index = total == 0 ? 0 : acc * static_cast<std::size_t>(shards) / total;
    groups[std::min(index, groups.size() - 1)].push_back(t);
    acc += cost(t);
  }
  // Every shard file is written, even one whose group is empty, so the file names are the same for
  // a given count.
  for (int i = 0; i < shards; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "src/shard_%02d.cpp", i);
    files[name] = EmitShard(cat, groups[static_cast<std::size_t>(i)]);
  }
}

}  // namespace kelgen::emit
