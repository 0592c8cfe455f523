// Arrays of the object model. DataArray<T> holds counted references to data
// objects (or managed-object references, or any values); Array<P> holds
// plain values. Both are reference-counted values themselves.
//
// The virtual members of both templates are defined in pyrm/ArrayImpl.h and
// instantiated once, by the library that owns the element type.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pyrm/Any.h"
#include "pyrm/Export.h"

namespace Pyrm {

class Type;

class PYRM_API Collection : public Any {
 public:
  // The number of items or elements.
  virtual std::size_t GetCollectionLength() const = 0;

 protected:
  Collection() = default;
  Collection(const Collection&) = default;
  ~Collection() override;
};

// The shared part of every DataArray<T>: a contiguous sequence of item
// pointers, each owning one reference; a slot may be null.
//
// - Copying clones every non-null item (a deep copy sharing nothing).
// - _IsEqual: false for a null `other` or one of another array class; false
//   when the lengths differ; otherwise the items compare pairwise as
//   AreEqualAnysInt(a, b, 0, flag) does (the partial flag is passed on).
// - _DiffProperties: `path` itself when `other` is null, of another class or
//   of another length; otherwise each item pair is diffed under
//   "path[i]" (".device[3].key").
// - _GetSize: fn(own block) + fn(pointer buffer capacity) + every item's size.
class PYRM_API DataArrayBase : public Collection {
 public:
  DataArrayBase() = default;
  DataArrayBase(const DataArrayBase& other);
  DataArrayBase& operator=(const DataArrayBase&) = delete;
  ~DataArrayBase() override;

  unsigned long _GetSize(SizeFn fn) const override;
  bool _IsEqual(Any* other, bool flag) const override;
  void _DiffProperties(Any* other, const std::string& path, PropertyDiffSet& diffs) const override;
  std::size_t GetCollectionLength() const override;

  virtual Type* _GetItemType() const = 0;
  // True when `item` is non-null and may be stored in this array.
  virtual bool HasItemType(Any* item) const = 0;

  std::size_t GetLength() const noexcept { return items_.size(); }
  void Reserve(std::size_t count) { items_.reserve(count); }
  // Appends `item` (null allowed) when HasItemType accepts it; returns
  // false otherwise. Like every operation that takes a reference, it
  // releases the reference it took when it refuses the item: an item that
  // nobody else holds (count 0) is destroyed then. Hold an item you still
  // need in a Strob::Ref.
  bool AppendAny(Any* item);
  // Removes every item, releasing its reference.
  void Clear() noexcept;
  // Removes item `index`, releasing its reference.
  void RemoveAt(std::size_t index);

 protected:
  Any* ItemAt(std::size_t index) const noexcept { return items_[index]; }
  // Appends `item` (null allowed) and takes a reference on it; when the
  // append fails (std::bad_alloc) the reference is released again.
  void AppendItem(Any* item);
  // Replaces item `index` (new reference first, then the old one released).
  // Throws std::out_of_range when `index` is not below the length, after
  // releasing the reference it took on `item`.
  void SetItem(std::size_t index, Any* item);

 private:
  std::vector<Any*> items_;
};

template <class T>
class DataArray final : public DataArrayBase {
 public:
  DataArray() = default;
  DataArray(const DataArray& other) : DataArrayBase(other) {}
  ~DataArray() override;

  Type* _GetType() const override;
  Any* _Clone() const override;
  Type* _GetItemType() const override;
  bool HasItemType(Any* item) const override;

  T* operator[](std::size_t index) const noexcept { return static_cast<T*>(ItemAt(index)); }
  T* GetAt(std::size_t index) const noexcept { return static_cast<T*>(ItemAt(index)); }
  void Append(T* item) { AppendItem(item); }
  void SetAt(std::size_t index, T* item) { SetItem(index, item); }
};

// An array of plain values (P is an integer, double, string-like or
// enumeration type).
// - _IsEqual: false for a null `other` or one that is not an Array<P> of the
//   same P; otherwise equal lengths and pairwise equal elements (floating
//   point ==, so a NaN element never matches). The partial flag is ignored.
// - _DiffProperties: `path` once when not equal; never element paths.
// - _Clone: a copy whose buffer is reserved to exactly the element count.
template <class P>
class Array final : public Collection {
 public:
  Array() = default;
  explicit Array(std::vector<P> elements) : elements_(std::move(elements)) {}
  Array(const Array& other);
  Array& operator=(const Array&) = delete;
  ~Array() override;

  Type* _GetType() const override;
  unsigned long _GetSize(SizeFn fn) const override;
  Any* _Clone() const override;
  bool _IsEqual(Any* other, bool flag) const override;
  void _DiffProperties(Any* other, const std::string& path, PropertyDiffSet& diffs) const override;
  std::size_t GetCollectionLength() const override;

  std::vector<P>& GetElements() noexcept { return elements_; }
  const std::vector<P>& GetElements() const noexcept { return elements_; }
  std::size_t GetLength() const noexcept { return elements_.size(); }
  const P& operator[](std::size_t index) const noexcept { return elements_[index]; }
  void Append(const P& value) { elements_.push_back(value); }

 private:
  std::vector<P> elements_;
};

class MoRef;
class KeyAnyValue;
class LocalizableMessage;
class DynamicProperty;
class MethodFault;
class TypeName;
class PropertyPath;
class Uri;

// Instantiated once, in the runtime.
extern template class PYRM_API DataArray<MoRef>;
extern template class PYRM_API DataArray<Any>;
extern template class PYRM_API DataArray<KeyAnyValue>;
extern template class PYRM_API DataArray<LocalizableMessage>;
extern template class PYRM_API DataArray<DynamicProperty>;
extern template class PYRM_API DataArray<MethodFault>;
extern template class PYRM_API Array<int>;
extern template class PYRM_API Array<long>;
extern template class PYRM_API Array<short>;
extern template class PYRM_API Array<signed char>;
extern template class PYRM_API Array<double>;
extern template class PYRM_API Array<std::string>;
extern template class PYRM_API Array<TypeName>;
extern template class PYRM_API Array<PropertyPath>;
extern template class PYRM_API Array<Uri>;

}  // namespace Pyrm
