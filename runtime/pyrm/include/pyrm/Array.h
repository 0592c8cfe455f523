// Arrays of the object model. DataArray<T> holds counted references to data
// objects (or managed-object references, or any values); Array<P> holds
// plain values. Both are reference-counted values themselves.
//
// Both read like standard containers: size(), empty(), a checked at(), and
// random-access iterators (begin/end/cbegin/cend) for range-for and the
// standard algorithms. The iterators only read: a data array's yield the
// item pointers by value, so nothing done through them can take, drop or
// duplicate a reference; items are written with SetAt/Append.
//
// The virtual members of both templates are defined in pyrm/ArrayImpl.h and
// instantiated once, by the library that owns the element type. The inline
// accessors of the templates are member templates (`template <int = 0>`) so
// that this explicit instantiation, done for hundreds of item types, does
// not emit a copy of each of them; they are called as ordinary members.
#pragma once

#include <cstddef>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "pyrm/Any.h"
#include "pyrm/Export.h"

namespace Pyrm {

class Type;
class DataArrayBase;
template <class T>
class DataArray;

namespace internal {
// Throws std::out_of_range("index 5 is out of range for an array of length 3").
[[noreturn]] PYRM_API void ThrowIndexOutOfRange(std::size_t index, std::size_t length);
}  // namespace internal

class PYRM_API Collection : public Any {
 public:
  // The number of items or elements.
  virtual std::size_t GetCollectionLength() const = 0;

 protected:
  Collection() = default;
  Collection(const Collection&) = default;
  ~Collection() override;
};

// The read-only random-access iterator of data arrays: it yields each item
// as a T* (const T* for a const array), null for an empty slot. `reference`
// is that pointer itself, a value (as with std::vector<bool>'s iterators):
// `*it = x` and `std::swap(*a, *b)` do not compile, so the array's counts
// cannot change through an iterator. It is invalidated as the iterators of
// std::vector are: by Append, Reserve, RemoveAt, Clear and by destroying the
// array. An iterator of T* converts to one of const T* and of any base of T.
// Every operation is constant time and throws nothing. There is no
// operator->: an item's member is `(*it)->name`.
template <class T>
class DataArrayIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using iterator_concept = std::random_access_iterator_tag;
  using value_type = T*;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = T*;

  DataArrayIterator() noexcept = default;
  template <class U, class = std::enable_if_t<std::is_convertible<U*, T*>::value>>
  DataArrayIterator(const DataArrayIterator<U>& other) noexcept : slot_(other.slot_) {}

  T* operator*() const noexcept { return static_cast<T*>(*slot_); }
  T* operator[](difference_type n) const noexcept { return static_cast<T*>(slot_[n]); }

  DataArrayIterator& operator++() noexcept { return ++slot_, *this; }
  DataArrayIterator& operator--() noexcept { return --slot_, *this; }
  DataArrayIterator operator++(int) noexcept { return DataArrayIterator(slot_++); }
  DataArrayIterator operator--(int) noexcept { return DataArrayIterator(slot_--); }
  DataArrayIterator& operator+=(difference_type n) noexcept { return slot_ += n, *this; }
  DataArrayIterator& operator-=(difference_type n) noexcept { return slot_ -= n, *this; }
  friend DataArrayIterator operator+(DataArrayIterator it, difference_type n) noexcept {
    return it += n;
  }
  friend DataArrayIterator operator+(difference_type n, DataArrayIterator it) noexcept {
    return it += n;
  }
  friend DataArrayIterator operator-(DataArrayIterator it, difference_type n) noexcept {
    return it -= n;
  }
  friend difference_type operator-(DataArrayIterator a, DataArrayIterator b) noexcept {
    return a.slot_ - b.slot_;
  }
  friend bool operator==(DataArrayIterator a, DataArrayIterator b) noexcept {
    return a.slot_ == b.slot_;
  }
  friend bool operator!=(DataArrayIterator a, DataArrayIterator b) noexcept {
    return a.slot_ != b.slot_;
  }
  friend bool operator<(DataArrayIterator a, DataArrayIterator b) noexcept {
    return a.slot_ < b.slot_;
  }
  friend bool operator>(DataArrayIterator a, DataArrayIterator b) noexcept {
    return a.slot_ > b.slot_;
  }
  friend bool operator<=(DataArrayIterator a, DataArrayIterator b) noexcept {
    return a.slot_ <= b.slot_;
  }
  friend bool operator>=(DataArrayIterator a, DataArrayIterator b) noexcept {
    return a.slot_ >= b.slot_;
  }

 private:
  template <class>
  friend class DataArrayIterator;
  friend class DataArrayBase;
  template <class>
  friend class DataArray;
  explicit DataArrayIterator(Any* const* slot) noexcept : slot_(slot) {}

  Any* const* slot_ = nullptr;
};

// The shared part of every DataArray<T>: a contiguous sequence of item
// pointers, each owning one reference; a slot may be null. Generic code
// (anything walking arrays of any item type through the type registry)
// reads and writes the items here as Any*, without knowing T.
//
// - Copying clones every non-null item (a deep copy sharing nothing).
// - _IsEqual: false for a null `other` or one of another array class; false
//   when the lengths differ; otherwise the items compare pairwise as
//   AreEqualAnysInt(a, b, 0, flag) does (the partial flag is passed on).
// - _DiffProperties: `path` itself when `other` is null, of another class or
//   of another length; otherwise each item pair is diffed under
//   "path[i]" (".device[3].key").
// - _GetSize: fn(own block) + fn(pointer buffer capacity) + every item's size.
//
// Element access is const-correct: a const array hands out const items.
// Reading an item never changes its count; the pointer is valid while the
// array holds it (hold it in a Strob::Ref to keep it longer).
class PYRM_API DataArrayBase : public Collection {
 public:
  using value_type = Any*;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using iterator = DataArrayIterator<Any>;
  using const_iterator = DataArrayIterator<const Any>;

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

  // The number of items (null slots included); size() is the same.
  std::size_t GetLength() const noexcept { return items_.size(); }
  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }

  // Item `index` (null for an empty slot). Unchecked: `index` must be
  // below the length.
  Any* GetAnyAt(std::size_t index) noexcept { return items_[index]; }
  const Any* GetAnyAt(std::size_t index) const noexcept { return items_[index]; }
  // Item `index`; throws std::out_of_range ("index 5 is out of range for an
  // array of length 3") when `index` is not below the length.
  Any* at(std::size_t index) {
    if (index >= items_.size()) internal::ThrowIndexOutOfRange(index, items_.size());
    return items_[index];
  }
  const Any* at(std::size_t index) const {
    if (index >= items_.size()) internal::ThrowIndexOutOfRange(index, items_.size());
    return items_[index];
  }

  // The items in order, as Any* (const Any* for a const array).
  iterator begin() noexcept { return iterator(items_.data()); }
  iterator end() noexcept { return iterator(items_.data() + items_.size()); }
  const_iterator begin() const noexcept { return const_iterator(items_.data()); }
  const_iterator end() const noexcept { return const_iterator(items_.data() + items_.size()); }
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }

  void Reserve(std::size_t count) { items_.reserve(count); }
  // Appends `item` (null allowed) when HasItemType accepts it; returns
  // false otherwise. Like every operation that takes a reference, it
  // releases the reference it took when it refuses the item: an item that
  // nobody else holds (count 0) is destroyed then. Hold an item you still
  // need in a Strob::Ref. Amortised constant time; throws std::bad_alloc.
  bool AppendAny(Any* item);
  // Replaces item `index` by `item` (null allowed) when HasItemType accepts
  // it, releasing the old item; returns false otherwise, leaving the array
  // as it was. Throws std::out_of_range when `index` is not below the
  // length. Refused or thrown, the reference taken on `item` is released,
  // as AppendAny does.
  bool SetAnyAt(std::size_t index, Any* item);
  // Removes every item, releasing its reference.
  void Clear() noexcept;
  // Removes item `index`, releasing its reference; linear in the items
  // after it. Throws std::out_of_range when `index` is not below the length.
  void RemoveAt(std::size_t index);

 protected:
  // Appends `item` (null allowed) and takes a reference on it; when the
  // append fails (std::bad_alloc) the reference is released again.
  void AppendItem(Any* item);
  // Replaces item `index` (new reference first, then the old one released).
  // Throws std::out_of_range when `index` is not below the length, after
  // releasing the reference it took on `item`.
  void SetItem(std::size_t index, Any* item);
  Any* const* Slots() const noexcept { return items_.data(); }

 private:
  std::vector<Any*, Strob::Allocator<Any*>> items_;  // the buffer is the runtime's (strob/Memory.h)
};

// An array of counted references to T (a data object, MoRef or Any). The
// accessors shadow those of DataArrayBase with T in place of Any.
template <class T>
class DataArray final : public DataArrayBase {
 public:
  using value_type = T*;
  using iterator = DataArrayIterator<T>;
  using const_iterator = DataArrayIterator<const T>;

  DataArray() = default;
  DataArray(const DataArray& other) : DataArrayBase(other) {}
  ~DataArray() override;

  Type* _GetType() const override;
  Any* _Clone() const override;
  Type* _GetItemType() const override;
  bool HasItemType(Any* item) const override;

  // Item `index` (null for an empty slot). Unchecked: `index` must be
  // below the length.
  template <int = 0>
  T* operator[](std::size_t index) noexcept {
    return static_cast<T*>(GetAnyAt(index));
  }
  template <int = 0>
  const T* operator[](std::size_t index) const noexcept {
    return static_cast<const T*>(GetAnyAt(index));
  }
  template <int = 0>
  T* GetAt(std::size_t index) noexcept {
    return static_cast<T*>(GetAnyAt(index));
  }
  template <int = 0>
  const T* GetAt(std::size_t index) const noexcept {
    return static_cast<const T*>(GetAnyAt(index));
  }
  // Item `index`; throws std::out_of_range ("index 5 is out of range for an
  // array of length 3") when `index` is not below the length.
  template <int = 0>
  T* at(std::size_t index) {
    return static_cast<T*>(DataArrayBase::at(index));
  }
  template <int = 0>
  const T* at(std::size_t index) const {
    return static_cast<const T*>(DataArrayBase::at(index));
  }

  // The items in order, as T* (const T* for a const array).
  template <int = 0>
  iterator begin() noexcept {
    return iterator(Slots());
  }
  template <int = 0>
  iterator end() noexcept {
    return iterator(Slots() + size());
  }
  template <int = 0>
  const_iterator begin() const noexcept {
    return const_iterator(Slots());
  }
  template <int = 0>
  const_iterator end() const noexcept {
    return const_iterator(Slots() + size());
  }
  template <int = 0>
  const_iterator cbegin() const noexcept {
    return const_iterator(Slots());
  }
  template <int = 0>
  const_iterator cend() const noexcept {
    return const_iterator(Slots() + size());
  }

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
// Elements are read through const P& (operator[], at, the iterators) and
// written through GetElements() and Append.
template <class P>
class Array final : public Collection {
 public:
  using value_type = P;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using iterator = typename std::vector<P>::const_iterator;
  using const_iterator = typename std::vector<P>::const_iterator;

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
  // The number of elements; size() is the same.
  std::size_t GetLength() const noexcept { return elements_.size(); }
  template <int = 0>
  std::size_t size() const noexcept {
    return elements_.size();
  }
  template <int = 0>
  bool empty() const noexcept {
    return elements_.empty();
  }
  // Element `index`. Unchecked: `index` must be below the length.
  const P& operator[](std::size_t index) const noexcept { return elements_[index]; }
  // Element `index`; throws std::out_of_range ("index 5 is out of range for
  // an array of length 3") when `index` is not below the length.
  template <int = 0>
  const P& at(std::size_t index) const {
    if (index >= elements_.size()) internal::ThrowIndexOutOfRange(index, elements_.size());
    return elements_[index];
  }
  // The elements in order, read-only.
  template <int = 0>
  const_iterator begin() const noexcept {
    return elements_.cbegin();
  }
  template <int = 0>
  const_iterator end() const noexcept {
    return elements_.cend();
  }
  template <int = 0>
  const_iterator cbegin() const noexcept {
    return elements_.cbegin();
  }
  template <int = 0>
  const_iterator cend() const noexcept {
    return elements_.cend();
  }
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
