// Rules read from text, and rules that match nothing: report rules checked
// against the paths the compared values' types allow, before anything is
// compared.
#include "kel/change/Rules.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "PathPattern.h"
#include "Values.h"
#include "kel/change/Report.h"
#include "pyrm/Builtins.h"
#include "pyrm/NameMatch.h"
#include "pyrm/Type.h"
#include "pyrm/TypeNames.h"

namespace Kel {
namespace Change {

namespace {

using detail::Pattern;
using detail::PatternStep;
using Pyrm::DataObjectType;
using Pyrm::FieldInfo;
using Pyrm::FieldKind;
using Pyrm::Type;
using Pyrm::TypeKind;

// What a place can hold, as far as the types tell.
struct Node {
  // The four kinds of place. Anything means the type is unknown, so any path may lie below it.
  // Value is compared whole and has no steps below it. Data has fields, and array has items.
  enum Kind { anything, value, data, array } kind;
  const Type* type;  // the data type or the array type
  bool operator==(const Node& other) const noexcept {
    return kind == other.kind && type == other.type;
  }
};

// A null type, and any type kind not listed here, gives anything. kMoRef is a data object type,
// but it is treated as a value, so paths never step into its fields.
Node NodeOf(const Type* type) {
  if (type == nullptr) return {Node::anything, nullptr};
  switch (type->GetKind()) {
    case TypeKind::DataObject:
      if (type == &Pyrm::Builtin::kMoRef) return {Node::value, type};  // compared whole
      return {Node::data, type};
    case TypeKind::Array:
      return {Node::array, type};
    case TypeKind::Primitive:
    case TypeKind::Enumeration:
      return {Node::value, type};
    default:
      return {Node::anything, nullptr};
  }
}

// detail::ForKind calls the lambda with a tag type for the field's kind. The static_assert in the
// last branch turns any kind not handled here into a compile error, so adding a new field kind
// forces a decision in this function.
Node FieldNode(const FieldInfo& field) {
  return detail::ForKind(field.kind, [&](auto kind) -> Node {
    using K = decltype(kind);
    if constexpr (std::is_same<K, detail::ReferenceKind>::value) {
      // Among reference kinds, only Data fields follow their declared type. MoRef fields are
      // values with no type, and every other reference kind gives anything.
      if (field.kind == FieldKind::Data) return NodeOf(field.type);
      if (field.kind == FieldKind::MoRef) return {Node::value, nullptr};
      return {Node::anything, nullptr};
    } else if constexpr (std::is_same<K, detail::ArrayKind>::value) {
      // An array field with no type becomes anything, so a search that reaches it counts as
      // matched.
      return field.type != nullptr ? Node{Node::array, field.type} : Node{Node::anything, nullptr};
    } else if constexpr (detail::IsValueKind<K>::value ||
                         std::is_same<K, detail::EnumKind>::value ||
                         std::is_same<K, detail::OptionalEnumKind>::value ||
                         std::is_same<K, detail::UnknownKind>::value) {
      return {Node::value, field.type};
    } else {
      static_assert(detail::kUnhandledKind<K>);
    }
  });
}

// This needs array.kind == Node::array, because the cast is unchecked. A null item type becomes
// anything through NodeOf.
Node ItemNode(const Node& array) {
  return NodeOf(static_cast<const Pyrm::ArrayType*>(array.type)->GetItemType());
}

// This has the same precondition as ItemNode. The item type may be null.
const Type* ItemType(const Node& array) {
  return static_cast<const Pyrm::ArrayType*>(array.type)->GetItemType();
}

// Every data type with the types derived from it (itself first), built
// from the registry (see SharedFamilies).
class Families {
 public:
  // The constructor scans the registry once and appends each data type under every ancestor in its
  // base chain. For example, if C derives from B and B derives from A, C is listed under both B
  // and A. Types that nothing derives from get no entry.
  Families() {
    Pyrm::TypeRegistry::ForEach(
        [](Type* type, void* context) {
          if (type->GetKind() != TypeKind::DataObject) return;
          auto* self = static_cast<Families*>(context);
          const auto* data = static_cast<const DataObjectType*>(type);
          for (const DataObjectType* base = data->GetBase(); base != nullptr;
               base = base->GetBase()) {
            self->derived_[base].push_back(data);
          }
        },
        this);
  }
  // f is called first on type itself and then on every transitive subtype, in the order they were
  // met in the registry.
  template <class F>
  void ForEach(const DataObjectType* type, F&& f) const {
    f(type);
    auto found = derived_.find(type);
    if (found == derived_.end()) return;
    for (const DataObjectType* d : found->second) f(d);
  }
  // The result is true if the type or any subtype has the field. Once has is true, further
  // FindField calls are skipped, but the family is still walked.
  bool HasField(const DataObjectType* type, const std::string& name) const {
    bool has = false;
    ForEach(type, [&](const DataObjectType* t) { has = has || t->FindField(name.c_str()); });
    return has;
  }
  // All fields, including inherited ones (GetAllField), are offered from the whole family. A name
  // shared by a type and its subtypes is therefore offered more than once.
  void OfferFields(const DataObjectType* type, Pyrm::NameMatcher& matcher) const {
    ForEach(type, [&](const DataObjectType* t) {
      for (std::size_t i = 0, n = t->GetAllFieldCount(); i < n; ++i) {
        matcher.Offer(t->GetAllField(i).name);
      }
    });
  }

 private:
  // Each base maps to all of its transitive subtypes, not only the direct ones.
  std::unordered_map<const DataObjectType*, std::vector<const DataObjectType*>> derived_;
};

// The families of the registry as it is: built again only when it grew.
std::shared_ptr<const Families> SharedFamilies(std::size_t registryCount) {
  static std::mutex mutex;
  static std::shared_ptr<const Families> families;
  static std::size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // A stale or missing table is rebuilt. Its size tells whether types were added since the last
    // build.
    if (families != nullptr && count == registryCount) return families;
  }
  // Two threads that both see a stale table may each build one. The last store wins, and each
  // thread returns the table it built. Both tables come from the same registry size.
  auto built = std::make_shared<const Families>();  // outside the lock: it scans the registry
  std::lock_guard<std::mutex> lock(mutex);
  families = built;
  count = registryCount;
  return built;
}

// This is the result of Find. failedStep keeps the sentinel (size_t)-1 while no name step has
// failed.
struct Search {
  bool matched = false;
  // The deepest name step that no field fitted, and the names it met there.
  std::size_t failedStep = static_cast<std::size_t>(-1);
  // This holds the data types at which the deepest failing name step was tried. Each one is pushed
  // once, because every (step, place) pair is expanded once.
  std::vector<const DataObjectType*> failedAt;
};

// Whether some path from one of `roots` fits `pattern` at a place that
// `accept` takes. A search over (step, place) pairs, each visited once.
template <class Accept>
Search Find(const Families& families, const std::vector<Node>& roots, const Pattern& pattern,
            Accept&& accept) {
  struct State {
    std::size_t step;
    Node node;
  };
  struct Hash {
    std::size_t operator()(const State& s) const noexcept {
      // The hash mixes the place's type pointer, its kind and the step index. Equal compares all
      // three, so kind matters as well as type.
      return std::hash<const void*>{}(s.node.type) * 31 + s.step * 7 + s.node.kind;
    }
  };
  struct Equal {
    bool operator()(const State& a, const State& b) const noexcept {
      return a.step == b.step && a.node == b.node;
    }
  };
  // Without seen, a data type that contains itself (directly or through arrays) would loop forever
  // under "**".
  std::unordered_set<State, Hash, Equal> seen;
  std::vector<State> work;
  auto push = [&](std::size_t step, Node node) {
    if (seen.insert({step, node}).second) work.push_back({step, node});
  };
  for (const Node& root : roots) push(0, root);
  Search search;
  while (!work.empty()) {
    // The work list is used as a stack, so the search is depth first. It returns as soon as one
    // match is found.
    const State state = work.back();
    work.pop_back();
    const Node& node = state.node;
    // A place of unknown type counts as a match at any step, even before all pattern steps are
    // used.
    if (node.kind == Node::anything) {  // an `any` place: anything may be below it
      search.matched = true;
      return search;
    }
    if (state.step == pattern.size()) {
      if (accept(node)) {
        search.matched = true;
        return search;
      }
      continue;
    }
    const PatternStep& step = pattern[state.step];
    // For a data place, this yields each field of the type and of every subtype, each with its
    // FieldInfo. For an array place, it yields one child, the items, with a null field. Value
    // places have no children.
    auto children = [&](auto&& f) {
      if (node.kind == Node::data) {
        families.ForEach(static_cast<const DataObjectType*>(node.type),
                         [&](const DataObjectType* t) {
                           for (std::size_t i = 0, n = t->GetAllFieldCount(); i < n; ++i) {
                             f(&t->GetAllField(i), FieldNode(t->GetAllField(i)));
                           }
                         });
      } else if (node.kind == Node::array) {
        f(nullptr, ItemNode(node));
      }
    };
    switch (step.kind) {
      case PatternStep::anySteps:
        // "**" either consumes no place (the next step at the same node) or goes one level down
        // while staying on the same step. For example, "**.x" from root R pushes (1, R) plus (0,
        // child) for each child of R.
        push(state.step + 1, node);
        // "**" does not look into `any` places: anything would match there.
        children([&](const FieldInfo*, Node child) {
          if (child.kind != Node::anything) push(state.step, child);
        });
        break;
      case PatternStep::name:
      case PatternStep::anyName: {
        bool any = false;
        children([&](const FieldInfo* field, Node child) {
          // Name steps take only fields, so an array's items are never reached by ".name" and need
          // an index step first.
          if (field == nullptr) return;
          if (step.kind == PatternStep::name && !detail::Glob(step.text.c_str(), field->name)) {
            return;
          }
          any = true;
          push(state.step + 1, child);
        });
        // Only a failed name step on a data place is recorded. A deeper step replaces the record,
        // and an equal step adds its type. For example, a failure at step 1 on T followed by one
        // at step 2 on U leaves failedStep 2 and failedAt [U].
        if (!any && node.kind == Node::data && step.kind == PatternStep::name) {
          if (search.failedStep == static_cast<std::size_t>(-1) || state.step > search.failedStep) {
            search.failedStep = state.step;
            search.failedAt.clear();
          }
          if (state.step == search.failedStep) {
            search.failedAt.push_back(static_cast<const DataObjectType*>(node.type));
          }
        }
        break;
      }
      case PatternStep::index:
      case PatternStep::anyIndex:
        // Index steps go only from arrays to their items. On any other place the path ends there.
        if (node.kind == Node::array) push(state.step + 1, ItemNode(node));
        break;
    }
  }
  return search;
}

// " (did you mean .hardware.memoryMB?)" for the step no field fitted, or "".
std::string Suggestion(const Families& families, const std::string& text, const Pattern& pattern,
                       const Search& search) {
  // The sentinel is larger than any pattern size, so a search that recorded no failure gives no
  // suggestion. The same holds for glob steps, where no single name was meant.
  if (search.failedStep >= pattern.size()) return {};
  const PatternStep& step = pattern[search.failedStep];
  if (step.text.find('*') != std::string::npos) return {};
  Pyrm::NameMatcher matcher(step.text, 1);
  for (const DataObjectType* type : search.failedAt) families.OfferFields(type, matcher);
  const std::vector<std::string> best = matcher.Best();
  if (best.empty()) return {};
  // The text from step.begin to step.end is replaced by "." and the closest field name, and the
  // rest of the text is kept.
  return " (did you mean " + text.substr(0, step.begin) + "." + best.front() +
         text.substr(step.end) + "?)";
}

// This is true for arrays whose items are not data objects: primitives, enumerations, kMoRef
// references, or an unknown item type.
bool PlainItems(const Node& node) {
  if (node.kind != Node::array) return false;
  const Type* item = ItemType(node);
  return item == nullptr || item->GetKind() != TypeKind::DataObject ||
         item == &Pyrm::Builtin::kMoRef;
}

// This gives the item data type of an array of data objects, and null in every case where
// PlainItems would be true or the node is not an array.
const DataObjectType* DataItems(const Node& node) {
  if (node.kind != Node::array) return nullptr;
  const Type* item = ItemType(node);
  if (item == nullptr || item->GetKind() != TypeKind::DataObject || item == &Pyrm::Builtin::kMoRef)
    return nullptr;
  return static_cast<const DataObjectType*>(item);
}

// What the check of the rules depends on: the two roots' types, the
// registry's size (a library loaded since may bring subtypes with more
// fields) and every rule's text; options objects made anew for each
// comparison with the same rules share their entry.
std::string CheckKey(const Type* a, const Type* b, std::size_t registryCount,
                     const ReportOptions& options) {
  std::string key;
  // Raw bytes are appended, including pointer values, so a key is meaningful only within this
  // process.
  auto add = [&key](const void* data, std::size_t size) {
    key.append(static_cast<const char*>(data), size);
  };
  auto text = [&](const std::string& s) {
    // Each string is prefixed with its length, so ["ab","c"] and ["a","bc"] give different keys.
    const std::size_t size = s.size();
    add(&size, sizeof size);
    key += s;
  };
  add(&a, sizeof a);
  add(&b, sizeof b);
  add(&registryCount, sizeof registryCount);
  // Each list is prefixed with its own count, so moving a rule from ignore to setPaths changes the
  // key.
  for (const std::vector<std::string>* list : {&options.ignore, &options.setPaths}) {
    const std::size_t n = list->size();
    add(&n, sizeof n);
    for (const std::string& s : *list) text(s);
  }
  for (const std::vector<ReportOptions::KeyRule>* list : {&options.keyByPath, &options.keyByType}) {
    const std::size_t n = list->size();
    add(&n, sizeof n);
    for (const ReportOptions::KeyRule& rule : *list) {
      text(rule.pattern);
      text(rule.field);
    }
  }
  return key;
}

// The checks made so far, by CheckKey. Bounded: keys longer than
// kMaxCachedKey are not kept, and the whole table is dropped when it holds
// kMaxCachedChecks entries (a process comparing with ever new rules).
constexpr std::size_t kMaxCachedChecks = 512;
// This limit is 16 KiB of key bytes. Longer keys are checked each time without being cached.
constexpr std::size_t kMaxCachedKey = 16 * 1024;

struct CheckCache {
  std::mutex mutex;
  std::unordered_map<std::string, std::vector<std::string>> entries;
};

CheckCache& Checks() {
  static auto* cache = new CheckCache();  // never destroyed: usable until the process ends
  return *cache;
}

std::vector<std::string> CheckRules(const Pyrm::Any* before, const Pyrm::Any* after,
                                    const ReportOptions& options, const Families& families);

}  // namespace

void AddKeyRule(ReportOptions& options, const std::string& rule) {
  // The rule is split at the last '=', so "a=b=c" gives where "a=b" and field "c". A rule with no
  // '=', or with nothing on one side, is rejected.
  const std::size_t eq = rule.rfind('=');
  if (eq == std::string::npos || eq == 0 || eq + 1 == rule.size()) {
    throw ChangeError("a key rule is PATH=FIELD or TYPE=FIELD, not \"" + rule + "\"", "");
  }
  AddKeyRule(options, rule.substr(0, eq), rule.substr(eq + 1));
}

void AddKeyRule(ReportOptions& options, const std::string& where, const std::string& field) {
  if (where.empty() || field.empty()) {
    throw ChangeError("a key rule is PATH=FIELD or TYPE=FIELD, not \"" + where + "=" + field + "\"",
                      "");
  }
  // A leading '.', '[' or '*' marks a path pattern. Anything else is looked up as a type name.
  if (where[0] == '.' || where[0] == '[' || where[0] == '*') {
    detail::CompilePattern(where);  // throws for a bad pattern
    options.KeyBy(where, field);
    return;
  }
  const Pyrm::TypeLookup found = Pyrm::LookUpType(where);
  if (!found) throw ChangeError("key rule \"" + where + "=" + field + "\": " + found.error, "");
  if (found.type->GetKind() != TypeKind::DataObject) {
    throw ChangeError("key rule \"" + where + "=" + field + "\": " + found.type->GetName() +
                          " is not a data type",
                      "");
  }
  // The name is stored as the registry's name of the type that was found, not as the user wrote
  // it.
  options.KeyByType(found.type->GetName(), field);
}

void AddIgnoreRule(ReportOptions& options, const std::string& pattern) {
  // An invalid pattern throws before it is stored, so options holds only patterns that compile.
  detail::CompilePattern(pattern);  // throws for a bad pattern
  options.Ignore(pattern);
}

std::vector<std::string> UnmatchedRules(const Pyrm::Any* before, const Pyrm::Any* after,
                                        const ReportOptions& options) {
  // With no rules, this returns at once without touching the registry or the cache.
  if (options.ignore.empty() && options.setPaths.empty() && options.keyByPath.empty() &&
      options.keyByType.empty()) {
    return {};
  }
  const std::size_t registryCount = Pyrm::TypeRegistry::Count();
  std::string key =
      CheckKey(before != nullptr ? before->_GetType() : nullptr,
               after != nullptr ? after->_GetType() : nullptr, registryCount, options);
  CheckCache& cache = Checks();
  if (key.size() <= kMaxCachedKey) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto found = cache.entries.find(key);
    if (found != cache.entries.end()) return found->second;
  }
  const std::shared_ptr<const Families> families = SharedFamilies(registryCount);
  // The check runs outside the cache lock. Two threads with the same key may both compute it, and
  // emplace keeps the first entry stored.
  std::vector<std::string> out = CheckRules(before, after, options, *families);
  if (key.size() <= kMaxCachedKey) {
    std::lock_guard<std::mutex> lock(cache.mutex);
    // The whole table is cleared when it is full, before the new entry is inserted.
    if (cache.entries.size() >= kMaxCachedChecks) cache.entries.clear();
    cache.entries.emplace(std::move(key), out);
  }
  return out;
}

namespace {

std::vector<std::string> CheckRules(const Pyrm::Any* before, const Pyrm::Any* after,
                                    const ReportOptions& options, const Families& families) {
  std::vector<std::string> out;
  std::vector<Node> roots;
  std::string of;
  // Roots are deduplicated by Node, so two values of the same type are searched once. of lists
  // their names joined by " or ", with anyType for a null type. If both values are null, no root
  // exists, and every path rule is reported.
  for (const Pyrm::Any* value : {before, after}) {
    if (value == nullptr) continue;
    const Type* type = value->_GetType();
    const Node node = NodeOf(type);
    bool known = false;
    for (const Node& root : roots) known = known || root == node;
    if (known) continue;
    roots.push_back(node);
    if (!of.empty()) of += " or ";
    of += type != nullptr ? type->GetName() : "anyType";
  }
  auto check = [&](const std::string& text, const std::string& what, auto&& accept) {
    const Pattern pattern = detail::CompilePattern(text);
    const Search search = Find(families, roots, pattern, accept);
    // A message is added only when no path matched. The suggestion part is empty unless a single
    // name step failed on known data types.
    if (!search.matched) out.push_back(what + of + Suggestion(families, text, pattern, search));
  };
  for (const std::string& text : options.ignore) {
    check(text, "ignore pattern \"" + text + "\" matches no path of ",
          [](const Node&) { return true; });
  }
  for (const std::string& text : options.setPaths) {
    check(text, "set pattern \"" + text + "\" matches no array of plain values or references of ",
          PlainItems);
  }
  for (const ReportOptions::KeyRule& rule : options.keyByPath) {
    check(rule.pattern,
          "key rule \"" + rule.pattern + "=" + rule.field +
              "\" matches no array of data objects with a field \"" + rule.field + "\" of ",
          [&](const Node& node) {
            const DataObjectType* items = DataItems(node);
            // The field may belong to the item type or to any of its subtypes.
            return items != nullptr && families.HasField(items, rule.field);
          });
  }
  for (const ReportOptions::KeyRule& rule : options.keyByType) {
    // The rule's text is looked up by its exact registry name. A name that is not a data type is
    // reported without searching.
    const Type* type = Pyrm::TypeRegistry::Find(rule.pattern.c_str());
    const std::string name = "key rule \"" + rule.pattern + "=" + rule.field + "\"";
    if (type == nullptr || type->GetKind() != TypeKind::DataObject) {
      out.push_back(name + ": no data type is named so");
      continue;
    }
    const auto* data = static_cast<const DataObjectType*>(type);
    if (!families.HasField(data, rule.field)) {
      Pyrm::NameMatcher matcher(rule.field, 1);
      families.OfferFields(data, matcher);
      const std::vector<std::string> best = matcher.Best();
      // The closest field name from the type's family is offered when the field is missing.
      out.push_back(name + ": " + rule.pattern + " has no field \"" + rule.field + "\"" +
                    (best.empty() ? std::string() : " (did you mean " + best.front() + "?)"));
      continue;
    }
    // A single "**" step visits every reachable place. It accepts arrays whose item type
    // IsSubtypeOf the rule's type.
    const Search search =
        Find(families, roots, Pattern{PatternStep{PatternStep::anySteps, {}, 0, 0, 2}},
             [&](const Node& node) {
               const DataObjectType* items = DataItems(node);
               return items != nullptr && items->IsSubtypeOf(data);
             });
    if (!search.matched) out.push_back(name + " matches no array of " + rule.pattern + " in " + of);
  }
  return out;
}

}  // namespace

}  // namespace Change
}  // namespace Kel
