// The type registry: the runtime's own descriptors found by name and by
// native type, descriptors registered by name only, instances made and
// their fields reached through a descriptor; and the registry while
// libraries are loaded and unloaded at run time (the small libraries built
// from registry_plugin.cpp, each with one descriptor of its own): a
// library's load-time lookups must not deadlock
// with another thread's misses, a miss must not scan the loaded libraries
// again while none was loaded, and a library whose module the registry has
// seen must stay loaded so that its descriptors stay valid.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pyrm/Builtins.h"
#include "pyrm/Pyrm.h"
#include "pyrm/Type.h"
#include "strob/Strob.h"

namespace {

using Pyrm::Type;
using Pyrm::TypeRegistry;

std::string PluginPath(const char* name) {
  return std::string(REGISTRY_PLUGIN_DIR "/registry_plugin_") + name + ".so";
}

std::string WidgetName(const char* name) {
  return std::string("registry_test.") + name + ".Widget";
}

// One of the test libraries, loaded on construction and closed (once) on
// destruction or by Close().
class Plugin {
 public:
  explicit Plugin(const char* name)
      : name_(name), handle_(dlopen(PluginPath(name).c_str(), RTLD_NOW | RTLD_LOCAL)) {
    EXPECT_NE(handle_, nullptr) << PluginPath(name) << ": " << dlerror();
  }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  ~Plugin() { Close(); }

  bool Loaded() const { return handle_ != nullptr; }
  void Close() {
    if (handle_ != nullptr) {
      EXPECT_EQ(dlclose(handle_), 0) << dlerror();
      handle_ = nullptr;
    }
  }

  template <class Fn>
  Fn Symbol(const char* symbol) const {
    return reinterpret_cast<Fn>(dlsym(handle_, symbol));
  }
  Type* OwnType() const { return Symbol<Type* (*)()>("RegistryPluginType")(); }
  int ModuleCalls() const { return Symbol<int (*)()>("RegistryPluginModuleCalls")(); }
  Type* FoundAtLoad() const { return Symbol<Type* (*)()>("RegistryPluginFoundAtLoad")(); }
  std::string TypeName() const { return WidgetName(name_); }

 private:
  const char* name_;
  void* handle_;
};

// True while the library is loaded; takes no reference.
bool IsLoaded(const char* name) {
  void* handle = dlopen(PluginPath(name).c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle != nullptr) dlclose(handle);
  return handle != nullptr;
}

struct NotDescribed {};

std::size_t CountTypes() {
  std::size_t count = 0;
  TypeRegistry::ForEach([](Type*, void* c) { ++*static_cast<std::size_t*>(c); }, &count);
  return count;
}

TEST(Registry, FindsBuiltinDescriptorsByNameAndNativeType) {
  EXPECT_EQ(TypeRegistry::Find("pyrm.LocalizableMessage"), &Pyrm::Builtin::kLocalizableMessage);
  EXPECT_EQ(Pyrm::GetType<int>(), &Pyrm::Builtin::kInt);
  EXPECT_EQ(Pyrm::GetType<Pyrm::Fault::InvalidArgument>(), &Pyrm::Builtin::kInvalidArgument);
  EXPECT_EQ(TypeRegistry::Find("no.such.Type"), nullptr);
  struct Unregistered {};
  EXPECT_EQ(Pyrm::GetType<Unregistered>(), nullptr);
  const Pyrm::DataObjectType& fault = Pyrm::Builtin::kInvalidArgument;
  EXPECT_TRUE(fault.IsSubtypeOf(&Pyrm::Builtin::kMethodFault));
  EXPECT_EQ(fault.GetAllFieldCount(), 4u);  // msg, faultCause, faultMessage, invalidProperty
  EXPECT_NE(fault.FindField("invalidProperty"), nullptr);
}

// Enumerations whose values travel as strings have a descriptor but no
// native type: they are found by name only, and two of them do not clash.
TEST(Registry, KeepsDescriptorsWithoutANativeTypeByNameOnly) {
  static constexpr const char* kValues[] = {"on", "off"};
  static Pyrm::EnumType first("registry_test.FIRSTMODE", nullptr, nullptr, kValues, 2);
  static Pyrm::EnumType second("registry_test.SECONDMODE", nullptr, nullptr, kValues, 2);
  static Pyrm::EnumType again("registry_test.FIRSTMODE", nullptr, nullptr, kValues, 1);
  ASSERT_TRUE(TypeRegistry::Register(&first));
  EXPECT_TRUE(TypeRegistry::Register(&second));
  EXPECT_FALSE(TypeRegistry::Register(&again));
  EXPECT_EQ(TypeRegistry::Find("registry_test.FIRSTMODE"), &first);
  EXPECT_EQ(TypeRegistry::Find("registry_test.SECONDMODE"), &second);
  EXPECT_EQ(Pyrm::GetType<NotDescribed>(), nullptr);
  struct Seen {
    int first = 0, second = 0, again = 0;
  } seen;
  TypeRegistry::ForEach(
      [](Type* type, void* context) {
        auto& s = *static_cast<Seen*>(context);
        s.first += type == &first;
        s.second += type == &second;
        s.again += type == &again;
      },
      &seen);
  EXPECT_EQ(seen.first, 1);
  EXPECT_EQ(seen.second, 1);
  EXPECT_EQ(seen.again, 0);
}

TEST(Registry, CreatesInstancesAndAccessesFieldsGenerically) {
  const Pyrm::DataObjectType& type = Pyrm::Builtin::kLocalizableMessage;
  Strob::Ref<Pyrm::DataObject> object(type.CreateInstance());
  ASSERT_TRUE(object);
  type.GetField(0).Value<std::string>(object.Get()) = "msg.key";
  const Pyrm::FieldInfo& arg = type.GetField(1);
  Pyrm::Any* array = arg.GetOrCreateArray(object.Get());
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(arg.GetOrCreateArray(object.Get()), array);
  Strob::Ref<Pyrm::MoRef> wrong(new Pyrm::MoRef("Folder", "f"));
  EXPECT_THROW(arg.SetArray(object.Get(), wrong.Get()), Strob::TypeMismatchException);
  auto* message = static_cast<Pyrm::LocalizableMessage*>(object.Get());
  EXPECT_EQ(message->key, "msg.key");
  EXPECT_EQ(message->arg, array);
}

// Runs `scenario` on a thread of its own. A deadlock cannot be reported by
// an assertion, so when it has not returned within the time given, the
// whole process ends with a message.
template <class Scenario>
void RunWithWatchdog(const char* what, Scenario scenario) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread worker([&] {
    scenario();
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    finished.notify_one();
  });
  std::unique_lock<std::mutex> lock(mutex);
  if (!finished.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) {
    std::fprintf(stderr, "FATAL: %s has not finished after 30 s: the threads are deadlocked\n",
                 what);
    std::fflush(stderr);
    _exit(1);
  }
  lock.unlock();
  worker.join();
}

// One thread misses in a loop (a miss may scan the loaded libraries) while
// another loads a library whose load-time code looks up its own type: the
// loader holds its lock while that code runs, so a registry that calls the
// loader under its own lock deadlocks here.
TEST(RegistryWithLoader, LoadTimeLookupWhileAnotherThreadMisses) {
  ASSERT_NE(TypeRegistry::Find("int"), nullptr);
  std::unique_ptr<Plugin> plugin;
  RunWithWatchdog("loading a library while another thread misses", [&] {
    std::atomic<bool> stop{false};
    std::atomic<long> misses{0};
    std::thread misser([&] {
      while (!stop.load()) {
        EXPECT_EQ(TypeRegistry::Find("registry_test.Missing"), nullptr);
        EXPECT_EQ(TypeRegistry::Find(typeid(NotDescribed)), nullptr);
        misses.fetch_add(1);
      }
    });
    while (misses.load() < 100) std::this_thread::yield();
    plugin = std::make_unique<Plugin>("load_time_lookup");
    const long before = misses.load();
    while (misses.load() < before + 100) std::this_thread::yield();  // misses after the load
    stop.store(true);
    misser.join();
  });
  ASSERT_TRUE(plugin->Loaded());
  EXPECT_EQ(plugin->FoundAtLoad(), plugin->OwnType());
  EXPECT_EQ(TypeRegistry::Find(plugin->TypeName().c_str()), plugin->OwnType());
}

// A miss scans the loaded libraries only when one was loaded since the last
// scan; the library's module function counts the scans.
TEST(RegistryWithLoader, MissScansAgainOnlyAfterALibraryIsLoaded) {
  Plugin counter("scan_counter");
  ASSERT_TRUE(counter.Loaded());
  ASSERT_EQ(TypeRegistry::Find(counter.TypeName().c_str()), counter.OwnType());
  const int scans = counter.ModuleCalls();
  ASSERT_GE(scans, 1);

  const std::string late = WidgetName("late");
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(TypeRegistry::Find(late.c_str()), nullptr);
    ASSERT_EQ(TypeRegistry::Find(typeid(NotDescribed)), nullptr);
  }
  const std::size_t count = CountTypes();
  EXPECT_EQ(counter.ModuleCalls(), scans) << "misses scanned with no library loaded";

  // Loaded after the misses: found by the next lookup, through one scan.
  Plugin latePlugin("late");
  ASSERT_TRUE(latePlugin.Loaded());
  EXPECT_EQ(TypeRegistry::Find(late.c_str()), latePlugin.OwnType());
  EXPECT_EQ(counter.ModuleCalls(), scans + 1);
  EXPECT_EQ(CountTypes(), count + 1);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(TypeRegistry::Find(typeid(NotDescribed)), nullptr);
  EXPECT_EQ(counter.ModuleCalls(), scans + 1);
}

// dlclose of a library whose module the registry has seen, by a lookup of
// its type or by a scan for another name, leaves it loaded: its descriptor
// stays valid and findable. A library unloaded before any scan saw it is
// unloaded as usual.
TEST(RegistryWithLoader, LibraryWhoseModuleWasSeenStaysLoaded) {
  struct Case {
    const char* name;
    const char* lookup;  // looked up while loaded; null: nothing
    bool staysLoaded;
  };
  const Case cases[] = {
      {"unload_after_lookup", "registry_test.unload_after_lookup.Widget", true},
      {"unload_after_scan", "registry_test.NoSuchType", true},
      {"unload_unseen", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plugin plugin(c.name);
    ASSERT_TRUE(plugin.Loaded());
    Type* const own = plugin.OwnType();
    if (c.lookup != nullptr) (void)TypeRegistry::Find(c.lookup);
    plugin.Close();
    ASSERT_EQ(IsLoaded(c.name), c.staysLoaded);
    if (!c.staysLoaded) continue;
    const std::string name = WidgetName(c.name);
    EXPECT_EQ(TypeRegistry::Find(name.c_str()), own);
    EXPECT_STREQ(own->GetName(), name.c_str());
  }
  // The unseen library is not found after it is gone, and loads again.
  EXPECT_EQ(TypeRegistry::Find(WidgetName("unload_unseen").c_str()), nullptr);
  Plugin again("unload_unseen");
  EXPECT_EQ(TypeRegistry::Find(WidgetName("unload_unseen").c_str()), again.OwnType());
}

// Threads load libraries while one looks them up and misses and another
// registers types of its own, so that scans race one another and the
// registrations: every module and every registered type ends up published.
TEST(RegistryWithLoader, RacingScansLoseNothing) {
  const char* const names[] = {"race_a", "race_b", "race_c"};
  constexpr std::size_t kLoaders = std::size(names);
  constexpr int kThreads = static_cast<int>(kLoaders) + 2;
  constexpr std::size_t kMaxRegistered = 400;
  // Registered descriptors stay referenced by the registry for good.
  static std::deque<std::string> registeredNames;
  static std::deque<Pyrm::PrimitiveType> registered;
  const std::size_t before = CountTypes();
  const std::size_t registeredBefore = registered.size();
  std::size_t unseen = 0;  // all but on a repeated run
  for (const char* name : names) unseen += TypeRegistry::Find(WidgetName(name).c_str()) == nullptr;

  std::atomic<int> ready{0};
  std::atomic<std::size_t> loaded{0};
  auto start = [&] {
    ready.fetch_add(1);
    while (ready.load() < kThreads) std::this_thread::yield();
  };
  std::vector<std::unique_ptr<Plugin>> plugins(kLoaders);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < kLoaders; ++i) {
    threads.emplace_back([&, i] {
      start();
      plugins[i] = std::make_unique<Plugin>(names[i]);
      EXPECT_EQ(TypeRegistry::Find(plugins[i]->TypeName().c_str()), plugins[i]->OwnType());
      loaded.fetch_add(1);
    });
  }
  threads.emplace_back([&] {
    start();
    while (loaded.load() < kLoaders) {
      for (const char* name : names) (void)TypeRegistry::Find(WidgetName(name).c_str());
      EXPECT_EQ(TypeRegistry::Find(typeid(NotDescribed)), nullptr);
    }
  });
  threads.emplace_back([&] {
    start();
    while (loaded.load() < kLoaders && registered.size() < registeredBefore + kMaxRegistered) {
      registeredNames.push_back("registry_test.registered." +
                                std::to_string(registeredNames.size()));
      registered.emplace_back(registeredNames.back().c_str(), nullptr, nullptr);
      EXPECT_TRUE(TypeRegistry::Register(&registered.back()));
    }
  });
  for (std::thread& thread : threads) thread.join();

  for (std::size_t i = 0; i < kLoaders; ++i) {
    EXPECT_EQ(TypeRegistry::Find(plugins[i]->TypeName().c_str()), plugins[i]->OwnType())
        << names[i];
  }
  std::size_t lost = 0;
  for (std::size_t i = registeredBefore; i < registered.size(); ++i) {
    if (TypeRegistry::Find(registered[i].GetName()) != &registered[i]) ++lost;
  }
  EXPECT_EQ(lost, 0u) << "of " << registered.size() - registeredBefore << " registered types";
  EXPECT_EQ(CountTypes(), before + unseen + registered.size() - registeredBefore);
}

}  // namespace
