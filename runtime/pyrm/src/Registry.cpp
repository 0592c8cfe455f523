// The process-wide type registry.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Internal.h"
#include "pyrm/Type.h"

namespace Pyrm {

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
