#include "pyrm/Type.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Internal.h"
#include "pyrm/Array.h"
#include "pyrm/MoRef.h"
#include "strob/Exception.h"

namespace Pyrm {

// ---------------------------------------------------------------------------
// Field kinds

bool IsReferenceKind(FieldKind kind) noexcept {
  return kind == FieldKind::Data || kind == FieldKind::MoRef || kind == FieldKind::AnyRef;
}

bool IsArrayKind(FieldKind kind) noexcept {
  return kind == FieldKind::DataArray || kind == FieldKind::MoRefArray ||
         kind == FieldKind::AnyArray || kind == FieldKind::PrimitiveArray;
}

bool IsOptionalKind(FieldKind kind) noexcept {
  return kind >= FieldKind::OptionalBool && kind <= FieldKind::OptionalMethodName;
}

const char* FieldKindName(FieldKind kind) noexcept {
  static const char* const kNames[] = {"bool",
                                       "byte",
                                       "short",
                                       "int",
                                       "long",
                                       "float",
                                       "double",
                                       "enum",
                                       "string",
                                       "dateTime",
                                       "binary",
                                       "TypeName",
                                       "PropertyPath",
                                       "MethodName",
                                       "Uri",
                                       "optional bool",
                                       "optional short",
                                       "optional int",
                                       "optional long",
                                       "optional float",
                                       "optional enum",
                                       "optional string",
                                       "optional dateTime",
                                       "optional binary",
                                       "optional TypeName",
                                       "optional PropertyPath",
                                       "optional MethodName",
                                       "data",
                                       "moRef",
                                       "any",
                                       "data[]",
                                       "moRef[]",
                                       "any[]",
                                       "primitive[]"};
  return kNames[static_cast<unsigned>(kind)];
}

// ---------------------------------------------------------------------------
// Descriptors

const char* Type::GetName() const { return name_; }
Type* Type::GetArrayType() const { return arrayType_; }

bool DataObjectType::IsSubtypeOf(const Type* other) const noexcept {
  for (const DataObjectType* t = this; t != nullptr; t = t->base_) {
    if (t == other) return true;
  }
  return false;
}

std::size_t DataObjectType::GetAllFieldCount() const noexcept {
  std::size_t count = 0;
  for (const DataObjectType* t = this; t != nullptr; t = t->base_) count += t->fieldCount_;
  return count;
}

const FieldInfo& DataObjectType::GetAllField(std::size_t index) const noexcept {
  const std::size_t inherited = base_ != nullptr ? base_->GetAllFieldCount() : 0;
  return index < inherited ? base_->GetAllField(index) : fields_[index - inherited];
}

const FieldInfo* DataObjectType::FindField(const char* name) const noexcept {
  for (const DataObjectType* t = this; t != nullptr; t = t->base_) {
    for (std::size_t i = 0; i < t->fieldCount_; ++i) {
      if (std::strcmp(t->fields_[i].name, name) == 0) return &t->fields_[i];
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Generic field access

std::int32_t FieldInfo::GetEnum(const DataObject* object) const noexcept {
  std::int32_t value = 0;
  const char* p = static_cast<const char*>(Address(object));
  // Strob::Optional<E> holds its flag first and the value at the next
  // 4-byte boundary.
  std::memcpy(&value, kind == FieldKind::OptionalEnum ? p + 4 : p, sizeof value);
  return value;
}

void FieldInfo::SetEnum(DataObject* object, std::int32_t value) const noexcept {
  char* p = static_cast<char*>(Address(object));
  std::memcpy(kind == FieldKind::OptionalEnum ? p + 4 : p, &value, sizeof value);
}

bool FieldInfo::IsOptionalEnumSet(const DataObject* object) const noexcept {
  bool set = false;
  std::memcpy(&set, Address(object), sizeof set);
  return set;
}

void FieldInfo::SetOptionalEnum(DataObject* object, bool set, std::int32_t value) const noexcept {
  char* p = static_cast<char*>(Address(object));
  std::memcpy(p, &set, sizeof set);
  if (!set) value = 0;
  std::memcpy(p + 4, &value, sizeof value);
}

Any* FieldInfo::GetReference(const DataObject* object) const noexcept {
  return *static_cast<Any* const*>(Address(object));
}

bool FieldInfo::Accepts(const Any* value) const {
  if (value == nullptr) return true;
  switch (kind) {
    case FieldKind::AnyRef:
      return true;
    case FieldKind::MoRef:
      return typeid(*value) == typeid(MoRef);
    case FieldKind::Data: {
      const auto* data = dynamic_cast<const DataObject*>(value);
      if (data == nullptr || type == nullptr) return false;
      const DataObjectType* actual = data->_GetDataType();
      return actual != nullptr && actual->IsSubtypeOf(type);
    }
    case FieldKind::DataArray:
    case FieldKind::MoRefArray:
    case FieldKind::AnyArray:
    case FieldKind::PrimitiveArray:
      return value->_GetType() == type;
    default:
      return false;
  }
}

void FieldInfo::SetReference(DataObject* object, Any* value) const {
  if (!Accepts(value)) {
    Strob::ThrowTypeMismatchException(
        type != nullptr && type->GetTypeInfo() != nullptr ? *type->GetTypeInfo() : typeid(Any),
        typeid(*value));
  }
  Any** slot = static_cast<Any**>(Address(object));
  if (value != nullptr) value->IncRef();
  Any* old = *slot;
  *slot = value;
  if (old != nullptr) old->DecRef();
}

Any* FieldInfo::GetArray(const DataObject* object) const noexcept {
  return __atomic_load_n(static_cast<Any* const*>(Address(object)), __ATOMIC_ACQUIRE);
}

Any* FieldInfo::GetOrCreateArray(DataObject* object) const {
  Any** slot = static_cast<Any**>(Address(object));
  Any* current = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (current != nullptr) return current;
  auto* arrayType = static_cast<ArrayType*>(type);
  Any* fresh = arrayType->CreateInstance();
  if (fresh == nullptr) return nullptr;
  fresh->IncRef();
  Any* expected = nullptr;
  const bool installed = __atomic_compare_exchange_n(slot, &expected, fresh, false,
                                                     __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  Strob::FenceIfRequested();
  if (!installed) fresh->DecRef();
  return __atomic_load_n(slot, __ATOMIC_ACQUIRE);
}

void FieldInfo::SetArray(DataObject* object, Any* value) const {
  if (!Accepts(value)) {
    Strob::ThrowTypeMismatchException(typeid(Collection), typeid(*value));
  }
  if (value != nullptr) value->IncRef();
  Any* old = __atomic_exchange_n(static_cast<Any**>(Address(object)), value, __ATOMIC_SEQ_CST);
  Strob::FenceIfRequested();
  if (old != nullptr) old->DecRef();
}

// ---------------------------------------------------------------------------
// Registry
//
// Lookups read an immutable snapshot published through an atomic pointer;
// a miss takes the lock, looks for modules of libraries loaded since the
// last scan, and publishes a new snapshot if anything was added. Snapshots
// are kept for the life of the process, so readers never race a free.

namespace {

struct Snapshot {
  std::unordered_map<std::string_view, Type*> byName;
  std::unordered_map<std::string_view, Type*> byNativeName;
  // The modules whose types this snapshot holds: a module counts as seen
  // only once a snapshot holding it has been published.
  std::unordered_set<const TypeModule*> modules;
  const Snapshot* previous = nullptr;
};

std::mutex gMutex;
std::atomic<const Snapshot*> gCurrent{nullptr};

std::string_view NativeKey(const std::type_info& info) {
  const char* name = info.name();
  return std::string_view(name[0] == '*' ? name + 1 : name);
}

bool AddType(Snapshot& snapshot, Type* type) {
  bool added = snapshot.byName.emplace(type->GetName(), type).second;
  if (type->GetTypeInfo() != nullptr) {
    added = snapshot.byNativeName.emplace(NativeKey(*type->GetTypeInfo()), type).second || added;
  }
  return added;
}

int CollectObjectNames(dl_phdr_info* info, std::size_t, void* context) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(
      info->dlpi_name != nullptr ? info->dlpi_name : "");
  return 0;
}

// Modules of every loaded library that exports one and that `current` does
// not hold yet. Changes nothing, so an exception leaves the registry as it was.
std::vector<const TypeModule*> DiscoverModules(const Snapshot* current) {
  using ModuleFn = const TypeModule* (*)();
  std::vector<std::string> names;
  dl_iterate_phdr(CollectObjectNames, &names);
  std::vector<const TypeModule*> found;
  for (const std::string& name : names) {
    void* handle = dlopen(name.empty() ? nullptr : name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) continue;
    const TypeModule* module = nullptr;
    if (auto fn = reinterpret_cast<ModuleFn>(dlsym(handle, PYRM_TYPE_MODULE_SYMBOL))) module = fn();
    dlclose(handle);
    if (module != nullptr && (current == nullptr || current->modules.count(module) == 0) &&
        std::find(found.begin(), found.end(), module) == found.end()) {
      found.push_back(module);
    }
  }
  return found;
}

// Publishes a snapshot with whatever modules are new. Called with gMutex
// held. The next snapshot is built aside and published with one store, so
// an exception (std::bad_alloc) changes nothing and the next call retries.
void RefreshLocked() {
  const Snapshot* current = gCurrent.load(std::memory_order_acquire);
  std::vector<const TypeModule*> modules = DiscoverModules(current);
  const TypeModule* builtin = &internal::BuiltinModule();
  if (current == nullptr || current->modules.count(builtin) == 0) {
    modules.insert(modules.begin(), builtin);
  }
  if (modules.empty()) return;
  auto next = current != nullptr ? std::make_unique<Snapshot>(*current)
                                 : std::make_unique<Snapshot>();
  next->previous = current;
  for (const TypeModule* module : modules) {
    for (std::size_t i = 0; i < module->count; ++i) AddType(*next, module->types[i]);
    next->modules.insert(module);
  }
  gCurrent.store(next.release(), std::memory_order_release);
}

const Snapshot* Current() {
  const Snapshot* snapshot = gCurrent.load(std::memory_order_acquire);
  if (snapshot == nullptr) {
    std::lock_guard<std::mutex> lock(gMutex);
    RefreshLocked();
    snapshot = gCurrent.load(std::memory_order_acquire);
  }
  return snapshot;
}

template <class Map, class Key>
Type* Lookup(const Map& map, const Key& key) {
  auto it = map.find(key);
  return it != map.end() ? it->second : nullptr;
}

}  // namespace

Type* TypeRegistry::Find(const std::type_info& info) {
  const std::string_view key = NativeKey(info);
  if (Type* type = Lookup(Current()->byNativeName, key)) return type;
  std::lock_guard<std::mutex> lock(gMutex);
  RefreshLocked();
  return Lookup(gCurrent.load(std::memory_order_acquire)->byNativeName, key);
}

Type* TypeRegistry::Find(const char* name) {
  if (name == nullptr) return nullptr;
  const std::string_view key(name);
  if (Type* type = Lookup(Current()->byName, key)) return type;
  std::lock_guard<std::mutex> lock(gMutex);
  RefreshLocked();
  return Lookup(gCurrent.load(std::memory_order_acquire)->byName, key);
}

bool TypeRegistry::Register(Type* type) {
  if (type == nullptr) return false;
  Current();
  std::lock_guard<std::mutex> lock(gMutex);
  const Snapshot* current = gCurrent.load(std::memory_order_acquire);
  if (current->byName.count(type->GetName()) != 0 ||
      (type->GetTypeInfo() != nullptr &&
       current->byNativeName.count(NativeKey(*type->GetTypeInfo())) != 0)) {
    return false;
  }
  auto next = std::make_unique<Snapshot>(*current);
  next->previous = current;
  AddType(*next, type);
  gCurrent.store(next.release(), std::memory_order_release);
  return true;
}

void TypeRegistry::ForEach(void (*visit)(Type* type, void* context), void* context) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    RefreshLocked();
  }
  for (const auto& entry : Current()->byName) visit(entry.second, context);
}

}  // namespace Pyrm
