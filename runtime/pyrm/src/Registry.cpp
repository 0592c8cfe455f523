// The process-wide type registry.
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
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
// Lookups read an immutable snapshot published through an atomic pointer.
// A miss asks the loader how many libraries it has loaded so far; when that
// count is the one the snapshot was completed at, nothing new can be found
// and the miss returns null. Otherwise the registry scans the loaded
// libraries for modules it does not hold yet and publishes a new snapshot.
//
// The scan calls into the loader (dl_iterate_phdr, dlopen, dlsym, dlclose),
// which takes the loader's own lock; a library's load-time code runs under
// that lock and may look types up. So the scan runs without the registry's
// lock, which is taken only to merge what was found into the snapshot
// current by then: racing scans lose nothing, and a module is published
// once. Snapshots are kept for the life of the process, so readers never
// race a free.
//
// A library whose module a scan has seen is marked not to be unloaded
// (RTLD_NODELETE): its descriptors are referenced by the snapshots and by
// the classes' cache cells, which nothing could clear.

namespace {

struct Snapshot {
  std::unordered_map<std::string_view, Type*> byName;
  std::unordered_map<std::string_view, Type*> byNativeName;
  // The modules whose types this snapshot holds: a module counts as seen
  // only once a snapshot holding it has been published.
  std::unordered_set<const TypeModule*> modules;
  // The loader's load count (LoadCount()) at which this snapshot held the
  // module of every loaded library; raised, under gMutex, when a later scan
  // finds nothing new. 0: not known to be complete.
  mutable std::atomic<unsigned long long> loads{0};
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

// A copy of `from` that will replace it.
std::unique_ptr<Snapshot> NextAfter(const Snapshot& from) {
  auto next = std::make_unique<Snapshot>();
  next->byName = from.byName;
  next->byNativeName = from.byNativeName;
  next->modules = from.modules;
  next->loads.store(from.loads.load(std::memory_order_relaxed), std::memory_order_relaxed);
  next->previous = &from;
  return next;
}

int ReadLoadCount(dl_phdr_info* info, std::size_t size, void* context) {
  if (size >= offsetof(dl_phdr_info, dlpi_adds) + sizeof info->dlpi_adds) {
    *static_cast<unsigned long long*>(context) = info->dlpi_adds;
  }
  return 1;  // every object reports the same count: the first one is enough
}

// How many objects the loader has loaded into the process so far; it grows
// with every load and never shrinks, so an unchanged count means that no
// library was loaded since. Unloads are not counted: an unloaded library
// brings no new module, and one whose module was seen is never unloaded.
// 0 when the loader does not say. Takes the loader's lock briefly.
unsigned long long LoadCount() {
  unsigned long long count = 0;
  dl_iterate_phdr(ReadLoadCount, &count);
  return count;
}

// True when a library may have been loaded since `snapshot` was complete.
bool MayBeStale(const Snapshot& snapshot) {
  const unsigned long long loads = LoadCount();
  return loads == 0 || snapshot.loads.load(std::memory_order_acquire) < loads;
}

// The length of an object's name as dl_iterate_phdr reports it. The
// loader's lock orders this read after the loader wrote the name, but the
// thread sanitizer cannot see that lock; it clears the names it passes to
// the callback of earlier writes, all but their terminating byte. So the
// terminating byte is looked for here, without instrumentation; the name's
// characters are then copied as usual.
__attribute__((no_sanitize("thread"))) std::size_t LoaderNameLength(const char* name) {
  const volatile char* text = name;  // volatile: not turned into a call to strlen
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

struct ObjectNames {
  std::vector<std::string> names;
  bool failed = false;
};

// Exceptions are not thrown through the loader's frames: a failure stops the
// iteration and is thrown once dl_iterate_phdr has returned.
int CollectObjectNames(dl_phdr_info* info, std::size_t, void* context) {
  auto& objects = *static_cast<ObjectNames*>(context);
  const char* name = info->dlpi_name != nullptr ? info->dlpi_name : "";
  try {
    objects.names.emplace_back(name, LoaderNameLength(name));
  } catch (const std::bad_alloc&) {
    objects.failed = true;
    return 1;
  }
  return 0;
}

struct CloseHandle {
  void operator()(void* handle) const { dlclose(handle); }
};
using Handle = std::unique_ptr<void, CloseHandle>;

// The module that the library of `handle` offers itself, or null. dlsym
// also searches the library's dependencies; their modules are taken when
// the scan reaches them, while their own handle keeps them loaded.
const TypeModule* OwnModule(void* handle) {
  using ModuleFn = const TypeModule* (*)();
  auto fn = reinterpret_cast<ModuleFn>(dlsym(handle, PYRM_TYPE_MODULE_SYMBOL));
  if (fn == nullptr) return nullptr;
  link_map* self = nullptr;
  link_map* definer = nullptr;
  Dl_info info;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &self) != 0 ||
      dladdr1(reinterpret_cast<void*>(fn), &info, reinterpret_cast<void**>(&definer),
              RTLD_DL_LINKMAP) == 0 ||
      definer != self) {
    return nullptr;
  }
  return fn();
}

// Modules of every loaded library that offers one and that `seen` does not
// hold yet; each such library is kept loaded from now on. Called without
// gMutex. Changes nothing else, so an exception leaves the registry as it
// was.
std::vector<const TypeModule*> DiscoverModules(const Snapshot* seen) {
  ObjectNames objects;
  dl_iterate_phdr(CollectObjectNames, &objects);
  if (objects.failed) throw std::bad_alloc();
  std::vector<const TypeModule*> found;
  found.reserve(objects.names.size());
  for (const std::string& name : objects.names) {
    const char* file = name.empty() ? nullptr : name.c_str();  // empty: the program
    Handle handle(dlopen(file, RTLD_LAZY | RTLD_NOLOAD));
    if (handle == nullptr) continue;  // unloaded since, or not a library
    const TypeModule* module = OwnModule(handle.get());
    if (module == nullptr || (seen != nullptr && seen->modules.count(module) != 0) ||
        std::find(found.begin(), found.end(), module) != found.end()) {
      continue;
    }
    // Pinned before anyone can see its types; the program itself is never
    // unloaded.
    if (file != nullptr) {
      if (void* pin = dlopen(file, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(pin);
    }
    found.push_back(module);  // no allocation: reserved
  }
  return found;
}

// Merges `found` (and the runtime's own module) into the current snapshot,
// complete as of load count `loads`. Called with gMutex held; calls nothing
// of the loader. The next snapshot is built aside and published with one
// store, so an exception (std::bad_alloc) changes nothing and the next
// lookup scans again.
void PublishLocked(const std::vector<const TypeModule*>& found, unsigned long long loads) {
  const Snapshot* current = gCurrent.load(std::memory_order_acquire);
  const TypeModule* builtin = &internal::BuiltinModule();
  auto isNew = [current](const TypeModule* module) {
    return current == nullptr || current->modules.count(module) == 0;
  };
  if (!isNew(builtin) && std::none_of(found.begin(), found.end(), isNew)) {
    // Another scan published these modules first, or there were none.
    if (current->loads.load(std::memory_order_relaxed) < loads) {
      current->loads.store(loads, std::memory_order_release);
    }
    return;
  }
  auto next = current != nullptr ? NextAfter(*current) : std::make_unique<Snapshot>();
  if (isNew(builtin)) {
    for (std::size_t i = 0; i < builtin->count; ++i) AddType(*next, builtin->types[i]);
    next->modules.insert(builtin);
  }
  for (const TypeModule* module : found) {
    if (!next->modules.insert(module).second) continue;
    for (std::size_t i = 0; i < module->count; ++i) AddType(*next, module->types[i]);
  }
  // `next` holds everything `current` did, so it is complete as of the
  // larger of the two counts.
  if (next->loads.load(std::memory_order_relaxed) < loads) {
    next->loads.store(loads, std::memory_order_relaxed);
  }
  gCurrent.store(next.release(), std::memory_order_release);
}

// Scans the loaded libraries and publishes what is new.
void Refresh() {
  // Read before the scan: a library loaded while it runs makes the count
  // larger than the one recorded, so the next miss scans again.
  const unsigned long long loads = LoadCount();
  const std::vector<const TypeModule*> found =
      DiscoverModules(gCurrent.load(std::memory_order_acquire));
  std::lock_guard<std::mutex> lock(gMutex);
  PublishLocked(found, loads);
}

template <class Key>
Type* Lookup(std::unordered_map<std::string_view, Type*> Snapshot::*map, const Key& key) {
  const Snapshot* snapshot = gCurrent.load(std::memory_order_acquire);
  if (snapshot != nullptr) {
    auto& entries = snapshot->*map;
    auto it = entries.find(key);
    if (it != entries.end()) return it->second;
    if (!MayBeStale(*snapshot)) return nullptr;
  }
  Refresh();
  auto& entries = gCurrent.load(std::memory_order_acquire)->*map;
  auto it = entries.find(key);
  return it != entries.end() ? it->second : nullptr;
}

}  // namespace

Type* TypeRegistry::Find(const std::type_info& info) {
  return Lookup(&Snapshot::byNativeName, NativeKey(info));
}

Type* TypeRegistry::Find(const char* name) {
  if (name == nullptr) return nullptr;
  return Lookup(&Snapshot::byName, std::string_view(name));
}

bool TypeRegistry::Register(Type* type) {
  if (type == nullptr) return false;
  if (gCurrent.load(std::memory_order_acquire) == nullptr) Refresh();
  std::lock_guard<std::mutex> lock(gMutex);
  const Snapshot* current = gCurrent.load(std::memory_order_acquire);
  if (current->byName.count(type->GetName()) != 0 ||
      (type->GetTypeInfo() != nullptr &&
       current->byNativeName.count(NativeKey(*type->GetTypeInfo())) != 0)) {
    return false;
  }
  auto next = NextAfter(*current);
  AddType(*next, type);
  gCurrent.store(next.release(), std::memory_order_release);
  return true;
}

namespace {

const Snapshot& FreshSnapshot() {
  const Snapshot* snapshot = gCurrent.load(std::memory_order_acquire);
  if (snapshot == nullptr || MayBeStale(*snapshot)) {
    Refresh();
    snapshot = gCurrent.load(std::memory_order_acquire);
  }
  return *snapshot;
}

}  // namespace

void TypeRegistry::ForEach(void (*visit)(Type* type, void* context), void* context) {
  for (const auto& entry : FreshSnapshot().byName) visit(entry.second, context);
}

std::size_t TypeRegistry::Count() { return FreshSnapshot().byName.size(); }

}  // namespace Pyrm
