// The JSON codec on the benchmarks' three graphs (a virtual machine's
// configuration, a host's configuration, 10,000 events), compact form:
// Encode and Decode next to _Clone of the same graph and to the parser's
// own walk of the same text (simdjson on demand: every key and value read,
// nothing built). Each benchmark reports the text's bytes, the objects of
// the graph and the heap blocks per operation; bench/json_report.py prints
// the table and the ratios (decode against clone + bare parse, encode
// against clone).
//
// Before registering anything the program checks that the decoded graph is
// equal to the original and encodes to the same text.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "graphs/EventGraph.h"
#include "graphs/HostGraph.h"
#include "graphs/VmGraph.h"
#include "kel/json/Json.h"
#include "support/GraphBench.h"
#include "support/LibWalk.h"

namespace Bench {
namespace {

// Every key and value of an on-demand value, read and folded into `sink`.
void Walk(simdjson::ondemand::value value, std::uint64_t& sink) {
  switch (value.type().value()) {
    case simdjson::ondemand::json_type::object:
      for (auto field : value.get_object()) {
        sink += field.unescaped_key().value().size();
        Walk(field.value().value(), sink);
      }
      break;
    case simdjson::ondemand::json_type::array:
      for (auto item : value.get_array()) Walk(item.value(), sink);
      break;
    case simdjson::ondemand::json_type::string:
      sink += value.get_string().value().size();
      break;
    case simdjson::ondemand::json_type::number:
      if (value.get_number_type().value() ==
          simdjson::ondemand::number_type::floating_point_number) {
        sink += static_cast<std::uint64_t>(value.get_double().value());
      } else if (value.get_number_type().value() ==
                 simdjson::ondemand::number_type::signed_integer) {
        sink += static_cast<std::uint64_t>(value.get_int64().value());
      } else {
        sink += value.get_uint64().value();
      }
      break;
    case simdjson::ondemand::json_type::boolean:
      sink += value.get_bool().value() ? 1 : 0;
      break;
    case simdjson::ondemand::json_type::null:
      sink += value.is_null().value() ? 1 : 0;
      break;
  }
}

std::uint64_t BareParse(simdjson::ondemand::parser& parser, const simdjson::padded_string& text) {
  simdjson::ondemand::document doc = parser.iterate(text);
  std::uint64_t sink = 0;
  Walk(doc.get_value().value(), sink);
  return sink;
}

template <class G>
class JsonSuite {
 public:
  static void Register(bool smoke) {
    Prepare();
    const std::string base = std::string("json/") + G::kName + "/";
    Configure(benchmark::RegisterBenchmark((base + "encode/compact").c_str(), &Encode), smoke);
    Configure(benchmark::RegisterBenchmark((base + "decode/compact").c_str(), &Decode), smoke);
    Configure(benchmark::RegisterBenchmark((base + "clone/compact").c_str(), &Clone), smoke);
    Configure(benchmark::RegisterBenchmark((base + "parse/compact").c_str(), &Parse), smoke);
  }

 private:
  struct Data {
    LibRef graph;
    std::string text;
    simdjson::padded_string padded;
    double objects = 0;
  };
  static Data& Get() {
    static Data data;
    return data;
  }

  static void Prepare() {
    Data& d = Get();
    const std::string name = G::kName;
    d.graph = LibRef(G::BuildLibrary());
    d.text = Kel::Json::Encode(d.graph.Get());
    d.padded = simdjson::padded_string(d.text);
    const Lib::CloneBlocks blocks = Lib::CountCloneBlocks(d.graph.Get());
    d.objects = static_cast<double>(blocks.objects + blocks.moRefs + blocks.arrays);
    LibRef copy = Kel::Json::Decode(d.text);
    Require(copy && d.graph->_IsEqual(copy.Get(), false) && copy->_IsEqual(d.graph.Get(), false),
            name + ": the decoded graph is equal to the original");
    Require(Kel::Json::Encode(copy.Get()) == d.text,
            name + ": the decoded graph encodes to the same text");
    simdjson::ondemand::parser parser;
    Require(BareParse(parser, d.padded) != 0, name + ": the parser walks the text");
  }

  static void Report(benchmark::State& state, const AllocMeter& meter) {
    meter.Report(state);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Get().text.size()));
    state.counters["text_bytes"] = static_cast<double>(Get().text.size());
    state.counters["objects"] = Get().objects;
  }

  static void Encode(benchmark::State& state) {
    AllocMeter meter;
    const Pyrm::Any* graph = Get().graph.Get();
    for (auto _ : state) {
      meter.Start();
      std::string text = Kel::Json::Encode(graph);
      meter.Stop();
      benchmark::DoNotOptimize(text.data());
    }
    Report(state, meter);
  }

  static void Decode(benchmark::State& state) {
    AllocMeter meter;
    const std::string_view text = Get().text;
    for (auto _ : state) {
      meter.Start();
      LibRef copy = Kel::Json::Decode(text);
      meter.Stop();
      state.PauseTiming();
      copy = LibRef();
      state.ResumeTiming();
    }
    Report(state, meter);
  }

  static void Clone(benchmark::State& state) {
    AllocMeter meter;
    Pyrm::Any* graph = Get().graph.Get();
    for (auto _ : state) {
      meter.Start();
      LibRef copy(graph->_Clone());
      meter.Stop();
      state.PauseTiming();
      copy = LibRef();
      state.ResumeTiming();
    }
    Report(state, meter);
  }

  // The parser reuses its buffers, as a decoder that keeps one would.
  static void Parse(benchmark::State& state) {
    AllocMeter meter;
    simdjson::ondemand::parser parser;
    BareParse(parser, Get().padded);
    for (auto _ : state) {
      meter.Start();
      benchmark::DoNotOptimize(BareParse(parser, Get().padded));
      meter.Stop();
    }
    Report(state, meter);
  }
};

}  // namespace
}  // namespace Bench

int main(int argc, char** argv) {
  return Bench::RunBenchmarks(argc, argv, [](bool smoke) {
    Bench::JsonSuite<Bench::VmConfigGraph>::Register(smoke);
    Bench::JsonSuite<Bench::HostConfigGraph>::Register(smoke);
    Bench::JsonSuite<Bench::EventLogGraph>::Register(smoke);
  });
}
