// Differences of two deep chains that differ only at their last link: a
// virtual disk backing and its parents, 1,000 and 10,000 links deep. The walk
// must cost time linear in the length and memory linear in the depth. The
// baseline is the same chain of the virtual machine graph's plain backing
// struct (every field of the library's class, each parent in a Box).
#include <string>
#include <vector>

#include "graphs/VmPlain.h"
#include "kel/vm/device/VirtualDisk.FlatVer2BackingInfo.h"
#include "pyrm/PropertyDiffSet.h"
#include "support/GraphBench.h"
#include "support/Plain.h"

namespace {

using Backing = Kel::Vm::Device::VirtualDisk::FlatVer2BackingInfo;
using PlainLink = Plain::Vm::FlatVer2BackingInfo;
using Bench::AllocMeter;

struct Chains {
  Strob::Ref<Backing> lib, libOther;
  Plain::Box<PlainLink> plain, plainOther;
};

// A chain of `links` backings whose last parent names `last`.
Strob::Ref<Backing> LibChain(int links, const char* last) {
  Strob::Ref<Backing> head(new Backing());
  Backing* link = head.Get();
  for (int i = 1; i < links; ++i) {
    auto* parent = new Backing();
    link->SetParent(parent);
    link = parent;
  }
  link->fileName = last;
  return head;
}

Plain::Box<PlainLink> PlainChain(int links, const char* last) {
  Plain::Box<PlainLink> head = Plain::MakeBox<PlainLink>();
  PlainLink* link = head.get();
  for (int i = 1; i < links; ++i) {
    link->parent = Plain::MakeBox<PlainLink>();
    link = link->parent.get();
  }
  link->fileName = last;
  return head;
}

// Releases a plain chain link by link (its destructor would recurse).
void Unlink(Plain::Box<PlainLink>& head) {
  Plain::Box<PlainLink> next = std::move(head);
  while (next) {
    Plain::Box<PlainLink> after = std::move(next->parent);
    next = std::move(after);
  }
}

template <int kLinks>
Chains& Get() {
  static Chains chains = [] {
    Chains c;
    c.lib = LibChain(kLinks, "[ds] a.vmdk");
    c.libOther = LibChain(kLinks, "[ds] b.vmdk");
    c.plain = PlainChain(kLinks, "[ds] a.vmdk");
    c.plainOther = PlainChain(kLinks, "[ds] b.vmdk");
    Pyrm::PropertyDiffSet diffs;
    c.lib->_DiffProperties(c.libOther.Get(), "disk", diffs);
    Plain::Diffs plainDiffs;
    c.plain->Diff(*c.plainOther, Plain::Path{nullptr, "disk"}, plainDiffs);
    Bench::Require(diffs.Size() == 1 && plainDiffs.size() == 1 &&
                       diffs.changedPaths[0].ToString() == plainDiffs[0],
                   "deep chains: both sides report the last link once, by the same path");
    return c;
  }();
  return chains;
}

template <int kLinks>
void LibDiff(benchmark::State& state) {
  AllocMeter meter;
  Chains& c = Get<kLinks>();
  Pyrm::PropertyDiffSet diffs;
  for (auto _ : state) {
    diffs.changedPaths.clear();
    meter.Start();
    c.lib->_DiffProperties(c.libOther.Get(), "disk", diffs);
    meter.Stop();
    benchmark::DoNotOptimize(diffs.changedPaths.size());
  }
  meter.Report(state);
}

template <int kLinks>
void PlainDiff(benchmark::State& state) {
  AllocMeter meter;
  Chains& c = Get<kLinks>();
  Plain::Diffs diffs;
  for (auto _ : state) {
    diffs.clear();
    meter.Start();
    c.plain->Diff(*c.plainOther, Plain::Path{nullptr, "disk"}, diffs);
    meter.Stop();
    benchmark::DoNotOptimize(diffs.size());
  }
  meter.Report(state);
}

void Register(bool smoke) {
  using Bench::Configure;
  Configure(benchmark::RegisterBenchmark("deep_chain/diff_1k_links/library", &LibDiff<1000>),
            smoke);
  Configure(benchmark::RegisterBenchmark("deep_chain/diff_1k_links/baseline", &PlainDiff<1000>),
            smoke);
  Configure(benchmark::RegisterBenchmark("deep_chain/diff_10k_links/library", &LibDiff<10000>),
            smoke);
  Configure(benchmark::RegisterBenchmark("deep_chain/diff_10k_links/baseline", &PlainDiff<10000>),
            smoke);
}

}  // namespace

int main(int argc, char** argv) {
  const int status = Bench::RunBenchmarks(argc, argv, &Register);
  Unlink(Get<1000>().plain);
  Unlink(Get<1000>().plainOther);
  Unlink(Get<10000>().plain);
  Unlink(Get<10000>().plainOther);
  return status;
}
