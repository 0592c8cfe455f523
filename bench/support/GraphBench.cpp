/*
 * Shared harness of the benchmark programs. RunBenchmarks strips the --smoke and --instructions
 * options and lets the program register its benchmarks before running them. Configure sets each
 * benchmark's unit, min statistic and iterations for the mode, and AllocMeter reports allocs per
 * iteration, plus a callgrind dump under --instructions. The Require helpers print the first
 * difference between library and baseline results and exit.
 */
#include "support/GraphBench.h"

#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "pyrm/PropertyDiffSet.h"

namespace Bench {

namespace {

// The statistic over repetitions; an empty set gives 0.
double MinOf(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::min_element(values.begin(), values.end());
}

// Read through a volatile, so the compiler cannot see which function OpaqueIdentity returns and
// inline it.
Pyrm::SizeFn volatile gIdentity = &Identity;
bool gInstructions = false;
// Iterations of each benchmark in --instructions mode (the report divides),
// run twice: the first run warms what a program does once (the registry's
// first lookup, the allocator's first blocks) and the report keeps the second.
constexpr int kInstructionIterations = 4;
constexpr int kInstructionRuns = 2;
thread_local unsigned long tIdentityCalls = 0;

// Returns the line holding offset: in "ab\ncd", offset 4 finds the newline at 2 and gives "cd",
// while offset 2, the newline itself, searches from 1, finds none and gives "ab"; offset 0 is kept
// apart because offset - 1 would wrap.
std::string LineAt(const std::string& text, std::size_t offset) {
  const std::size_t begin = text.rfind('\n', offset == 0 ? 0 : offset - 1);
  const std::size_t start = begin == std::string::npos || offset == 0 ? 0 : begin + 1;
  const std::size_t end = text.find('\n', start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

unsigned long Identity(unsigned long bytes) { return bytes; }

Pyrm::SizeFn OpaqueIdentity() { return gIdentity; }

unsigned long CountingIdentity(unsigned long bytes) {
  ++tIdentityCalls;
  return bytes;
}
unsigned long CountingIdentityCalls() { return tIdentityCalls; }
void ResetCountingIdentity() { tIdentityCalls = 0; }

bool CountingInstructions() noexcept { return gInstructions; }

void ToggleInstructionCount() noexcept {
  if (gInstructions) CALLGRIND_TOGGLE_COLLECT;
}

void AllocMeter::Report(benchmark::State& state) const {
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(total_), benchmark::Counter::kAvgIterations);
  if (gInstructions) {
    // Dumps are numbered in the order the benchmarks run, which is the order
    // of the program's JSON output; bench/instructions.py pairs the two and
    // divides by the iteration count the name carries.
    static int sequence = 0;
    // For example "bench 0 iterations 4" for the first benchmark run in --instructions mode.
    const std::string name =
        "bench " + std::to_string(sequence++) + " iterations " + std::to_string(state.iterations());
    CALLGRIND_DUMP_STATS_AT(name.c_str());
  }
}

benchmark::internal::Benchmark* Configure(benchmark::internal::Benchmark* b, bool smoke) {
  b->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", &MinOf);
  // Instruction mode takes precedence over smoke: four iterations, run twice.
  if (gInstructions) {
    b->Iterations(kInstructionIterations)->Repetitions(kInstructionRuns);
  } else if (smoke) {
    b->Iterations(1);
  }
  return b;
}

// The setup callback runs after the options are read, since Configure looks at the instruction
// flag. It runs before Initialize, whose unrecognised-argument check would reject the two options
// if they were left in argv.
int RunBenchmarks(int argc, char** argv, void (*setup)(bool smoke)) {
  bool smoke = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0) {
      smoke = true;
    } else if (std::strcmp(argv[i], "--instructions") == 0) {
      gInstructions = true;
    } else {
      // Compacts the remaining arguments in place, keeping argv[0].
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  setup(smoke);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

void Require(bool condition, const std::string& what) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s\n", what.c_str());
  std::exit(1);
}

void RequireSameText(const std::string& library, const std::string& baseline,
                     const std::string& what) {
  if (library == baseline) return;
  const auto mismatch =
      std::mismatch(library.begin(), library.end(), baseline.begin(), baseline.end());
  // When one text is a prefix of the other, the offset is the shorter text's length.
  const auto offset = static_cast<std::size_t>(mismatch.first - library.begin());
  std::fprintf(stderr, "check failed: %s\n  library:  %s\n  baseline: %s\n", what.c_str(),
               LineAt(library, offset).c_str(), LineAt(baseline, offset).c_str());
  std::exit(1);
}

void RequireSamePaths(const std::vector<std::string>& library,
                      const std::vector<std::string>& baseline, const std::string& what) {
  if (library == baseline) return;
  // Finds the first index where the lists differ; "(end)" stands for a list that ran out first.
  std::size_t i = 0;
  while (i < library.size() && i < baseline.size() && library[i] == baseline[i]) ++i;
  std::fprintf(stderr, "check failed: %s (%zu against %zu paths)\n  library:  %s\n  baseline: %s\n",
               what.c_str(), library.size(), baseline.size(),
               i < library.size() ? library[i].c_str() : "(end)",
               i < baseline.size() ? baseline[i].c_str() : "(end)");
  std::exit(1);
}

std::string LibraryDump(Pyrm::Any* root, const char* prefix) {
  DumpSink sink;
  Lib::WalkLeaves(root, prefix, sink);
  return sink.Text();
}

std::vector<std::string> LibraryDiff(Pyrm::Any* a, Pyrm::Any* b, const char* prefix) {
  Pyrm::PropertyDiffSet diffs;
  a->_DiffProperties(b, prefix, diffs);
  std::vector<std::string> paths;
  // Paths come out in the order the diff set holds them.
  for (const Pyrm::PropertyPath& path : diffs.changedPaths) paths.push_back(path.ToString());
  return paths;
}

}  // namespace Bench
