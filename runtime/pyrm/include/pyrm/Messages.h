// Runtime data types that generated classes hold: localizable messages,
// key-value pairs and dynamic properties.
#pragma once

#include <string>

#include "pyrm/Any.h"
#include "pyrm/Export.h"
#include "strob/Optional.h"

namespace Pyrm {

template <class T>
class DataArray;
class KeyAnyValue;

// A message identified by a catalogue key, with arguments and an optional
// default text.
class PYRM_API LocalizableMessage : public DynamicData {
 public:
  LocalizableMessage() = default;
  LocalizableMessage(const std::string& key, DataArray<KeyAnyValue>* arg,
                     const Strob::Optional<std::string>& message);
  LocalizableMessage(const LocalizableMessage& other);
  ~LocalizableMessage() override;

  void SetArg(DataArray<KeyAnyValue>* value);
  DataArray<KeyAnyValue>* GetArg() const;

  Type* _GetType() const override;
  unsigned long _GetSize(SizeFn fn) const override;
  Any* _Clone() const override;
  bool _IsEqual(Any* other, bool flag) const override;
  void _DiffProperties(Any* other, const std::string& prefix,
                       PropertyDiffSet& diffs) const override;
  DataObjectType* _GetDataType() const override;

  std::string key;
  mutable DataArray<KeyAnyValue>* arg = nullptr;
  Strob::Optional<std::string> message;
};

// A named value of any type.
class PYRM_API KeyAnyValue : public DynamicData {
 public:
  KeyAnyValue() = default;
  KeyAnyValue(const std::string& key, Any* value);
  KeyAnyValue(const KeyAnyValue& other);
  ~KeyAnyValue() override;

  void SetValue(Any* value);

  Type* _GetType() const override;
  unsigned long _GetSize(SizeFn fn) const override;
  Any* _Clone() const override;
  bool _IsEqual(Any* other, bool flag) const override;
  void _DiffProperties(Any* other, const std::string& prefix,
                       PropertyDiffSet& diffs) const override;
  DataObjectType* _GetDataType() const override;

  std::string key;
  Any* value = nullptr;
};

// A property that a data object carries beyond its declared fields.
class PYRM_API DynamicProperty : public DynamicData {
 public:
  DynamicProperty() = default;
  DynamicProperty(const std::string& name, Any* val);
  DynamicProperty(const DynamicProperty& other);
  ~DynamicProperty() override;

  void SetVal(Any* value);

  Type* _GetType() const override;
  unsigned long _GetSize(SizeFn fn) const override;
  Any* _Clone() const override;
  bool _IsEqual(Any* other, bool flag) const override;
  void _DiffProperties(Any* other, const std::string& prefix,
                       PropertyDiffSet& diffs) const override;
  DataObjectType* _GetDataType() const override;

  std::string name;
  Any* val = nullptr;
};

}  // namespace Pyrm
