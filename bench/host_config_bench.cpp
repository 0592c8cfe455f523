// Benchmarks of a large host's configuration report (see graphs/HostGraph.h)
// against the baseline's structs.
#include "graphs/HostGraph.h"
#include "support/GraphBench.h"

int main(int argc, char** argv) {
  return Bench::RunBenchmarks(
      argc, argv, [](bool smoke) { Bench::GraphSuite<Bench::HostConfigGraph>::Register(smoke); });
}
