/*
 * Gives three data classes their generic operations: cloning, size, equality, difference walks and
 * descriptor lookup. The classes are a message with a key, an optional argument array and optional
 * text, and two holders of a string plus one held value. Each operation first delegates to
 * DynamicData and then handles the class's own members. Held values are shared by reference count
 * through Share, and the argument array is kept through ArrayMember. Copies clone held values
 * instead of sharing them, and the holders' recursive operations call Strob::CheckStack before
 * descending.
 */
#include "pyrm/Messages.h"

#include "Internal.h"
#include "pyrm/Array.h"
#include "pyrm/ArrayMember.h"
#include "pyrm/Compare.h"
#include "pyrm/PropertyDiffSet.h"
#include "strob/Stack.h"

namespace Pyrm {

namespace {

bool OptionalStringsMatch(const Strob::Optional<std::string>& a,
                          const Strob::Optional<std::string>& b, bool flag) {
  // An unset b matches an unset a, or anything when flag is true; a set b needs an equal, set a.
  // For example, a set to "x" with b unset and flag false gives false.
  if (!b.IsSet()) return flag || !a.IsSet();
  return a.IsSet() && *a.Get() == *b.Get();
}

unsigned long OptionalStringSize(const Strob::Optional<std::string>& value, SizeFn fn) {
  // Counts the string object plus its capacity, not its length.
  return value.IsSet() ? fn(sizeof(std::string)) + fn(value.Get()->capacity()) : 0;
}

template <class T>
void Share(T*& slot, T* value) {
  // The new value gains its reference before the old one loses its own, so sharing the value
  // already held never drops it to 0.
  if (value != nullptr) value->IncRef();
  T* old = slot;
  slot = value;
  if (old != nullptr) old->DecRef();
}

template <class T>
T* CloneOf(T* source) {
  // Null stays null; anything else becomes a new object from _Clone.
  return source != nullptr ? static_cast<T*>(source->_Clone()) : nullptr;
}

}  // namespace

// LocalizableMessage ---------------------------------------------------------

LocalizableMessage::LocalizableMessage(const std::string& key_, DataArray<KeyAnyValue>* arg_,
                                       const Strob::Optional<std::string>& message_)
    : key(key_), message(message_) {
  ArrayMember::Install(arg, arg_);
}

LocalizableMessage::LocalizableMessage(const LocalizableMessage& other)
    : DynamicData(other), key(other.key), message(other.message) {
  // The copy gets its own clone of the argument array, not a shared one.
  ArrayMember::Install(arg, CloneOf(ArrayMember::Load(other.arg)));
}

LocalizableMessage::~LocalizableMessage() { ArrayMember::Release(arg); }

void LocalizableMessage::SetArg(DataArray<KeyAnyValue>* value) { ArrayMember::Install(arg, value); }

DataArray<KeyAnyValue>* LocalizableMessage::GetArg() const {
  // The array is created on first access, so even this const getter may allocate.
  return ArrayMember::GetOrCreate(arg, [] { return new DataArray<KeyAnyValue>(); });
}

Type* LocalizableMessage::_GetType() const { return GetType<LocalizableMessage>(); }

unsigned long LocalizableMessage::_GetSize(SizeFn fn) const {
  // The class's own size plus the base's size, minus the base's object bytes that
  // sizeof(LocalizableMessage) already includes.
  unsigned long size =
      fn(sizeof(LocalizableMessage)) + DynamicData::_GetSize(fn) - fn(sizeof(DynamicData));
  size += fn(key.capacity());
  if (DataArray<KeyAnyValue>* args = ArrayMember::Load(arg)) size += args->_GetSize(fn);
  return size + OptionalStringSize(message, fn);
}

Any* LocalizableMessage::_Clone() const { return new LocalizableMessage(*this); }

bool LocalizableMessage::_IsEqual(Any* other, bool flag) const {
  if (!DynamicData::_IsEqual(other, flag)) return false;
  // The cast is reached only after the base comparison has passed.
  const auto* o = static_cast<const LocalizableMessage*>(other);
  // The optional-array flags let a missing argument array compare like an empty one.
  return key == o->key &&
         AreEqualAnysInt(ArrayMember::Load(arg), ArrayMember::Load(o->arg),
                         internal::kOptionalArray, flag) &&
         OptionalStringsMatch(message, o->message, flag);
}

void LocalizableMessage::_DiffProperties(Any* other, const std::string& prefix,
                                         PropertyDiffSet& diffs) const {
  DynamicData::_DiffProperties(other, prefix, diffs);
  // For a peer of another class, only the base's differences are recorded.
  const LocalizableMessage* o = SameClassPeer(this, other);
  if (o == nullptr) return;
  if (key != o->key) diffs.AddField(prefix, ".key");
  DataArray<KeyAnyValue>* args = ArrayMember::Load(arg);
  DataArray<KeyAnyValue>* otherArgs = ArrayMember::Load(o->arg);
  DiffField(args, otherArgs, prefix, ".arg", internal::kOptionalArray, diffs);
  // A difference in the text, or in whether it is set at all, is recorded under ".message".
  if (!OptionalStringsMatch(message, o->message, false) || message.IsSet() != o->message.IsSet()) {
    diffs.AddField(prefix, ".message");
  }
}

DataObjectType* LocalizableMessage::_GetDataType() const {
  // The descriptor is looked up once and then read from its cache cell.
  return internal::CachedDataType<LocalizableMessage>();
}

// KeyAnyValue ----------------------------------------------------------------

KeyAnyValue::KeyAnyValue(const std::string& key_, Any* value_) : key(key_) { Share(value, value_); }

KeyAnyValue::KeyAnyValue(const KeyAnyValue& other) : DynamicData(other), key(other.key) {
  Strob::CheckStack();
  // The clone of the other's value gains its reference through Share.
  Share(value, CloneOf(other.value));
}

// Sharing null releases the held value.
KeyAnyValue::~KeyAnyValue() { Share(value, static_cast<Any*>(nullptr)); }

void KeyAnyValue::SetValue(Any* v) { Share(value, v); }

Type* KeyAnyValue::_GetType() const { return GetType<KeyAnyValue>(); }

unsigned long KeyAnyValue::_GetSize(SizeFn fn) const {
  // The held value may itself hold nested objects, so the stack is checked before recursing.
  Strob::CheckStack();
  unsigned long size =
      fn(sizeof(KeyAnyValue)) + DynamicData::_GetSize(fn) - fn(sizeof(DynamicData));
  size += fn(key.capacity());
  if (value != nullptr) size += value->_GetSize(fn);
  return size;
}

Any* KeyAnyValue::_Clone() const { return new KeyAnyValue(*this); }

bool KeyAnyValue::_IsEqual(Any* other, bool flag) const {
  Strob::CheckStack();
  if (!DynamicData::_IsEqual(other, flag)) return false;
  const auto* o = static_cast<const KeyAnyValue*>(other);
  // The held value is compared with no field flags.
  return key == o->key && AreEqualAnysInt(value, o->value, 0, flag);
}

void KeyAnyValue::_DiffProperties(Any* other, const std::string& prefix,
                                  PropertyDiffSet& diffs) const {
  DynamicData::_DiffProperties(other, prefix, diffs);
  const KeyAnyValue* o = SameClassPeer(this, other);
  if (o == nullptr) return;
  if (key != o->key) diffs.AddField(prefix, ".key");
  // The held value is walked under ".value" below prefix.
  DiffField(value, o->value, prefix, ".value", 0, diffs);
}

DataObjectType* KeyAnyValue::_GetDataType() const {
  return internal::CachedDataType<KeyAnyValue>();
}

// DynamicProperty ------------------------------------------------------------

DynamicProperty::DynamicProperty(const std::string& name_, Any* val_) : name(name_) {
  Share(val, val_);
}

DynamicProperty::DynamicProperty(const DynamicProperty& other)
    : DynamicData(other), name(other.name) {
  Strob::CheckStack();
  // The value is cloned, as in KeyAnyValue, after a stack check, since the clone may recurse.
  Share(val, CloneOf(other.val));
}

DynamicProperty::~DynamicProperty() { Share(val, static_cast<Any*>(nullptr)); }

void DynamicProperty::SetVal(Any* v) { Share(val, v); }

Type* DynamicProperty::_GetType() const { return GetType<DynamicProperty>(); }

unsigned long DynamicProperty::_GetSize(SizeFn fn) const {
  Strob::CheckStack();
  unsigned long size =
      fn(sizeof(DynamicProperty)) + DynamicData::_GetSize(fn) - fn(sizeof(DynamicData));
  size += fn(name.capacity());
  if (val != nullptr) size += val->_GetSize(fn);
  return size;
}

Any* DynamicProperty::_Clone() const { return new DynamicProperty(*this); }

bool DynamicProperty::_IsEqual(Any* other, bool flag) const {
  Strob::CheckStack();
  if (!DynamicData::_IsEqual(other, flag)) return false;
  const auto* o = static_cast<const DynamicProperty*>(other);
  // Same rule as KeyAnyValue: names must be equal and the values compared with no field flags.
  return name == o->name && AreEqualAnysInt(val, o->val, 0, flag);
}

void DynamicProperty::_DiffProperties(Any* other, const std::string& prefix,
                                      PropertyDiffSet& diffs) const {
  DynamicData::_DiffProperties(other, prefix, diffs);
  const DynamicProperty* o = SameClassPeer(this, other);
  if (o == nullptr) return;
  if (name != o->name) diffs.AddField(prefix, ".name");
  // A differing name is recorded, then the value is walked under ".val".
  DiffField(val, o->val, prefix, ".val", 0, diffs);
}

DataObjectType* DynamicProperty::_GetDataType() const {
  return internal::CachedDataType<DynamicProperty>();
}

}  // namespace Pyrm
