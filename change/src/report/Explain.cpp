// Why an object does not match a partial template: the places where
// _IsEqual with the partial flag finds a difference, walked once with the
// rules of Pyrm::AreEqualAnysInt and of the generated comparisons.
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_set>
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
      if constexpr (detail::IsOptional<M>::value) {
        if (!other.has_value()) return true;
      }
      if (member == other) return true;
      if constexpr (detail::IsOptional<M>::value) {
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
  // With the paths of the required fields a template document left out:
  // they match anything, or (objectModel) are compared and, when they
  // depart, named in `defaulted` too.
  Explainer(std::vector<std::string>& out, const std::unordered_set<std::string>* leftOut,
            bool objectModel, std::vector<std::string>* defaulted)
      : out_(out), leftOut_(leftOut), objectModel_(objectModel), defaulted_(defaulted) {}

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
      const bool array = Pyrm::IsArrayKind(field.kind);
      if (array || Pyrm::IsReferenceKind(field.kind)) {
        Any* mine = array ? field.GetArray(a) : field.GetReference(a);
        Any* its = array ? field.GetArray(b) : field.GetReference(b);
        if (leftOut_ == nullptr || !HoldsNoData(its)) {
          Held(mine, its, path + "." + field.name, field.flags);
          continue;
        }
        const std::string at = path + "." + field.name;
        const bool left = leftOut_->count(at) != 0;
        if (left && !objectModel_) continue;
        const std::size_t before = out_.size();
        Held(mine, its, at, field.flags);
        if (left && out_.size() != before) defaulted_->push_back(at);
      } else if (!ValueMatches(field, a, b)) {
        std::string at = path + "." + field.name;
        const bool left = leftOut_ != nullptr && leftOut_->count(at) != 0;
        if (left && !objectModel_) continue;
        if (left) defaulted_->push_back(at);
        out_.push_back(std::move(at));
      }
    }
  }

  std::vector<std::string>& out_;
  const std::unordered_set<std::string>* leftOut_ = nullptr;
  bool objectModel_ = false;
  std::vector<std::string>* defaulted_ = nullptr;
};

}  // namespace

std::vector<std::string> Explain(const Pyrm::Any& object, const Pyrm::Any& pattern) {
  std::vector<std::string> paths;
  Explainer(paths).Held(const_cast<Any*>(&object), const_cast<Any*>(&pattern), "", 0);
  return paths;
}

TemplateMatch Explain(const Pyrm::Any& object, const Pyrm::Any& pattern,
                      const std::vector<std::string>& leftOut, bool objectModelRule) {
  TemplateMatch match;
  const std::unordered_set<std::string> left(leftOut.begin(), leftOut.end());
  Explainer(match.paths, &left, objectModelRule, &match.defaulted)
      .Held(const_cast<Any*>(&object), const_cast<Any*>(&pattern), "", 0);
  return match;
}

TemplateMatch MatchTemplate(const Pyrm::Any& object, std::string_view templateText,
                            const TemplateOptions& options, std::vector<Json::Warning>* warnings) {
  Json::DecodeOptions decode = options.decode;
  decode.allowMissingRequired = true;
  decode.maxWarnings = 0;
  decode.allowNull = false;  // the document `null` is an error at its line and column
  std::vector<Json::Warning> all;
  Strob::Ref<Any> pattern = Json::Decode(templateText, *object._GetType(), decode, &all);
  if (!pattern) throw std::logic_error("Kel::Change::MatchTemplate: the decoder gave null");
  std::vector<std::string> leftOut;
  for (Json::Warning& warning : all) {
    if (warning.kind == Json::Warning::Kind::MissingRequired) {
      leftOut.push_back(std::move(warning.path));
    } else if (warnings != nullptr) {
      warnings->push_back(std::move(warning));
    }
  }
  return Explain(object, *pattern, leftOut, options.objectModelRule);
}

}  // namespace Change
}  // namespace Kel
