// Writes the benchmarks' three graphs (bench/graphs) as compact JSON
// documents, for the Python benchmark: DIR/vm_config.json,
// DIR/host_config.json and DIR/events.json.
//
//   bench_graphs_json DIR
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "graphs/EventGraph.h"
#include "graphs/HostGraph.h"
#include "graphs/VmGraph.h"
#include "kel/json/Json.h"
#include "strob/Object.h"

namespace {

// Encodes a new graph (reference count 0) into DIR/NAME.json; false with a
// message when the file cannot be written.
bool Write(const std::string& dir, const char* name, Pyrm::Any* graph) {
  const Strob::Ref<Pyrm::Any> held(graph);
  const std::string text = Kel::Json::Encode(held.Get());
  const std::string path = dir + "/" + name + ".json";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "bench_graphs_json: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_graphs_json DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  try {
    const bool ok =
        Write(dir, Bench::VmConfigGraph::kName, Bench::VmConfigGraph::BuildLibrary()) &&
        Write(dir, Bench::HostConfigGraph::kName, Bench::HostConfigGraph::BuildLibrary()) &&
        Write(dir, Bench::EventLogGraph::kName, Bench::EventLogGraph::BuildLibrary());
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_graphs_json: %s\n", e.what());
    return 1;
  }
}
