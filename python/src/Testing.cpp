// Hooks for the package's own tests (private names of _kel), over the
// runtime's allocation hook, which sees every block of the object model
// (objects, optional strings, array buffers) and nothing else:
//   _count_blocks(on)          installs (resetting the count) or removes
//                              the counting
//   _live_blocks()             blocks allocated minus blocks released
//                              since counting started
//   _fail_allocation_after(n)  the n-th next runtime allocation (n >= 1)
//                              throws std::bad_alloc, once; None disarms
// The hook runs on whatever thread allocates, the GIL held or not: its
// state is atomic.
#include <atomic>
#include <new>

#include "Companions.h"
#include "strob/Memory.h"

namespace Kel {
namespace Python {
namespace {

class TestingHook final : public Strob::AllocationHook {
 public:
  void OnAllocate(void*, std::size_t) override {
    if (failAfter_.load(std::memory_order_relaxed) > 0 &&
        failAfter_.fetch_sub(1, std::memory_order_relaxed) == 1) {
      throw std::bad_alloc();
    }
    live_.fetch_add(1, std::memory_order_relaxed);
  }
  void OnRelease(void*, std::size_t) noexcept override {
    live_.fetch_sub(1, std::memory_order_relaxed);
  }

  std::atomic<long> live_{0};
  // Allocations left before the one that fails; 0: none fails. A count
  // taken below 0 by racing threads means the same.
  std::atomic<long> failAfter_{0};
  bool counting_ = false;  // changed with the GIL held
};

TestingHook gHook;

// Installed while counting or armed, so that the runtime pays for no hook
// otherwise.
void Update() {
  const bool wanted = gHook.counting_ || gHook.failAfter_.load() > 0;
  Strob::SetAllocationHook(wanted ? &gHook : nullptr);
}

PyObject* CountBlocks(PyObject*, PyObject* on) {
  const int flag = PyObject_IsTrue(on);
  if (flag < 0) return nullptr;
  gHook.counting_ = flag != 0;
  gHook.live_.store(0);
  Update();
  Py_RETURN_NONE;
}

PyObject* LiveBlocks(PyObject*, PyObject*) { return PyLong_FromLong(gHook.live_.load()); }

PyObject* FailAllocationAfter(PyObject*, PyObject* n) {
  long count = 0;
  if (n != Py_None) {
    count = PyLong_AsLong(n);
    if (count == -1 && PyErr_Occurred() != nullptr) return nullptr;
    if (count < 1) {
      PyErr_SetString(PyExc_ValueError, "_fail_allocation_after() wants n >= 1 or None");
      return nullptr;
    }
  }
  gHook.failAfter_.store(count);
  Update();
  Py_RETURN_NONE;
}

PyMethodDef kFunctions[] = {
    {"_count_blocks", CountBlocks, METH_O,
     "_count_blocks(on, /)\n--\n\nCounts the runtime's live blocks from now (on) or stops."},
    {"_live_blocks", LiveBlocks, METH_NOARGS,
     "_live_blocks()\n--\n\nRuntime blocks allocated minus released since counting started."},
    {"_fail_allocation_after", FailAllocationAfter, METH_O,
     "_fail_allocation_after(n, /)\n--\n\nThe n-th next runtime allocation raises MemoryError "
     "(once); None disarms."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

int InitTesting(PyObject* module) { return PyModule_AddFunctions(module, kFunctions); }

}  // namespace Python
}  // namespace Kel
