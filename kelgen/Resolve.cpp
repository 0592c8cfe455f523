/*
 * Resolves the names of a parsed catalogue in ordered passes and appends every problem found to a
 * shared error list instead of stopping. The passes place each type in its enclosing class or
 * namespace, link each base to a catalogue type or to a fixed runtime base, and cut base cycles.
 * They then attach enumerations to their scopes and resolve each field's kind and flags. The order
 * matters: ResolveBase reads the enclosing links set by Place, and CheckBaseCycle follows the base
 * links from ResolveBase. ResolveEnum searches the namespaces Place added, and field kinds look up
 * enumByType, which only ResolveEnum fills. Validate runs only if the error list is still empty.
 */
#include "Resolve.h"

#include <algorithm>
#include <set>

#include "Kinds.h"
#include "Names.h"
#include "Validate.h"

namespace kelgen {

namespace {

// A function-local static, built on first use, so FindRuntimeBase can return pointers into it that
// stay valid. Only Pyrm::Fault::InvalidArgument takes constructor parameters here; every other
// entry has empty parameter and argument lists.
const std::vector<RuntimeBase>& RuntimeBases() {
  static const std::vector<RuntimeBase> bases = {
      {"Pyrm::DynamicData", "::Pyrm::Builtin::kDynamicData", Category::Data, {}, {}},
      {"Pyrm::MethodFault", "::Pyrm::Builtin::kMethodFault", Category::Fault, {}, {}},
      {"Pyrm::RuntimeFault", "::Pyrm::Builtin::kRuntimeFault", Category::Fault, {}, {}},
      {"Pyrm::Fault::InvalidArgument",
       "::Pyrm::Builtin::kInvalidArgument",
       Category::Fault,
       {"const ::Strob::Optional<::Pyrm::PropertyPath>& invalidProperty"},
       {"invalidProperty"}},
      {"Pyrm::Fault::NotSupported", "::Pyrm::Builtin::kNotSupported", Category::Fault, {}, {}},
      {"Pyrm::Fault::SecurityError", "::Pyrm::Builtin::kSecurityError", Category::Fault, {}, {}},
      {"Pyrm::Fault::NotEnoughLicenses",
       "::Pyrm::Builtin::kNotEnoughLicenses",
       Category::Fault,
       {},
       {}},
      {"Pyrm::ManagedObject", "::Pyrm::Builtin::kManagedObject", Category::Interface, {}, {}},
  };
  return bases;
}

// Runtime classes a Data field may name without a catalogue declaration; ResolveKind consults this
// set only after the catalogue lookup fails.
const std::set<std::string>& RuntimeDataTypes() {
  static const std::set<std::string> types = {"Pyrm::LocalizableMessage", "Pyrm::KeyAnyValue",
                                              "Pyrm::DynamicProperty", "Pyrm::MethodFault"};
  return types;
}

// The one runtime enumeration a field may name, and ResolveKind accepts it only for a field that
// is not an array.
const char* kRuntimeEnum = "Pyrm::Core::PropertyCollector::Change::Op";

class Resolver {
 public:
  Resolver(Catalogue& catalogue, std::vector<SchemaError>& errors)
      : cat_(catalogue), errors_(errors) {}

  void Run() {
    for (auto& type : cat_.types) Place(*type);
    for (auto& type : cat_.types) ResolveBase(*type);
    for (auto& type : cat_.types) CheckBaseCycle(*type);
    for (auto& e : cat_.enums) ResolveEnum(*e);
    // Fields are resolved only after every enumeration has gone through ResolveEnum, so enumByType
    // is complete. CheckNotRepeated relies on CheckBaseCycle having cut every cyclic chain.
    for (auto& type : cat_.types) {
      for (Field& field : type->fields) ResolveField(*type, field);
      CheckInterface(*type);
    }
    // AddNamespace pushes a namespace again for each type or enumeration in it, so duplicates are
    // removed only here, after all passes.
    std::sort(cat_.namespaces.begin(), cat_.namespaces.end());
    cat_.namespaces.erase(std::unique(cat_.namespaces.begin(), cat_.namespaces.end()),
                          cat_.namespaces.end());
  }

 private:
  // Errors are collected, never thrown, so each pass keeps going and reports every problem in one
  // run.
  void Error(const Location& loc, const std::string& message) { errors_.push_back({loc, message}); }

  void AddNamespace(const std::string& ns) {
    // Pushes ns and each scope ScopeOf yields from it until that is empty; duplicates are allowed
    // here.
    for (std::string n = ns; !n.empty(); n = ScopeOf(n)) cat_.namespaces.push_back(n);
  }

  // Nesting: the longest proper prefix of the name that is a type encloses it.
  void Place(TypeDecl& type) {
    type.shortName = LastName(type.name);
    // A starts-with test. A type outside Kel is reported but is still placed, so later passes can
    // resolve it.
    if (type.name.rfind("Kel::", 0) != 0) {
      Error(type.loc, "type " + type.name + " is outside the namespace Kel");
    }
    for (std::string prefix = ScopeOf(type.name); !prefix.empty() && type.enclosing == nullptr;
         prefix = ScopeOf(prefix)) {
      type.enclosing = cat_.Find(prefix);
    }
    if (type.enclosing != nullptr) {
      // The direct encloser is the longest prefix; the loop above saw it first.
      type.enclosing->nested.push_back(&type);
    } else {
      // Only top-level types get their namespace here. A nested type's namespace comes from its
      // outermost encloser in ResolveBase, because the enclosing chain is complete only after
      // every Place call.
      type.ns = ScopeOf(type.name);
      AddNamespace(type.ns);
    }
  }

  void ResolveBase(TypeDecl& type) {
    if (type.enclosing != nullptr) {
      TypeDecl* outer = type.enclosing;
      while (outer->enclosing != nullptr) outer = outer->enclosing;
      type.ns = ScopeOf(outer->name);
    }
    std::string base = type.baseName;
    if (base.empty()) {
      if (type.category == Category::Fault) {
        Error(type.loc, "fault " + type.name + " has no base");
        return;
      }
      // Data types default to Pyrm::DynamicData and interfaces to Pyrm::ManagedObject. Only faults
      // must name a base.
      base = type.category == Category::Data ? "Pyrm::DynamicData" : "Pyrm::ManagedObject";
    }
    // Runtime bases are tried before the catalogue. On a category mismatch the error is reported,
    // but runtimeBase is still recorded.
    if (const RuntimeBase* runtime = FindRuntimeBase(base)) {
      if (runtime->category != type.category) {
        Error(type.loc,
              std::string("a ") + CategoryName(type.category) + " cannot derive from " + base);
      }
      // type.base is not set for a runtime base, so walks along base stop at this type, and
      // runtimeBase names what lies beyond.
      type.runtimeBase = runtime->name;
      return;
    }
    TypeDecl* resolved = cat_.Find(base);
    if (resolved == nullptr) {
      Error(type.loc, "unknown type " + base + " (base of " + type.name + ")");
      return;
    }
    if (resolved->category != type.category) {
      Error(type.loc, std::string("base ") + base + " of " + type.name + " is a " +
                          CategoryName(resolved->category) + ", not a " +
                          CategoryName(type.category));
      // A base of the wrong category is left unlinked, so it never joins the chain later passes
      // walk.
      return;
    }
    type.base = resolved;
  }

  void CheckBaseCycle(TypeDecl& type) {
    std::set<const TypeDecl*> seen;
    // A walk with a visited set. A type whose chain merely runs into a cycle is reported too.
    // Cutting its own base makes every chain finite after this pass, which the later chain walks
    // here and in the statistics need.
    for (const TypeDecl* t = &type; t != nullptr; t = t->base) {
      if (!seen.insert(t).second) {
        Error(type.loc, "type " + type.name + " derives from itself");
        type.base = nullptr;
        return;
      }
    }
    // A base must not be nested in the class that derives from it.
    for (const TypeDecl* outer = type.enclosing; outer != nullptr; outer = outer->enclosing) {
      // One error for each enclosing class found in the base chain.
      for (const TypeDecl* b = type.base; b != nullptr; b = b->base) {
        if (b == outer) Error(type.loc, "type " + type.name + " derives from its enclosing class");
      }
    }
  }

  void ResolveEnum(Enumeration& e) {
    // A class scope is tried first, then a namespace already known or Kel itself. The namespace
    // list is still unsorted here, hence the linear find.
    if (TypeDecl* scope = cat_.Find(e.scope)) {
      e.scopeClass = scope;
      scope->enums.push_back(&e);
    } else if (std::find(cat_.namespaces.begin(), cat_.namespaces.end(), e.scope) !=
                   cat_.namespaces.end() ||
               e.scope == "Kel") {
      AddNamespace(e.scope);
    } else {
      Error(e.loc, "unknown enumeration scope " + e.scope);
    }
    const std::string key = EnumerationName(e);
    // enumNames_ persists across calls, so the second enumeration with the same key is the one
    // reported.
    if (!enumNames_.insert(key).second) Error(e.loc, "enumeration " + key + " is declared twice");
    // The registry names an enumeration by its native type, or else by its
    // scope and upper-case name; a class of that name would hide it.
    const std::string named = e.nativeName.empty() ? key : e.TypeName();
    if (const TypeDecl* clash = cat_.Find(named)) {
      Error(e.loc, "enumeration " + named + " has the name of the class declared at " +
                       clash->loc.ToString());
    }
    std::set<std::string> upper;
    for (const std::string& value : e.values) {
      std::string u = value;
      // The cast to unsigned char keeps toupper defined for negative char values. For example,
      // "on" and "ON" both become "ON", so the second of them is reported.
      for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!upper.insert(u).second) {
        Error(e.loc, "enumeration " + key + " has two values that differ only in case: " + value);
      }
    }
    if (!e.nativeName.empty()) {
      // Only native enumerations enter enumByType, so only they can be named by an Enum field in
      // ResolveKind. A native enumeration without a class scope is still registered, and is
      // reported.
      if (!cat_.enumByType.emplace(e.TypeName(), &e).second) {
        Error(e.loc, "native enumeration type " + e.TypeName() + " is declared twice");
      }
      if (e.scopeClass == nullptr) {
        Error(e.loc, "native enumeration type " + e.TypeName() + " needs a class scope");
      }
    }
  }

  void ResolveField(TypeDecl& type, Field& field) {
    // The suffix is appended to every message the three checks produce, so each error names its
    // field and type.
    const std::string where = " (field " + field.name + " of " + type.name + ")";
    ResolveKind(field, where);
    CheckFlags(type, field, where);
    CheckNotRepeated(type, field);
  }

  // The field's kind: what may be optional or an array, and the data or
  // enumeration type it names, found in the catalogue or the runtime.
  void ResolveKind(Field& field, const std::string& where) {
    FieldType& kind = field.type;
    if (kind.optional) {
      FieldType single = kind;
      single.array = false;
      // The array bit is cleared so KindOf is asked about the optional element alone. An optional
      // array is then also reported on its own.
      if (KindOf(single) == nullptr) {  // the runtime has no optional of the element
        Error(field.loc, "kind 'optional' is not allowed here" + where);
      }
      if (kind.array) Error(field.loc, "an array cannot be optional" + where);
    }
    if (kind.array && (kind.base == BaseKind::Bool || kind.base == BaseKind::Float ||
                       kind.base == BaseKind::DateTime || kind.base == BaseKind::Binary ||
                       kind.base == BaseKind::MethodName)) {
      Error(field.loc, "no array of this element kind exists" + where);
    }
    if (kind.base == BaseKind::Data) {
      if (TypeDecl* target = cat_.Find(kind.refName)) {
        if (target->category == Category::Interface) {
          Error(field.loc, "a data field cannot hold interface " + kind.refName + where);
        }
        kind.data = target;
        // arrayUsed is set on the target class, not on the field. An interface target is linked
        // even though it is reported.
        if (kind.array) target->arrayUsed = true;
      } else if (RuntimeDataTypes().count(kind.refName) != 0) {
        kind.runtimeData = kind.refName;
      } else {
        Error(field.loc, "unknown type " + kind.refName + where);
      }
    } else if (kind.base == BaseKind::Enum) {
      auto it = cat_.enumByType.find(kind.refName);
      if (it != cat_.enumByType.end()) {
        kind.enumeration = it->second;
        // arrayUsed is likewise set on the enumeration when an array field names it.
        if (kind.array) it->second->arrayUsed = true;
      } else if (kind.refName == kRuntimeEnum && !kind.array) {
        kind.runtimeEnum = true;
      } else {
        Error(field.loc, "unknown enumeration type " + kind.refName + where);
      }
    }
  }

  // The flags word of a reference or array field (a fault field's made
  // when left out: null is a legal value there), and keyref.
  void CheckFlags(const TypeDecl& type, Field& field, const std::string& where) {
    const FieldType& kind = field.type;
    // Any kind that is not a value kind (a reference or an array) must carry a flags word.
    const bool needsFlags = !kind.IsValue();
    if (field.hasFlags && !needsFlags) {
      Error(field.loc, "bad flags: a field of a value kind carries no flags" + where);
    }
    if (needsFlags && !field.hasFlags) {
      if (type.category == Category::Data) {
        Error(field.loc, "bad flags: a reference or array field needs a flags word" + where);
      } else {
        // Fault fields: null is a legal value.
        field.flags = kind.array ? Pyrm::kFlagArray | Pyrm::kFlagOptional : Pyrm::kFlagOptional;
        field.hasFlags = true;
      }
    }
    if (needsFlags && field.hasFlags) {
      if ((field.flags & ~Pyrm::kKnownPropertyFlags) != 0) {
        Error(field.loc, "bad flags: unknown bits in " + std::to_string(field.flags) + where);
      }
      // Compares the bit as a bool with kind.array, so a set array bit on a non-array field, or a
      // clear one on an array, is an error.
      if (((field.flags & Pyrm::kFlagArray) != 0) != kind.array) {
        Error(field.loc, "bad flags: bit 0 must be set exactly on arrays" + where);
      }
      constexpr unsigned kOptionalArray = Pyrm::kFlagArray | Pyrm::kFlagOptional;
      // Either keyed bit demands both the array and the optional bits. For example,
      // kFlagKeyedArray | kFlagArray without kFlagOptional is reported.
      if ((field.flags & (Pyrm::kFlagKeyedArray | Pyrm::kFlagKeyStrings)) != 0 &&
          (field.flags & kOptionalArray) != kOptionalArray) {
        Error(field.loc, "bad flags: keyed arrays are optional arrays" + where);
      }
      if ((field.flags & Pyrm::kFlagKeyStrings) != 0 &&
          !(kind.array && kind.base == BaseKind::String)) {
        Error(field.loc, "bad flags: bit 5 is for arrays of key strings" + where);
      }
    }
    // keyref is checked whether or not the field has flags.
    if (field.keyRef && !(kind.optional && kind.base == BaseKind::String)) {
      Error(field.loc, "keyref applies only to an optional string" + where);
    }
  }

  // A field name must not repeat one of the chain (it is also a
  // constructor parameter name and a member of the same object).
  void CheckNotRepeated(const TypeDecl& type, const Field& field) {
    // Only the base chain is searched, not the type's own other fields. There is one error for
    // each ancestor field of the same name.
    for (const TypeDecl* b = type.base; b != nullptr; b = b->base) {
      for (const Field& inherited : b->fields) {
        if (inherited.name == field.name) {
          Error(field.loc,
                "field " + field.name + " of " + type.name + " repeats a field of " + b->name);
        }
      }
    }
  }

  void CheckInterface(TypeDecl& type) {
    if (type.category != Category::Interface) {
      // A non-interface with methods gets one error; nothing else is checked for it.
      if (!type.methods.empty()) Error(type.loc, "only interfaces have methods");
      return;
    }
    std::set<std::string> seen;
    for (const std::string& method : type.methods) {
      std::string upper = method;
      // Method names are compared upper-cased, so "Get" and "get" collide.
      for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (!seen.insert(upper).second) {
        Error(type.loc,
              "interface " + type.name + " has two methods named " + method + " up to case");
      }
    }
  }

  Catalogue& cat_;
  std::vector<SchemaError>& errors_;
  // Keys from EnumerationName for every enumeration seen so far, across all ResolveEnum calls.
  std::set<std::string> enumNames_;
};

}  // namespace

const RuntimeBase* FindRuntimeBase(const std::string& name) {
  for (const RuntimeBase& base : RuntimeBases()) {
    // Exact name match; the result points into the static table, and nullptr means the name is not
    // a runtime base.
    if (name == base.name) return &base;
  }
  return nullptr;
}

void Resolve(Catalogue& catalogue, std::vector<SchemaError>& errors) {
  Resolver(catalogue, errors).Run();
  // errors.empty() looks at the whole vector, so errors appended before this call also suppress
  // Validate.
  if (errors.empty()) Validate(catalogue, errors);
}

}  // namespace kelgen
