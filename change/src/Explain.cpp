// Why an object does not match a partial template: the places where
// _IsEqual with the partial flag finds a difference, walked once with the
// rules of Pyrm::AreEqualAnysInt and of the generated comparisons.
#include <string>
#include <type_traits>
#include <vector>

#include "Values.h"
#include "kel/change/Patch.h"
#include "pyrm/Array.h"
#include "pyrm/Compare.h"
#include "pyrm/FieldVisit.h"
#include "pyrm/Type.h"
#include "strob/Stack.h"

namespace Kel {
namespace Change {

namespace {

using Pyrm::Any;
using Pyrm::DataArrayBase;
using Pyrm::DataObject;
using Pyrm::DataObjectType;
using Pyrm::FieldInfo;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<Strob::Optional<T>> : std::true_type {};

// True when a held value carries no data: null, or an empty array.
bool HoldsNoData(const Any* value) {
  if (value == nullptr) return true;
  const auto* collection = dynamic_cast<const Pyrm::Collection*>(value);
  return collection != nullptr && collection->GetCollectionLength() == 0;
}

// A value field of `object` against the same field of the template, as the
// generated _IsEqual compares them with the partial flag.
bool ValueMatches(const FieldInfo& field, const DataObject* object, const DataObject* pattern) {
  return Pyrm::VisitField(field, object, [&](const FieldInfo&, const auto& member) -> bool {
    using M = std::decay_t<decltype(member)>;
    if constexpr (std::is_same_v<M, Pyrm::ConstEnumField>) {
      const Pyrm::ConstEnumField other(field, pattern);
      if (member.IsOptional() && !other.IsSet()) return true;
      return member.IsSet() == other.IsSet() && member.Get() == other.Get();
    } else if constexpr (std::is_same_v<M, Pyrm::ConstHeldField>) {
      return true;  // not a value field
    } else {
      const M& other = field.template Value<M>(pattern);
      if constexpr (IsOptional<M>::value) {
        if (!other.has_value()) return true;
      }
      if (member == other) return true;
      if constexpr (IsOptional<M>::value) {
        return member.has_value() && detail::SameOrNaN(*member, *other);
      } else {
        return detail::SameOrNaN(member, other);
      }
    }
  });
}

class Explainer {
 public:
  explicit Explainer(std::vector<std::string>& out) : out_(out) {}

  // Two values held by a field with property flags `flags` (0 for array
  // items and the root).
  void Held(Any* a, Any* b, const std::string& path, unsigned int flags) {
    if (a == nullptr && b == nullptr) return;
    if (HoldsNoData(b)) {
      if (Pyrm::MatchesAnything(true, flags, true)) return;
      if (!HoldsNoData(a)) out_.push_back(path);
      return;
    }
    if (a == nullptr) {
      if (!HoldsNoData(b)) out_.push_back(path);
      return;
    }
    Strob::CheckStack();
    if (a->_GetType() != b->_GetType()) {
      out_.push_back(path);
      return;
    }
    const Pyrm::Type* type = a->_GetType();
    if (type->GetKind() == Pyrm::TypeKind::DataObject &&
        static_cast<const DataObjectType*>(type)->GetAllFieldCount() != 0) {
      Fields(static_cast<DataObject*>(a), static_cast<DataObject*>(b), path);
      return;
    }
    if (auto* items = dynamic_cast<DataArrayBase*>(a)) {
      auto* other = static_cast<DataArrayBase*>(b);
      if (items->GetLength() != other->GetLength()) {
        out_.push_back(path);
        return;
      }
      for (std::size_t i = 0; i < items->GetLength(); ++i) {
        Held(items->GetAnyAt(i), other->GetAnyAt(i), path + "[" + std::to_string(i) + "]", 0);
      }
      return;
    }
    // Plain arrays, managed-object references and boxed values compare as a
    // whole. (Faults, which _DiffProperties reports whole, are explained
    // field by field, as _IsEqual compares them.)
    if (!a->_IsEqual(b, true) && !detail::EqualOrNaN(a, b)) out_.push_back(path);
  }

 private:
  void Fields(DataObject* a, DataObject* b, const std::string& path) {
    const DataObjectType* type = a->_GetDataType();
    for (std::size_t i = 0, n = type->GetAllFieldCount(); i < n; ++i) {
      const FieldInfo& field = type->GetAllField(i);
      if (Pyrm::IsArrayKind(field.kind)) {
        Held(field.GetArray(a), field.GetArray(b), path + "." + field.name, field.flags);
      } else if (Pyrm::IsReferenceKind(field.kind)) {
        Held(field.GetReference(a), field.GetReference(b), path + "." + field.name, field.flags);
      } else if (!ValueMatches(field, a, b)) {
        out_.push_back(path + "." + field.name);
      }
    }
  }

  std::vector<std::string>& out_;
};

}  // namespace

std::vector<std::string> Explain(const Pyrm::Any& object, const Pyrm::Any& pattern) {
  std::vector<std::string> paths;
  Explainer(paths).Held(const_cast<Any*>(&object), const_cast<Any*>(&pattern), "", 0);
  return paths;
}

}  // namespace Change
}  // namespace Kel
