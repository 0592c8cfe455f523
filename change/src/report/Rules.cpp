// Rules that match nothing: report rules checked against the paths the
// compared values' types allow, before anything is compared.
#include <cstddef>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "PathPattern.h"
#include "Values.h"
#include "kel/change/Report.h"
#include "pyrm/NameMatch.h"
#include "pyrm/Builtins.h"
#include "pyrm/Type.h"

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
  enum Kind { anything, value, data, array } kind;
  const Type* type;  // the data type or the array type
  bool operator==(const Node& other) const noexcept {
    return kind == other.kind && type == other.type;
  }
};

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

Node FieldNode(const FieldInfo& field) {
  return detail::ForKind(field.kind, [&](auto kind) -> Node {
    using K = decltype(kind);
    if constexpr (std::is_same<K, detail::ReferenceKind>::value) {
      if (field.kind == FieldKind::Data) return NodeOf(field.type);
      if (field.kind == FieldKind::MoRef) return {Node::value, nullptr};
      return {Node::anything, nullptr};
    } else if constexpr (std::is_same<K, detail::ArrayKind>::value) {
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

Node ItemNode(const Node& array) {
  return NodeOf(static_cast<const Pyrm::ArrayType*>(array.type)->GetItemType());
}

const Type* ItemType(const Node& array) {
  return static_cast<const Pyrm::ArrayType*>(array.type)->GetItemType();
}

// Every data type with the types derived from it (itself first), built
// once per check from the registry.
class Families {
 public:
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
  template <class F>
  void ForEach(const DataObjectType* type, F&& f) const {
    f(type);
    auto found = derived_.find(type);
    if (found == derived_.end()) return;
    for (const DataObjectType* d : found->second) f(d);
  }
  bool HasField(const DataObjectType* type, const std::string& name) const {
    bool has = false;
    ForEach(type, [&](const DataObjectType* t) { has = has || t->FindField(name.c_str()); });
    return has;
  }
  void OfferFields(const DataObjectType* type, Pyrm::NameMatcher& matcher) const {
    ForEach(type, [&](const DataObjectType* t) {
      for (std::size_t i = 0, n = t->GetAllFieldCount(); i < n; ++i) {
        matcher.Offer(t->GetAllField(i).name);
      }
    });
  }

 private:
  std::unordered_map<const DataObjectType*, std::vector<const DataObjectType*>> derived_;
};

struct Search {
  bool matched = false;
  // The deepest name step that no field fitted, and the names it met there.
  std::size_t failedStep = static_cast<std::size_t>(-1);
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
      return std::hash<const void*>{}(s.node.type) * 31 + s.step * 7 + s.node.kind;
    }
  };
  struct Equal {
    bool operator()(const State& a, const State& b) const noexcept {
      return a.step == b.step && a.node == b.node;
    }
  };
  std::unordered_set<State, Hash, Equal> seen;
  std::vector<State> work;
  auto push = [&](std::size_t step, Node node) {
    if (seen.insert({step, node}).second) work.push_back({step, node});
  };
  for (const Node& root : roots) push(0, root);
  Search search;
  while (!work.empty()) {
    const State state = work.back();
    work.pop_back();
    const Node& node = state.node;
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
          if (field == nullptr) return;
          if (step.kind == PatternStep::name && !detail::Glob(step.text.c_str(), field->name)) {
            return;
          }
          any = true;
          push(state.step + 1, child);
        });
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
        if (node.kind == Node::array) push(state.step + 1, ItemNode(node));
        break;
    }
  }
  return search;
}

// " (did you mean .hardware.memoryMB?)" for the step no field fitted, or "".
std::string Suggestion(const Families& families, const std::string& text, const Pattern& pattern,
                       const Search& search) {
  if (search.failedStep >= pattern.size()) return {};
  const PatternStep& step = pattern[search.failedStep];
  if (step.text.find('*') != std::string::npos) return {};
  Pyrm::NameMatcher matcher(step.text, 1);
  for (const DataObjectType* type : search.failedAt) families.OfferFields(type, matcher);
  const std::vector<std::string> best = matcher.Best();
  if (best.empty()) return {};
  return " (did you mean " + text.substr(0, step.begin) + "." + best.front() +
         text.substr(step.end) + "?)";
}

bool PlainItems(const Node& node) {
  if (node.kind != Node::array) return false;
  const Type* item = ItemType(node);
  return item == nullptr || item->GetKind() != TypeKind::DataObject ||
         item == &Pyrm::Builtin::kMoRef;
}

const DataObjectType* DataItems(const Node& node) {
  if (node.kind != Node::array) return nullptr;
  const Type* item = ItemType(node);
  if (item == nullptr || item->GetKind() != TypeKind::DataObject || item == &Pyrm::Builtin::kMoRef)
    return nullptr;
  return static_cast<const DataObjectType*>(item);
}

}  // namespace

std::vector<std::string> UnmatchedRules(const Pyrm::Any* before, const Pyrm::Any* after,
                                        const ReportOptions& options) {
  std::vector<std::string> out;
  if (options.ignore.empty() && options.setPaths.empty() && options.keyByPath.empty() &&
      options.keyByType.empty()) {
    return out;
  }
  std::vector<Node> roots;
  std::string of;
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
  const Families families;
  auto check = [&](const std::string& text, const std::string& what, auto&& accept) {
    const Pattern pattern = detail::CompilePattern(text);
    const Search search = Find(families, roots, pattern, accept);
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
            return items != nullptr && families.HasField(items, rule.field);
          });
  }
  for (const ReportOptions::KeyRule& rule : options.keyByType) {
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
      out.push_back(name + ": " + rule.pattern + " has no field \"" + rule.field + "\"" +
                    (best.empty() ? std::string() : " (did you mean " + best.front() + "?)"));
      continue;
    }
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

}  // namespace Change
}  // namespace Kel
