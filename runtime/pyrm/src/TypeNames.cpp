/*
 * Resolves type names and glob patterns written by a user to the registry's descriptors of data
 * objects, managed objects and enumerations. An index of those types, sorted by schema name and
 * paired with their C++ names, is cached and rebuilt only when the registry's count of descriptors
 * changes. LookUpType tries exact names first, then short and case-folded forms, and ends with an
 * error that may suggest near names. TypePattern compiles a glob into tokens and bit sets once, so
 * each match is a linear scan with backtracking to the last '*'; patterns are tried against both
 * the schema and the C++ name.
 */
#include "pyrm/TypeNames.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "pyrm/NameMatch.h"

namespace Pyrm {
namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Folds only ASCII A-Z, so the result does not depend on the locale as std::toupper in Upper does.
unsigned char Fold(unsigned char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

std::string Folded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = static_cast<char>(Fold(static_cast<unsigned char>(c)));
  return folded;
}

// The last component of a schema name ("ConfigSpec" of "kel.vm.ConfigSpec").
std::string_view LastComponent(std::string_view name) noexcept {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(dot + 1);
}

// The catalogue's types with their names, as the registry held them when
// it had `count` descriptors; the registry only grows, so an unchanged
// count means an unchanged catalogue.
struct Index {
  // Compared with TypeRegistry::Count() by CurrentIndex to decide whether this index can be
  // reused.
  std::size_t count = 0;
  // The position lists below hold indices into this vector, so lists and error messages come out
  // in schema-name order.
  std::vector<const Type*> types;  // sorted by schema name
  std::vector<std::string> cpp;    // their C++ names
  // Its keys are views of the strings in `cpp`, which must not move after being added.
  std::unordered_map<std::string_view, std::size_t> byCpp;
  // Positions in `types`, ascending.
  std::unordered_map<std::string_view, std::vector<std::size_t>> byShort;
  // A type whose folded schema and C++ names are equal is listed once under that key.
  std::unordered_map<std::string, std::vector<std::size_t>> byFolded;  // schema and C++ names
  std::unordered_map<std::string, std::vector<std::size_t>> byFoldedShort;
};

// Drops only a repeat of the last position; enough because both insertions for position i happen
// one after the other, which keeps each list ascending and free of repeats.
void AddOnce(std::vector<std::size_t>& positions, std::size_t i) {
  if (positions.empty() || positions.back() != i) positions.push_back(i);
}

std::shared_ptr<const Index> BuildIndex(std::size_t count) {
  auto index = std::make_shared<Index>();
  index->count = count;
  // The lambda captures nothing, so it converts to the plain function pointer ForEach takes; the
  // index travels through `context`.
  TypeRegistry::ForEach(
      [](Type* type, void* context) {
        if (IsCatalogueType(*type)) static_cast<Index*>(context)->types.push_back(type);
      },
      index.get());
  std::sort(index->types.begin(), index->types.end(), [](const Type* a, const Type* b) {
    return std::strcmp(a->GetName(), b->GetName()) < 0;
  });
  // Reserved so that no push_back reallocates and moves the strings that the `byCpp` keys point
  // into.
  index->cpp.reserve(index->types.size());
  for (const Type* type : index->types) index->cpp.push_back(CatalogueCppName(*type));
  for (std::size_t i = 0; i < index->types.size(); ++i) {
    const std::string_view schema = index->types[i]->GetName();
    index->byCpp.emplace(index->cpp[i], i);
    // Several types may share a last component, such as "a.X" and "b.X" under "X"; a lookup of "X"
    // then reports both.
    index->byShort[LastComponent(schema)].push_back(i);
    AddOnce(index->byFolded[Folded(schema)], i);
    AddOnce(index->byFolded[Folded(index->cpp[i])], i);
    index->byFoldedShort[Folded(LastComponent(schema))].push_back(i);
  }
  return index;
}

// The index of the registry as it is now. Built outside the lock, as the
// registry's scan calls into the loader; racing builds keep the last one.
std::shared_ptr<const Index> CurrentIndex() {
  static std::mutex mutex;
  static std::shared_ptr<const Index> current;
  // Read outside the lock, since counting can refresh the registry, which calls into the loader.
  const std::size_t count = TypeRegistry::Count();
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (current != nullptr && current->count == count) return current;
  }
  // Two threads may both build; each returns a complete index of its own, and the one stored last
  // is kept.
  std::shared_ptr<const Index> built = BuildIndex(count);
  std::lock_guard<std::mutex> lock(mutex);
  current = built;
  return built;
}

std::string Quoted(std::string_view name) { return "\"" + std::string(name) + "\""; }

// The one type of `positions`, or an error listing them all.
TypeLookup OneOf(const Index& index, const std::vector<std::size_t>& positions,
                 std::string_view name) {
  TypeLookup found;
  // A list with more than one position gives an error instead: positions of "a.X" and "b.X" for
  // "X" give "\"X\" names 2 types: a.X, b.X".
  if (positions.size() == 1) {
    found.type = index.types[positions.front()];
    return found;
  }
  found.error = Quoted(name) + " names " + std::to_string(positions.size()) + " types: ";
  for (std::size_t i = 0; i < positions.size(); ++i) {
    found.error += (i == 0 ? "" : ", ") + std::string(index.types[positions[i]]->GetName());
  }
  return found;
}

}  // namespace

// ---- C++ names --------------------------------------------------------

std::string CppName(const std::type_info& info) {
  int status = 0;
  // __cxa_demangle returns memory from malloc, hence std::free; on any failure (status not 0) the
  // mangled name is returned as it is.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(info.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(info.name());
}

std::string CppName(const Type& type) {
  const std::type_info* info = type.GetTypeInfo();
  // Empty when the descriptor has no type_info.
  return info != nullptr ? CppName(*info) : std::string();
}

// Made from the schema name by upper-casing the first letter of each
// component (the schema writes namespaces with a lower-case first letter).
std::string CatalogueCppName(const Type& type) {
  std::string cpp = CppName(type);
  // Only an enumeration without type_info gets a derived name; any other type without one keeps
  // the empty name.
  if (!cpp.empty() || type.GetKind() != TypeKind::Enumeration) return cpp;
  const std::string schema = type.GetName();
  std::size_t start = 0;
  // "kel.vm.ConfigSpec" splits into "kel", "vm" and "ConfigSpec", giving "Kel::Vm::ConfigSpec";
  // after the last part find gives npos, min clamps it to the length, and start passes the end.
  while (start <= schema.size()) {
    std::size_t end = std::min(schema.find('.', start), schema.size());
    std::string part = schema.substr(start, end - start);
    if (!part.empty())
      part[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
    cpp += (cpp.empty() ? "" : "::") + part;
    start = end + 1;
  }
  return cpp;
}

CppQualifiedName SplitCppName(const std::string& cpp) {
  // Splits at the last "::": "A::B::C" gives scope "A::B" and name "C"; a name without "::" gets
  // an empty scope.
  const std::size_t last = cpp.rfind("::");
  if (last == std::string::npos) return {std::string(), cpp};
  return {cpp.substr(0, last), cpp.substr(last + 2)};
}

std::string ConstantName(const std::string& scope, const std::string& prefix,
                         const std::string& value) {
  // Scope "Kel::Vm", prefix "state" and value "on" give "Kel::Vm::STATE_ON".
  return scope + "::" + Upper(prefix) + "_" + Upper(value);
}

// ---- the catalogue's types ---------------------------------------------

bool IsCatalogueType(const Type& type) noexcept {
  switch (type.GetKind()) {
    case TypeKind::DataObject:
    case TypeKind::ManagedObject:
    case TypeKind::Enumeration:
      return true;
    default:
      return false;
  }
}

// Returns a copy of the cached list, in schema-name order.
std::vector<const Type*> CatalogueTypes() { return CurrentIndex()->types; }

// ---- lookup by name -----------------------------------------------------

TypeLookup LookUpType(std::string_view name) {
  TypeLookup found;
  // A name holding a NUL would be cut short by the registry's C string.
  if (!name.empty() && name.find('\0') == std::string_view::npos) {
    // The registry's exact schema name is tried before the index is built or looked at.
    found.type = TypeRegistry::Find(std::string(name).c_str());
    if (found.type != nullptr) return found;
  }
  const std::shared_ptr<const Index> index = CurrentIndex();
  // A leading "::" is dropped, so "::Kel::Vm::X" finds the C++ name "Kel::Vm::X".
  const std::string_view wanted = name.substr(0, 2) == "::" ? name.substr(2) : name;
  // A name holding '.' or ':' is qualified and skips both short-name tables, so "vm.X" never
  // matches "a.X" by its last component.
  const bool qualified = wanted.find_first_of(".:") != std::string_view::npos;
  const auto cpp = index->byCpp.find(wanted);
  if (cpp != index->byCpp.end()) {
    found.type = index->types[cpp->second];
    return found;
  }
  if (!qualified) {
    const auto last = index->byShort.find(wanted);
    // `name`, not `wanted`, goes into any error so the message shows what the caller wrote.
    if (last != index->byShort.end()) return OneOf(*index, last->second, name);
  }
  const std::string folded = Folded(wanted);
  const auto alike = index->byFolded.find(folded);
  if (alike != index->byFolded.end()) return OneOf(*index, alike->second, name);
  if (!qualified) {
    const auto last = index->byFoldedShort.find(folded);
    if (last != index->byFoldedShort.end()) return OneOf(*index, last->second, name);
  }
  // Reached only when no table matched; the matcher's best candidates become a "did you mean"
  // list, and without any the error ends at the quoted name.
  NameMatcher matcher(wanted);
  for (std::size_t i = 0; i < index->types.size(); ++i) {
    matcher.Offer(index->types[i]->GetName(), index->cpp[i]);
  }
  found.error = "no type named " + Quoted(name);
  const std::vector<std::string> best = matcher.Best();
  for (std::size_t i = 0; i < best.size(); ++i) {
    found.error += (i == 0 ? "; did you mean " : ", ") + best[i];
  }
  if (!best.empty()) found.error += '?';
  return found;
}

// ---- patterns -----------------------------------------------------------

TypePattern::TypePattern(std::string_view pattern, bool ignoreCase) : ignoreCase_(ignoreCase) {
  // Literal characters are stored folded when ignoring case, and `needed_` counts tokens that take
  // exactly one character, a lower bound on any matching text's length.
  auto fold = [this](unsigned char c) { return ignoreCase_ ? Fold(c) : c; };
  auto character = [&](unsigned char c) {
    tokens_.push_back({Token::character, fold(c), 0});
    ++needed_;
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const auto c = static_cast<unsigned char>(pattern[i]);
    if (c == '*') {
      // A run of '*' collapses into one star token, since several in a row match nothing more than
      // one.
      if (tokens_.empty() || tokens_.back().kind != Token::star)
        tokens_.push_back({Token::star, 0, 0});
    } else if (c == '?') {
      tokens_.push_back({Token::any, 0, 0});
      ++needed_;
    } else if (c == '\\' && i + 1 < pattern.size()) {
      character(static_cast<unsigned char>(pattern[++i]));
    } else if (c == '[') {
      // The set's end: the first ']' after its first member ("[]a]"), past
      // escaped characters; none makes the '[' a plain one.
      std::size_t j = i + 1;
      const bool negated = j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^');
      if (negated) ++j;
      const std::size_t first = j;
      while (j < pattern.size() && (pattern[j] != ']' || j == first)) {
        if (pattern[j] == '\\' && j + 1 < pattern.size()) ++j;
        ++j;
      }
      // A '[' without a closing ']' becomes a plain character, and the rest of the pattern is read
      // as usual.
      if (j >= pattern.size()) {
        character(c);
        continue;
      }
      Set set{};
      auto add = [&set](unsigned char from, unsigned char to) {
        // `v` is unsigned so a range ending at 255 stops instead of wrapping as an unsigned char
        // would.
        for (unsigned v = from; v <= to; ++v) set.bits[v >> 6] |= std::uint64_t(1) << (v & 63);
      };
      for (std::size_t k = first; k < j;) {
        if (pattern[k] == '\\' && k + 1 < j) ++k;
        const auto low = static_cast<unsigned char>(pattern[k++]);
        // A '-' first, or last before ']', has no character on both sides and is a member; "z-a"
        // adds nothing, as low exceeds high.
        if (k + 1 < j && pattern[k] == '-') {
          std::size_t h = k + 1;
          if (pattern[h] == '\\' && h + 1 < j) ++h;
          const auto high = static_cast<unsigned char>(pattern[h]);
          if (low <= high) add(low, high);
          k = h + 1;
        } else {
          add(low, low);
        }
      }
      // Fits folds the text to lower case before testing, so each letter whose upper or lower form
      // is in the set gets its lower form: "[A-C]" then matches "b".
      if (ignoreCase_) {
        for (unsigned v = 'a'; v <= 'z'; ++v) {
          const unsigned u = v - 'a' + 'A';
          const bool either = ((set.bits[v >> 6] >> (v & 63)) & 1) != 0 ||
                              ((set.bits[u >> 6] >> (u & 63)) & 1) != 0;
          if (either) add(static_cast<unsigned char>(v), static_cast<unsigned char>(v));
        }
      }
      // Negated after the case step, so "[!a]" ignoring case rejects both "a" and "A".
      if (negated) {
        for (std::uint64_t& bits : set.bits) bits = ~bits;
      }
      tokens_.push_back({Token::set, 0, static_cast<std::uint32_t>(sets_.size())});
      sets_.push_back(set);
      ++needed_;
      // Resumes after the ']', which the loop's ++i steps over.
      i = j;
    } else {
      character(c);
    }
  }
}

bool TypePattern::Fits(const Token& token, unsigned char c) const noexcept {
  switch (token.kind) {
    case Token::character:
      // The token was folded when compiled, so only the text character is folded here.
      return token.c == (ignoreCase_ ? Fold(c) : c);
    case Token::any:
      return true;
    case Token::set: {
      const unsigned v = ignoreCase_ ? Fold(c) : c;
      return ((sets_[token.index].bits[v >> 6] >> (v & 63)) & 1) != 0;
    }
    default:
      return false;
  }
}

// Greedy: a '*' first takes nothing; on a mismatch the last '*' takes one
// more character and the match resumes after it. The tokens before that
// '*' never need to be tried again, as each of them takes one character.
bool TypePattern::Matches(std::string_view text) const noexcept {
  // The token count needing one character each rejects texts that are too short without scanning.
  if (needed_ > text.size()) return false;
  const std::size_t n = text.size(), m = tokens_.size();
  std::size_t p = 0, t = 0;
  std::size_t starP = m, starT = 0;  // starP == m: no '*' seen yet
  // "a*c" against "abc": 'a' fits, the star records text position 1, 'b' fails 'c', the star takes
  // "b" and the match resumes at 'c', which fits; all tokens are used, so true.
  while (t < n) {
    if (p < m && tokens_[p].kind == Token::star) {
      starP = p++;
      starT = t;
    } else if (p < m && Fits(tokens_[p], static_cast<unsigned char>(text[t]))) {
      ++p;
      ++t;
    } else if (starP != m) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < m && tokens_[p].kind == Token::star) ++p;
  return p == m;
}

bool TypePattern::Matches(const Type& type) const {
  // Computes the C++ name on each call; MatchTypes uses the index's stored names instead.
  return Matches(type.GetName()) || Matches(CatalogueCppName(type));
}

// Results keep the index's schema-name order, and a type matching both names is added once.
std::vector<const Type*> MatchTypes(const TypePattern& pattern) {
  const std::shared_ptr<const Index> index = CurrentIndex();
  std::vector<const Type*> types;
  for (std::size_t i = 0; i < index->types.size(); ++i) {
    if (pattern.Matches(index->types[i]->GetName()) || pattern.Matches(index->cpp[i])) {
      types.push_back(index->types[i]);
    }
  }
  return types;
}

}  // namespace Pyrm
