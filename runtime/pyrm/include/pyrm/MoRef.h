// A reference to a managed object: its type and identifier, compared and
// diffed by value.
#pragma once

#include <cstring>
#include <iosfwd>
#include <string>

#include "pyrm/Any.h"
#include "pyrm/Export.h"

namespace Pyrm {

class PYRM_API MoRef final : public DataObject {
 public:
  MoRef() = default;
  MoRef(const std::string& type, const std::string& id) : type_(type), id_(id) {}
  MoRef(const MoRef& other) : DataObject(other), type_(other.type_), id_(other.id_) {}
  ~MoRef() override;

  const std::string& GetTypeName() const noexcept { return type_; }
  const std::string& GetId() const noexcept { return id_; }
  void SetTypeName(const std::string& type) { type_ = type; }
  void SetId(const std::string& id) { id_ = id; }
  // The same managed object: the same identifier and type. _IsEqual's rule,
  // inline for callers that know both sides are MoRefs.
  bool SameValue(const MoRef& other) const noexcept {
    return SameText(id_, other.id_) && SameText(type_, other.type_);
  }

  Type* _GetType() const override;
  unsigned long _GetSize(SizeFn fn) const override;
  Any* _Clone() const override;
  // Equal when `other` is a MoRef with the same type and identifier.
  bool _IsEqual(Any* other, bool flag) const override;
  // `prefix` once when not equal.
  void _DiffProperties(Any* other, const std::string& prefix,
                       PropertyDiffSet& diffs) const override;
  DataObjectType* _GetDataType() const override;

 private:
  // Same length and bytes, in one call of memcmp (no test for empty text:
  // identifiers and types are rarely empty).
  static bool SameText(const std::string& a, const std::string& b) noexcept {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
  }

  std::string type_;
  std::string id_;
};

// Prints "type:id", e.g. "VirtualMachine:vm-42". Throws what the stream throws.
PYRM_API std::ostream& operator<<(std::ostream& out, const MoRef& value);

}  // namespace Pyrm
