// Streams of documents (kel/json/Lines.h) against one document: an event
// log of 100,000 events decoded as one array (Decode of the whole text) and
// as JSON Lines, one event per line (DecodeLines over the text, blocks of
// 1 MiB), on 1, 2 and 4 threads. Every benchmark reports the events per
// second and the bytes of its own text per second (wall-clock time: the
// pool's threads work while the caller waits); the values are freed outside
// the timing, as bench_json's decode does. The array's per-event rate
// against the lines' on one thread is the cost of the stream itself; the
// lines' on 2 threads against 1 is what the pool gains.
//
// Before registering anything the program checks that the lines decode to
// the array's items, in order.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <vector>

#include "graphs/EventGraph.h"
#include "kel/json/Json.h"
#include "kel/json/Lines.h"
#include "pyrm/Array.h"
#include "support/GraphBench.h"

namespace Bench {
namespace {

constexpr int kEvents = 100000;

struct Data {
  std::string array;  // the log as one document
  std::string lines;  // each event on a line of its own
  std::size_t events = 0;
};

const Data& Get() {
  static const Data data = [] {
    Data made;
    const Strob::Ref<Pyrm::Any> log(EventLogGraph::BuildLibrary(kEvents));
    made.array = Kel::Json::Encode(log.get());
    const auto* items = static_cast<const Pyrm::DataArrayBase*>(log.get());
    made.events = items->GetLength();
    for (std::size_t i = 0; i < made.events; ++i) {
      Kel::Json::EncodeLine(made.lines, items->GetAnyAt(i));
    }
    // The lines read back as the array's items, in order.
    const Strob::Ref<Pyrm::Any> copy = Kel::Json::Decode(made.array);
    const auto* copied = static_cast<const Pyrm::DataArrayBase*>(copy.get());
    std::size_t index = 0;
    Kel::Json::LinesOptions options;
    options.decode.threads = 2;
    const Kel::Json::LinesSummary summary =
        Kel::Json::DecodeLines(made.lines, options, [&](Kel::Json::LineDocument& document) {
          Require(index < copied->GetLength() && Kel::Json::Encode(document.value.get()) ==
                                                     Kel::Json::Encode(copied->GetAnyAt(index)),
                  "line " + std::to_string(index + 1) + " decodes to the array's item");
          ++index;
          return true;
        });
    Require(summary.valid == made.events && index == made.events, "every line is decoded");
    return made;
  }();
  return data;
}

void Rates(benchmark::State& state, std::size_t bytes) {
  const auto iterations = static_cast<std::int64_t>(state.iterations());
  state.SetItemsProcessed(iterations * static_cast<std::int64_t>(Get().events));
  state.SetBytesProcessed(iterations * static_cast<std::int64_t>(bytes));
}

void DecodeArray(benchmark::State& state) {
  const std::string_view text = Get().array;
  for (auto _ : state) {
    Strob::Ref<Pyrm::Any> copy = Kel::Json::Decode(text);
    state.PauseTiming();
    copy = Strob::Ref<Pyrm::Any>();
    state.ResumeTiming();
  }
  Rates(state, text.size());
}

void DecodeLines(benchmark::State& state) {
  const std::string_view text = Get().lines;
  Kel::Json::LinesOptions options;
  options.decode.threads = static_cast<unsigned>(state.range(0));
  std::vector<Strob::Ref<Pyrm::Any>> kept;
  kept.reserve(Get().events);
  for (auto _ : state) {
    Kel::Json::DecodeLines(text, options, [&](Kel::Json::LineDocument& document) {
      kept.push_back(std::move(document.value));
      return true;
    });
    state.PauseTiming();
    kept.clear();
    state.ResumeTiming();
  }
  Rates(state, text.size());
}

// Validation alone: each value dropped as soon as it is read.
void ValidateLines(benchmark::State& state) {
  const std::string_view text = Get().lines;
  Kel::Json::LinesOptions options;
  options.decode.threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    const Kel::Json::LinesSummary summary =
        Kel::Json::DecodeLines(text, options, [](Kel::Json::LineDocument&) { return true; });
    benchmark::DoNotOptimize(summary.valid);
  }
  Rates(state, text.size());
}

}  // namespace
}  // namespace Bench

int main(int argc, char** argv) {
  return Bench::RunBenchmarks(argc, argv, [](bool smoke) {
    Bench::Get();
    Bench::Configure(benchmark::RegisterBenchmark("events/decode/array", &Bench::DecodeArray),
                     smoke)
        ->UseRealTime();
    Bench::Configure(benchmark::RegisterBenchmark("events/decode/lines", &Bench::DecodeLines),
                     smoke)
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->UseRealTime();
    Bench::Configure(benchmark::RegisterBenchmark("events/validate/lines", &Bench::ValidateLines),
                     smoke)
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->UseRealTime();
  });
}
