// Deep object graphs: releasing a graph takes bounded stack however deep it
// is; the recursive operations (_Clone, _IsEqual, _DiffProperties, _GetSize)
// either complete or raise Strob::StackExhaustedException before the stack
// runs out, leaving nothing behind; the guard protects threads with small
// stacks too. A DecRef on an object whose count is 0 stops the process.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "kel/vm/SnapshotTree.h"
#include "kel/vm/device/VirtualDisk.FlatVer2BackingInfo.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/TestSupport.h"

namespace {

using Backing = Kel::Vm::Device::VirtualDisk::FlatVer2BackingInfo;
using kel_test::Identity;
using Graph = Strob::Ref<Pyrm::Any>;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// Counts the objects whose first reference was taken and whose last one was
// not yet released, over all threads, while installed.
class LiveObjects final : public Strob::LifetimeObserver {
 public:
  LiveObjects() : previous_(Strob::SetLifetimeObserver(this)) {}
  ~LiveObjects() { Strob::SetLifetimeObserver(previous_); }
  LiveObjects(const LiveObjects&) = delete;
  LiveObjects& operator=(const LiveObjects&) = delete;

  long Live() const { return first_.load() - final_.load(); }

  void OnFirstIncRef(const Strob::Object&, const std::type_info&) override { ++first_; }
  void OnFinalDecRef(const Strob::Object&, const std::type_info&) override { ++final_; }

 private:
  Strob::LifetimeObserver* previous_;
  std::atomic<long> first_{0};
  std::atomic<long> final_{0};
};

// Runs `body` on a new thread whose stack is `stackSize` bytes, and waits.
void RunOnThread(std::size_t stackSize, const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stackSize), 0);
  pthread_t thread;
  auto start = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, start, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// ---------------------------------------------------------------------------
// Chains: each link holds the next one through a reference, an array, a
// fault's cause or a runtime value. Every link carries `text` (in a field
// the array chain lacks), so that chains built with different texts differ
// at every link.

Graph BackingChain(std::size_t links, const char* text = "") {
  Strob::Ref<Backing> top;
  for (std::size_t i = 0; i < links; ++i) {
    Strob::Ref<Backing> link(new Backing());
    link->fileName = text;
    link->SetParent(top.Get());
    top = link;
  }
  return Graph(top.Get());
}

Graph SnapshotChain(std::size_t links, const char* text = "") {
  Strob::Ref<Kel::Vm::SnapshotTree> top;
  for (std::size_t i = 0; i < links; ++i) {
    Strob::Ref<Kel::Vm::SnapshotTree> link(new Kel::Vm::SnapshotTree());
    link->name = text;
    if (top) link->GetChildSnapshotList()->Append(top.Get());
    top = link;
  }
  return Graph(top.Get());
}

Graph FaultChain(std::size_t links, const char* text = "") {
  Strob::Ref<Pyrm::MethodFault> top;
  for (std::size_t i = 0; i < links; ++i) {
    Strob::Ref<Pyrm::MethodFault> link(new Pyrm::MethodFault());
    link->msg = text;
    link->SetFaultCause(top.Get());
    top = link;
  }
  return Graph(top.Get());
}

Graph KeyValueChain(std::size_t links, const char* text = "") {
  Graph top;
  for (std::size_t i = 0; i < links; ++i) top = Graph(new Pyrm::KeyAnyValue(text, top.Get()));
  return top;
}

Graph PropertyChain(std::size_t links, const char* text = "") {
  Graph top;
  for (std::size_t i = 0; i < links; ++i) top = Graph(new Pyrm::DynamicProperty(text, top.Get()));
  return top;
}

Graph ArrayChain(std::size_t links, const char* /*text*/ = "") {
  Strob::Ref<Pyrm::DataArray<Pyrm::Any>> top;
  for (std::size_t i = 0; i < links; ++i) {
    Strob::Ref<Pyrm::DataArray<Pyrm::Any>> link(new Pyrm::DataArray<Pyrm::Any>());
    if (top) link->Append(top.Get());
    top = link;
  }
  return Graph(top.Get());
}

struct ChainKind {
  const char* name;
  Graph (*build)(std::size_t links, const char* text);
  std::size_t links;  // far more than any stack of the tests can descend
};

const ChainKind kChains[] = {
    {"FlatVer2BackingInfo.parent", &BackingChain, 1000000},
    {"SnapshotTree.childSnapshotList", &SnapshotChain, 200000},
    {"MethodFault.faultCause", &FaultChain, 200000},
    {"KeyAnyValue.value", &KeyValueChain, 200000},
    {"DynamicProperty.val", &PropertyChain, 200000},
    {"DataArray<Any> in DataArray<Any>", &ArrayChain, 200000},
};

// Runs every recursive operation on `root` against itself. Each either
// completes with the right answer or raises StackExhaustedException, and
// either way leaves the count of live objects where it was. Returns the
// operations that raised. (Some complete on any chain: where the descent is
// the last thing a level does, the compiler turns it into a jump.)
std::set<std::string> ExerciseOperations(Pyrm::Any* root, const LiveObjects& live) {
  const long before = live.Live();
  std::set<std::string> raised;
  auto attempt = [&](const char* what, const std::function<void()>& operation) {
    try {
      operation();
    } catch (const Strob::StackExhaustedException&) {
      raised.insert(what);
    }
    EXPECT_EQ(live.Live(), before) << what;
  };
  attempt("_Clone", [&] {
    Graph copy(root->_Clone());
    EXPECT_TRUE(copy->_IsEqual(root, false));
  });
  attempt("_IsEqual", [&] { EXPECT_TRUE(root->_IsEqual(root, false)); });
  attempt("_IsEqual partial", [&] { EXPECT_TRUE(root->_IsEqual(root, true)); });
  attempt("_DiffProperties", [&] {
    Pyrm::PropertyDiffSet diffs;
    root->_DiffProperties(root, "", diffs);
    EXPECT_TRUE(diffs.Empty());
  });
  attempt("_GetSize", [&] { EXPECT_GT(root->_GetSize(&Identity), 0u); });
  return raised;
}

// Builds each chain on a thread with the given stack, runs the operations
// on it and releases it there: no crash, and no object left.
void ExerciseChainsOnThread(std::size_t stackSize) {
  LiveObjects live;
  for (const ChainKind& kind : kChains) {
    SCOPED_TRACE(kind.name);
    RunOnThread(stackSize, [&] {
      Graph chain = kind.build(kind.links, "");
      ASSERT_EQ(live.Live(),
                static_cast<long>(kind.links) + (kind.build == &SnapshotChain ? kind.links - 1 : 0))
          << kind.name;
      // A clone keeps every level's frame until the copy below it is made:
      // no stack of these tests holds that many.
      EXPECT_EQ(ExerciseOperations(chain.Get(), live).count("_Clone"), 1u) << kind.name;
      chain = Graph();
      EXPECT_EQ(live.Live(), 0) << kind.name;
    });
  }
}

TEST(DeepGraph, ChainsOfEveryKindOnAnEightMebibyteStack) { ExerciseChainsOnThread(8 * MiB); }

TEST(DeepGraph, ChainsOfEveryKindOnASmallStack) { ExerciseChainsOnThread(512 * KiB); }

// Two chains that differ at every link: _DiffProperties reports each link's
// difference and descends without first comparing the whole rest of the
// chain. On a small stack, since each path it reports is longer than the
// previous one.
TEST(DeepGraph, DiffOfChainsThatDifferAtEveryLink) {
  LiveObjects live;
  for (const ChainKind& kind : kChains) {
    if (kind.build == &ArrayChain) continue;  // no field to differ in
    RunOnThread(512 * KiB, [&] {
      Graph a = kind.build(200000, "a");
      Graph b = kind.build(200000, "b");
      const long before = live.Live();
      Pyrm::PropertyDiffSet diffs;
      bool raised = false;
      try {
        a->_DiffProperties(b.Get(), "", diffs);
      } catch (const Strob::StackExhaustedException&) {
        raised = true;
      }
      EXPECT_FALSE(diffs.Empty()) << kind.name;
      // A fault is compared as a whole: reported once, never descended.
      EXPECT_EQ(raised, kind.build != &FaultChain) << kind.name;
      EXPECT_EQ(live.Live(), before) << kind.name;
    });
  }
  EXPECT_EQ(live.Live(), 0);
}

// The main thread: its stack is found by other means than a new thread's.
TEST(DeepGraph, MillionLinkChainOnTheMainThread) {
  LiveObjects live;
  Graph chain = BackingChain(1000000);
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &limit), 0);
  const std::set<std::string> raised = ExerciseOperations(chain.Get(), live);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= 64 * MiB) {
    EXPECT_EQ(raised.count("_Clone"), 1u);
  }
  chain = Graph();
  EXPECT_EQ(live.Live(), 0);
}

// A chain deep enough to matter but well within the stack: the guard stays
// quiet and the operations give their usual answers.
TEST(DeepGraph, ModerateChainCompletesWithTheRightAnswers) {
  constexpr std::size_t kLinks = 1000;
  LiveObjects live;
  {
    Graph chain = BackingChain(kLinks);
    Graph copy(chain->_Clone());
    EXPECT_TRUE(copy->_IsEqual(chain.Get(), false));
    EXPECT_TRUE(copy->_IsEqual(chain.Get(), true));
    // The copy shares no link with the original.
    auto* a = static_cast<Backing*>(chain.Get());
    auto* b = static_cast<Backing*>(copy.Get());
    std::size_t links = 0;
    Backing* deepest = nullptr;
    for (; a != nullptr; a = a->parent, b = b->parent, ++links) {
      ASSERT_NE(b, nullptr);
      EXPECT_NE(a, b);
      deepest = b;
    }
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(links, kLinks);

    const unsigned long one = Graph(new Backing())->_GetSize(&Identity);
    EXPECT_EQ(chain->_GetSize(&Identity), kLinks * one);

    deepest->fileName = "[ds] changed.vmdk";
    EXPECT_FALSE(copy->_IsEqual(chain.Get(), false));
    Pyrm::PropertyDiffSet diffs;
    chain->_DiffProperties(copy.Get(), "", diffs);
    std::string path;
    for (std::size_t i = 1; i < kLinks; ++i) path += ".parent";
    EXPECT_EQ(kel_test::Paths(diffs), std::vector<std::string>{path + ".fileName"});
  }
  EXPECT_EQ(live.Live(), 0);
}

// ---------------------------------------------------------------------------
// The guard itself

// Descends until the guard raises, recording the lowest frame reached.
[[gnu::noinline]] std::size_t Descend(std::size_t depth, std::uintptr_t& lowest) {
  if (depth == SIZE_MAX) return 0;  // never: the guard raises long before
  Strob::CheckStack();
  lowest = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  volatile char pad[256];  // a frame of some size, live across the call
  pad[depth % sizeof pad] = static_cast<char>(depth);
  const std::size_t deeper = Descend(depth + 1, lowest);
  return deeper + static_cast<std::size_t>(pad[depth % sizeof pad]);
}

// Runs Descend on the calling thread: it raises StackExhaustedException with
// part of the stack left to unwind in, having used more than half of the
// stack (the guard is no fixed depth).
void CheckGuardOnThisThread() {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
  void* address = nullptr;
  std::size_t size = 0;
  ASSERT_EQ(pthread_attr_getstack(&attr, &address, &size), 0);
  pthread_attr_destroy(&attr);
  const auto low = reinterpret_cast<std::uintptr_t>(address);

  std::uintptr_t lowest = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  try {
    Descend(0, lowest);
    ADD_FAILURE() << "the recursion returned";
  } catch (const Strob::Exception& e) {
    EXPECT_NE(dynamic_cast<const Strob::StackExhaustedException*>(&e), nullptr);
    EXPECT_STREQ(e.what(), "Object graph too deep: stack of the current thread nearly exhausted");
  }
  const std::uintptr_t left = lowest - low;
  EXPECT_GE(left, 16 * KiB);
  EXPECT_LT(left, size / 2);
  // The thread works normally once the exception is caught.
  Graph chain = BackingChain(10);
  EXPECT_TRUE(chain->_IsEqual(chain.Get(), false));
}

TEST(StackGuard, RaisesBeforeTheStackRunsOut) {
  for (std::size_t size : {512 * KiB, 8 * MiB}) {
    SCOPED_TRACE(size);
    RunOnThread(size, [] { CheckGuardOnThisThread(); });
  }
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_STACK, &limit), 0);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= 64 * MiB) {
    SCOPED_TRACE("main thread");
    CheckGuardOnThisThread();
  }
}

TEST(StackGuard, ExceptionCopiesKeepTheirClass) {
  const Strob::StackExhaustedException original;
  std::unique_ptr<Strob::Throwable> copy(original.Clone());
  EXPECT_NE(dynamic_cast<Strob::StackExhaustedException*>(copy.get()), nullptr);
  EXPECT_STREQ(copy->what(), original.what());
  EXPECT_THROW(copy->Rethrow(), Strob::StackExhaustedException);
}

// ---------------------------------------------------------------------------
// Deferred release

// A node of a test graph: counts its deletions and checks that the lifetime
// observer saw its final release exactly once, before the deletion.
class Node final : public Strob::ObjectImpl {
 public:
  static inline std::size_t created = 0, deleted = 0, misobserved = 0;
  static inline std::vector<int>* order = nullptr;  // deletion order, when recorded

  explicit Node(int id = 0) : id_(id) { ++created; }
  ~Node() override {
    ++deleted;
    if (finalReleases != 1) ++misobserved;
    if (order != nullptr) order->push_back(id_);
    for (Node* child : children_) child->DecRef();
  }
  void Add(Node* child) {
    child->IncRef();
    children_.push_back(child);
  }

  int finalReleases = 0;

 private:
  int id_;
  std::vector<Node*> children_;
};

class NodeObserver final : public Strob::LifetimeObserver {
 public:
  NodeObserver() : previous_(Strob::SetLifetimeObserver(this)) {}
  ~NodeObserver() { Strob::SetLifetimeObserver(previous_); }
  NodeObserver(const NodeObserver&) = delete;
  NodeObserver& operator=(const NodeObserver&) = delete;

  void OnFirstIncRef(const Strob::Object&, const std::type_info&) override {}
  void OnFinalDecRef(const Strob::Object& object, const std::type_info&) override {
    if (auto* node = dynamic_cast<const Node*>(&object)) ++const_cast<Node*>(node)->finalReleases;
  }

 private:
  Strob::LifetimeObserver* previous_;
};

Node* Chain(std::size_t links) {
  Node* top = new Node();
  for (std::size_t i = 1; i < links; ++i) {
    Node* link = new Node();
    link->Add(top);
    top = link;
  }
  return top;
}

// A chain of `depth` links whose deepest link holds `width` leaves.
Node* DeepThenWide(std::size_t depth, std::size_t width) {
  Node* fan = new Node();
  for (std::size_t i = 0; i < width; ++i) fan->Add(new Node());
  Node* top = fan;
  for (std::size_t i = 0; i < depth; ++i) {
    Node* link = new Node();
    link->Add(top);
    top = link;
  }
  return top;
}

Node* Tree(int depth, int fanout, int& nextId) {
  Node* node = new Node(nextId++);
  if (depth > 1) {
    for (int i = 0; i < fanout; ++i) node->Add(Tree(depth - 1, fanout, nextId));
  }
  return node;
}

// A chain of `links` links, each also holding `leaves` leaves.
Node* Comb(std::size_t links, std::size_t leaves) {
  Node* top = nullptr;
  for (std::size_t i = 0; i < links; ++i) {
    Node* link = new Node();
    for (std::size_t j = 0; j < leaves; ++j) link->Add(new Node());
    if (top != nullptr) link->Add(top);
    top = link;
  }
  return top;
}

TEST(DeferredRelease, EveryObjectReleasedExactlyOnce) {
  struct Shape {
    const char* name;
    std::function<Node*()> build;
  };
  const Shape shapes[] = {
      {"chain of 1,000,000", [] { return Chain(1000000); }},
      {"200,000 leaves", [] { return DeepThenWide(0, 200000); }},
      {"200,000 leaves under a chain of 10,000", [] { return DeepThenWide(10000, 200000); }},
      {"comb of 300,000 links with 3 leaves each", [] { return Comb(300000, 3); }},
  };
  NodeObserver observer;
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    Node::created = Node::deleted = Node::misobserved = 0;
    Node* root = shape.build();
    root->IncRef();
    root->DecRef();
    EXPECT_EQ(Node::deleted, Node::created);
    EXPECT_EQ(Node::misobserved, 0u);
  }
}

// The same on a thread whose stack is small.
TEST(DeferredRelease, MillionLinkChainOnASmallStack) {
  Node::created = Node::deleted = Node::misobserved = 0;
  RunOnThread(256 * KiB, [] {
    Node* root = Chain(1000000);
    root->IncRef();
    root->DecRef();
  });
  EXPECT_EQ(Node::deleted, Node::created);
}

// A shallow graph is destroyed depth first, each object before the objects it
// holds, exactly as a plain recursive release does.
TEST(DeferredRelease, ShallowGraphDestroyedDepthFirst) {
  int id = 0;
  Node* root = Tree(4, 3, id);  // 40 nodes, numbered in pre-order
  std::vector<int> order;
  Node::order = &order;
  root->IncRef();
  root->DecRef();
  Node::order = nullptr;
  std::vector<int> preorder(static_cast<std::size_t>(id));
  for (int i = 0; i < id; ++i) preorder[static_cast<std::size_t>(i)] = i;
  EXPECT_EQ(order, preorder);
}

// ---------------------------------------------------------------------------
// Misuse of reference counts

TEST(RefCountDeathTest, DecRefOnAnObjectWithCountZeroAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Pyrm::DynamicData runtimeObject;
  EXPECT_DEATH(runtimeObject.DecRef(),
               "Strob: DecRef on Pyrm::DynamicData@0x[0-9a-f]+ whose reference count is 0");
  Backing generated;
  EXPECT_DEATH(generated.DecRef(),
               "Strob: DecRef on Kel::Vm::Device::VirtualDisk::FlatVer2BackingInfo@0x[0-9a-f]+ "
               "whose reference count is 0");
}

}  // namespace
