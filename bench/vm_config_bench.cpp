// Benchmarks of a virtual machine's configuration report (see
// graphs/VmGraph.h) against the baseline's structs.
#include "graphs/VmGraph.h"
#include "support/GraphBench.h"

int main(int argc, char** argv) {
  return Bench::RunBenchmarks(
      argc, argv, [](bool smoke) { Bench::GraphSuite<Bench::VmConfigGraph>::Register(smoke); });
}
