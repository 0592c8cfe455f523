/*
 * Reference-counted element storage for the object model's arrays: DataArrayBase holds raw Any
 * pointers, and each non-null one carries one reference the array owns, taken on insertion and
 * released on removal, replacement, Clear and destruction. Copying clones every element deeply,
 * while the typed append and store reject an item whose type the array does not hold. Size,
 * equality and diff walk the items through the internal helpers. The end of the file instantiates
 * the array templates for the runtime's own element types and for every row of the plain array
 * table.
 */
#include "pyrm/Array.h"

#include <stdexcept>
#include <string>

#include "Internal.h"
#include "pyrm/ArrayImpl.h"
#include "pyrm/Compare.h"
#include "pyrm/Fault.h"
#include "pyrm/Messages.h"
#include "pyrm/MoRef.h"
#include "pyrm/PlainTypes.def"
#include "pyrm/PropertyDiffSet.h"
#include "strob/Stack.h"

namespace Pyrm {

namespace internal {

// Every bounds check here goes through this, so the message always names both numbers, e.g. "index
// 5 is out of range for an array of length 3".
void ThrowIndexOutOfRange(std::size_t index, std::size_t length) {
  throw std::out_of_range("index " + std::to_string(index) +
                          " is out of range for an array of length " + std::to_string(length));
}

}  // namespace internal

Collection::~Collection() = default;

DataArrayBase::DataArrayBase(const DataArrayBase& other) : Collection(other) {
  Strob::CheckStack();
  items_.reserve(other.items_.size());
  // Null elements stay null; if a clone throws, Clear releases the copies already taken before the
  // exception goes on.
  try {
    for (Any* item : other.items_) {
      Any* copy = item != nullptr ? item->_Clone() : nullptr;
      if (copy != nullptr) copy->IncRef();
      items_.push_back(copy);  // capacity is reserved: cannot throw
    }
  } catch (...) {
    Clear();
    throw;
  }
}

DataArrayBase::~DataArrayBase() { Clear(); }

void DataArrayBase::Clear() noexcept {
  for (Any* item : items_) {
    if (item != nullptr) item->DecRef();
  }
  items_.clear();
}

void DataArrayBase::RemoveAt(std::size_t index) {
  if (index >= items_.size()) internal::ThrowIndexOutOfRange(index, items_.size());
  Any* item = items_[index];
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  if (item != nullptr) item->DecRef();
}

void DataArrayBase::AppendItem(Any* item) {
  // The reference is taken before push_back so that a throwing push_back can give it back, leaving
  // the item's count as it was.
  if (item != nullptr) item->IncRef();
  try {
    items_.push_back(item);
  } catch (...) {
    if (item != nullptr) item->DecRef();
    throw;
  }
}

// Returns false and appends nothing for a non-null item of the wrong type; null is always
// accepted.
bool DataArrayBase::AppendAny(Any* item) {
  if (item != nullptr && !HasItemType(item)) {
    item->IncRef();  // the reference this call took, released: a count-0 item goes
    item->DecRef();
    return false;
  }
  AppendItem(item);
  return true;
}

void DataArrayBase::SetItem(std::size_t index, Any* item) {
  // The new item's reference is taken before the old one is released, so storing the item already
  // at that index never drops its count to zero in between.
  if (item != nullptr) item->IncRef();
  if (index >= items_.size()) {
    const std::size_t length = items_.size();
    if (item != nullptr) item->DecRef();
    internal::ThrowIndexOutOfRange(index, length);
  }
  Any* old = items_[index];
  items_[index] = item;
  if (old != nullptr) old->DecRef();
}

bool DataArrayBase::SetAnyAt(std::size_t index, Any* item) {
  if (item != nullptr && !HasItemType(item)) {
    item->IncRef();  // the reference this call took, released: a count-0 item goes
    item->DecRef();
    // A rejected item with a bad index still throws out_of_range, just as SetItem would.
    if (index >= items_.size()) internal::ThrowIndexOutOfRange(index, items_.size());
    return false;
  }
  SetItem(index, item);
  return true;
}

std::size_t DataArrayBase::GetCollectionLength() const { return items_.size(); }

unsigned long DataArrayBase::_GetSize(SizeFn fn) const {
  Strob::CheckStack();
  // The pointer buffer is counted by capacity, not size, and then each held item adds its own
  // size.
  unsigned long size = fn(sizeof(DataArrayBase)) + fn(items_.capacity() * sizeof(Any*));
  for (Any* item : items_) {
    if (item != nullptr) size += item->_GetSize(fn);
  }
  return size;
}

bool DataArrayBase::_IsEqual(Any* other, bool flag) const {
  Strob::CheckStack();
  // Equal only for the same array class and length, then item by item through EqualHeld with no
  // flags.
  if (other == nullptr || typeid(*other) != typeid(*this)) return false;
  const auto* o = static_cast<const DataArrayBase*>(other);
  if (o->items_.size() != items_.size()) return false;
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (!internal::EqualHeld(items_[i], o->items_[i], 0, flag)) return false;
  }
  return true;
}

void DataArrayBase::_DiffProperties(Any* other, const std::string& path,
                                    PropertyDiffSet& diffs) const {
  // A different class or length marks the whole path; otherwise each index is diffed as its own
  // step below the path.
  if (other == nullptr || typeid(*other) != typeid(*this)) {
    diffs.Add(path);
    return;
  }
  const auto* o = static_cast<const DataArrayBase*>(other);
  if (o->items_.size() != items_.size()) {
    diffs.Add(path);
    return;
  }
  for (std::size_t i = 0; i < items_.size(); ++i) {
    internal::DiffStep(items_[i], o->items_[i], path, i, 0, diffs);
  }
}

template class DataArray<MoRef>;
template class DataArray<Any>;
template class DataArray<KeyAnyValue>;
template class DataArray<LocalizableMessage>;
template class DataArray<DynamicProperty>;
template class DataArray<MethodFault>;
#define PYRM_PLAIN_ARRAY(Name, Spelling, Native) template class Array<Native>;
PYRM_PLAIN_ARRAY_TYPES(PYRM_PLAIN_ARRAY)
#undef PYRM_PLAIN_ARRAY

}  // namespace Pyrm
