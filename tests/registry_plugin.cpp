// A library with a descriptor module of its own, which registry_test loads
// and unloads at run time. PLUGIN_NAME names it: its one descriptor is
// "registry_test.<PLUGIN_NAME>.Widget". With PLUGIN_LOOKUP_AT_LOAD its
// load-time code looks that descriptor up through the registry, as the
// loader runs it: with the loader's lock held.
#include <atomic>
#include <new>

#include "pyrm/Type.h"

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constinit Pyrm::PrimitiveType kWidget("registry_test." PLUGIN_NAME ".Widget", nullptr, nullptr);
Pyrm::Type* const kTypes[] = {&kWidget};
const Pyrm::TypeModule kModule{"registry_test." PLUGIN_NAME, kTypes, 1};

std::atomic<int> gModuleCalls{0};
std::atomic<Pyrm::Type*> gFoundAtLoad{nullptr};

#ifdef PLUGIN_LOOKUP_AT_LOAD
__attribute__((constructor)) void LookUpAtLoad() {
  try {
    gFoundAtLoad.store(Pyrm::TypeRegistry::Find(kWidget.GetName()));
  } catch (const std::bad_alloc&) {
    // Left null: the test reports it.
  }
}
#endif

}  // namespace

PLUGIN_EXPORT const Pyrm::TypeModule* PyrmTypeModule() {
  gModuleCalls.fetch_add(1, std::memory_order_relaxed);
  return &kModule;
}

// How many times the registry has asked for the module: once per scan of
// the loaded libraries.
PLUGIN_EXPORT int RegistryPluginModuleCalls() {
  return gModuleCalls.load(std::memory_order_relaxed);
}

// The library's descriptor.
PLUGIN_EXPORT Pyrm::Type* RegistryPluginType() { return &kWidget; }

// What the load-time lookup found (null without PLUGIN_LOOKUP_AT_LOAD).
PLUGIN_EXPORT Pyrm::Type* RegistryPluginFoundAtLoad() { return gFoundAtLoad.load(); }
