// Values for every field kind, and copies of object graphs made through the
// generic field access alone (the field visitor and the checked accessors),
// as a decoder would rebuild them. For the reliability tests and the fuzz
// target; any catalogue works.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "pyrm/FieldVisit.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/Graph.h"

namespace graph {

template <class V>
struct OptionalOf {
  static constexpr bool value = false;
};
template <class T>
struct OptionalOf<Strob::Optional<T>> {
  static constexpr bool value = true;
  using Type = T;
};

// A value of member type V other than its default, distinct for each
// seed in [0, 99) (bool has only one other value).
template <class V>
V Sample(int seed) {
  if constexpr (std::is_same_v<V, bool>) {
    return true;
  } else if constexpr (std::is_arithmetic_v<V>) {
    return static_cast<V>(seed % 99 + 1);
  } else if constexpr (std::is_same_v<V, std::string>) {
    return "s" + std::to_string(seed);
  } else if constexpr (std::is_same_v<V, Strob::System::DateTime>) {
    return Strob::System::DateTime::FromUtcTime(seed * 1000L + 1, 60);
  } else if constexpr (std::is_same_v<V, std::vector<unsigned char>>) {
    return std::vector<unsigned char>{static_cast<unsigned char>(seed), 1};
  } else if constexpr (OptionalOf<V>::value) {
    return V(Sample<typename OptionalOf<V>::Type>(seed));
  } else {
    return V("n" + std::to_string(seed));  // TypeName, PropertyPath, MethodName, Uri
  }
}

// True when two members of type V hold the same value.
template <class V>
bool Same(const V& a, const V& b) {
  if constexpr (std::is_same_v<V, Strob::System::DateTime>) {
    return a.GetUtcTime() == b.GetUtcTime() && a.GetOffsetMinutes() == b.GetOffsetMinutes();
  } else if constexpr (OptionalOf<V>::value) {
    return a.IsSet() == b.IsSet() && (!a.IsSet() || Same(a.GetValue(), b.GetValue()));
  } else {
    return a == b;
  }
}

Strob::Ref<Pyrm::Any> CopyThroughFields(const Pyrm::Any* value);

// Copies every field of `from` into `to`, an object of the same class,
// through the visitor (reading) and the checked accessors (writing); held
// values are copied with CopyThroughFields.
inline void CopyFields(const Pyrm::DataObject* from, Pyrm::DataObject* to) {
  Pyrm::VisitFields(from, [to](const Pyrm::FieldInfo& f, const auto& member) {
    using M = std::decay_t<decltype(member)>;
    if constexpr (std::is_same_v<M, Pyrm::ConstEnumField>) {
      const Pyrm::EnumField target(f, to);
      if (member.IsSet()) {
        target.Set(member.Get());
      } else {
        target.Unset();
      }
    } else if constexpr (std::is_same_v<M, Pyrm::ConstHeldField>) {
      Pyrm::HeldField(f, to).Set(CopyThroughFields(member.Get()).Get());
    } else {
      f.template Set<M>(to, member);
    }
  });
}

// A copy of `value` that rebuilds data objects (in references and in data
// arrays) field by field through the generic access; managed-object
// references, boxed values and plain arrays are cloned.
inline Strob::Ref<Pyrm::Any> CopyThroughFields(const Pyrm::Any* value) {
  if (value == nullptr) return Strob::Ref<Pyrm::Any>();
  const auto* data = dynamic_cast<const Pyrm::DataObject*>(value);
  if (data != nullptr && dynamic_cast<const Pyrm::MoRef*>(value) == nullptr) {
    if (Pyrm::DataObjectType* type = data->_GetDataType()) {
      Strob::Ref<Pyrm::DataObject> copy(type->CreateInstance());
      if (copy) {
        CopyFields(data, copy.Get());
        return Strob::Ref<Pyrm::Any>(copy.Get());
      }
    }
  }
  if (const auto* items = dynamic_cast<const Pyrm::DataArrayBase*>(value)) {
    auto* arrayType = dynamic_cast<Pyrm::ArrayType*>(value->_GetType());
    Strob::Ref<Pyrm::Any> copy(arrayType != nullptr ? arrayType->CreateInstance() : nullptr);
    if (auto* target = dynamic_cast<Pyrm::DataArrayBase*>(copy.Get())) {
      target->Reserve(items->size());
      for (const Pyrm::Any* source : *items) {
        Strob::Ref<Pyrm::Any> item = CopyThroughFields(source);
        if (!target->AppendAny(item.Get())) return Strob::Ref<Pyrm::Any>();
      }
      return copy;
    }
  }
  return Strob::Ref<Pyrm::Any>(value->_Clone());
}

}  // namespace graph
