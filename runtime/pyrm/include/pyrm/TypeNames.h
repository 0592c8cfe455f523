// Types by name, in one place for the kel tool and the Python binding: the
// C++ names shown beside the schema names, the lookup of a type by any of
// its names, and the patterns that choose types.
//
//   Pyrm::TypeLookup found = Pyrm::LookUpType("VirtualDisk");
//   if (!found) throw std::runtime_error(found.error);  // names the closest types
//   for (const Pyrm::Type* type : Pyrm::MatchTypes(Pyrm::TypePattern("kel.vm.*Spec")))
//     ...
//
// The C++ name is the native type's name as the compiler spells it; for
// what has no native type (string enumerations, constants) the generator's
// rules make it: a schema component with its first letter upper-cased is a
// C++ scope, a constant is SCOPE::PREFIX_VALUE in capitals.
//
// Only the types of loaded libraries are known: load the catalogue first
// (Kel::LoadCatalogue(), <kel/Catalogue.h>).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "pyrm/Export.h"
#include "pyrm/Type.h"

namespace Pyrm {

// ---- C++ names --------------------------------------------------------

// The C++ name of a catalogue type: its native type's ("Kel::Vm::ConfigSpec");
// for an enumeration whose values travel as strings, the scope of its
// constants made from the schema name ("Kel::Cluster::PowerOnVmOption").
PYRM_API std::string CatalogueCppName(const Type& type);

// The name of a descriptor's native type, or "" when it has none.
PYRM_API std::string CppName(const Type& type);

// The name of a C++ type as written in source ("Kel::Fault::NotFound::Exception").
PYRM_API std::string CppName(const std::type_info& info);

// "Kel::Vm::ConfigSpec" as its scope "Kel::Vm" and its last name "ConfigSpec"
// (scope "" for a name without one).
struct CppQualifiedName {
  std::string scope;
  std::string name;
};
PYRM_API CppQualifiedName SplitCppName(const std::string& cpp);

// The string constant the library exports in `scope` for `value`: `prefix`
// and `value` upper-cased, joined by an underscore
// ("Kel::TaskInfo::STATE_QUEUED", "Kel::Folder::METHOD_CREATEFOLDER").
PYRM_API std::string ConstantName(const std::string& scope, const std::string& prefix,
                                  const std::string& value);

// ---- the catalogue's types ---------------------------------------------

// Data types (faults included), interfaces and enumerations: the types of
// the catalogue, as opposed to the built-in values and the arrays the
// registry holds besides.
PYRM_API bool IsCatalogueType(const Type& type) noexcept;

// Every catalogue type known, sorted by schema name.
PYRM_API std::vector<const Type*> CatalogueTypes();

// ---- lookup by name -----------------------------------------------------

// A type found by name, or why none was.
struct TypeLookup {
  const Type* type = nullptr;
  // When `type` is null: "no type named \"ConfigSpek\"; did you mean
  // kel.vm.ConfigSpec, ...?" or "\"ConfigSpec\" names 17 types:
  // kel.host.ConfigSpec, kel.vm.ConfigSpec, ...".
  std::string error;
  explicit operator bool() const noexcept { return type != nullptr; }
};

// The type that `name` names, tried in this order:
//  1. its schema name, exactly ("kel.vm.ConfigSpec"): any type of the
//     registry, built-in values ("int") and arrays included;
//  2. the C++ name of a catalogue type ("Kel::Vm::ConfigSpec", or with a
//     leading "::");
//  3. for a name without '.' or ':', the last component of the schema
//     name of one catalogue type ("VirtualDisk");
//  4. the same three ignoring ASCII case ("kel.vm.configspec",
//     "virtualdisk").
// The first step that finds something decides: a short name that several
// types have is an error listing every one of them (sorted, with their
// count), so is a name that several types spell alike but for case. A name
// nothing fits is an error naming the closest schema names (NameMatcher,
// their C++ names counting as the names): bounded whatever its length.
// Steps 2 to 4 read an index of the catalogue built once, and again only
// when the registry has grown; thread-safe. Throws std::bad_alloc.
PYRM_API TypeLookup LookUpType(std::string_view name);

// ---- patterns -----------------------------------------------------------

// A glob over type names, as the shell's: "*" matches any run of
// characters, '.' and ':' included ("kel.vm.*" is every type under kel.vm,
// nested ones too; "*Spec" any type whose name ends so), "?" any one
// character, "[abc]", "[a-z]" one of a set ("[!abc]" or "[^abc]" one
// outside it; "]" first in the set stands for itself), "\" makes the next
// character plain; a "[" without its "]" is a plain "[". With
// `ignoreCase`, ASCII letters match either case.
//
// Cost: compiling is linear in the pattern; a match is linear in the
// pattern's length (runs of "*" count as one) times the name's length, and
// immediate when the pattern needs more characters than the name has: no
// backtracking beyond the last "*", whatever the pattern.
class PYRM_API TypePattern {
 public:
  explicit TypePattern(std::string_view pattern, bool ignoreCase = false);

  bool Matches(std::string_view text) const noexcept;
  // Whether the schema name or the C++ name of `type` matches.
  bool Matches(const Type& type) const;

 private:
  struct Token {
    enum Kind : unsigned char { character, any, set, star } kind;
    unsigned char c;      // a character: the character, folded with ignoreCase
    std::uint32_t index;  // a set: its index in sets_
  };
  struct Set {
    std::uint64_t bits[4];
  };
  bool Fits(const Token& token, unsigned char c) const noexcept;

  std::vector<Token> tokens_;
  std::vector<Set> sets_;
  std::size_t needed_ = 0;  // the characters a matching name has at least
  bool ignoreCase_;
};

// The catalogue types whose schema name or C++ name `pattern` matches,
// sorted by schema name.
PYRM_API std::vector<const Type*> MatchTypes(const TypePattern& pattern);

}  // namespace Pyrm
