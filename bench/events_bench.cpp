// Benchmarks of an event log of 10,000 events (see graphs/EventGraph.h)
// against the baseline's structs.
#include "graphs/EventGraph.h"
#include "support/GraphBench.h"

int main(int argc, char** argv) {
  return Bench::RunBenchmarks(
      argc, argv, [](bool smoke) { Bench::GraphSuite<Bench::EventLogGraph>::Register(smoke); });
}
