// `kel diff` on two event logs of 100,000 events each, the second with
// about 3% of its leaves changed (every 33rd leaf that is not a key): the
// whole command, run as a process on two JSON files this program writes,
// next to what it cannot do without in-process, decoding both documents,
// and to decoding both and making the keyed report. All three are CPU
// times, which a shared machine moves far less than wall times: the
// command's is that of its process (user and system, from wait4), given as
// the benchmark's manual time, with its wall time as a counter.
// bench/tool_report.py prints them and the ratio command / decode.
//
// Before registering anything the program checks that the command exits
// with status 1 and prints one line per change of the in-process report.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "graphs/EventGraph.h"
#include "kel/change/Report.h"
#include "kel/json/Json.h"
#include "support/GraphBench.h"
#include "support/LibWalk.h"

extern char** environ;

namespace Bench {
namespace {

constexpr int kEvents = 100000;
constexpr const char* kKey = "kel.event.Event=key";

struct Data {
  std::string dir, before, after;  // the folder and the two documents in it
  std::string beforeText, afterText;
  std::size_t changes = 0;
  ~Data() {
    if (dir.empty()) return;
    std::remove(before.c_str());
    std::remove(after.c_str());
    std::remove((dir + "/out.txt").c_str());
    rmdir(dir.c_str());
  }
};

Data& Get() {
  static Data data;
  return data;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  Require(static_cast<bool>(out), "write " + path);
}

// Runs `kel diff before after --key ...` with its standard output sent to
// `output`; returns its exit status (-1 when it did not exit normally) and
// sets `cpuSeconds` to the CPU time the process used.
int RunDiff(const char* output, double* cpuSeconds = nullptr) {
  const Data& d = Get();
  std::vector<std::string> args = {KEL_TOOL_PATH, "diff", d.before, d.after, "--key", kKey};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Require(error == 0, std::string("start ") + KEL_TOOL_PATH);
  int status = 0;
  rusage usage{};
  Require(wait4(pid, &status, 0, &usage) == pid, "wait for kel");
  if (cpuSeconds != nullptr) {
    auto seconds = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6;
    };
    *cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Prepare() {
  Data& d = Get();
  std::string dir = (std::filesystem::temp_directory_path() / "kel-tool-bench-XXXXXX").string();
  Require(mkdtemp(dir.data()) != nullptr, "make a scratch folder");
  d.dir = dir;
  d.before = d.dir + "/before.json";
  d.after = d.dir + "/after.json";
  LibRef log(EventLogGraph::BuildLibrary(kEvents));
  LibRef changed(log->_Clone());
  ChangeEveryNth sink(33, ".key");  // keys stay, so the events still pair by key
  Lib::WalkLeaves(changed.Get(), "events", sink);
  Require(sink.Changed() > 0, "events100k: leaves were changed");
  d.beforeText = Kel::Json::Encode(log.Get(), {/*indent=*/true}) + '\n';
  d.afterText = Kel::Json::Encode(changed.Get(), {/*indent=*/true}) + '\n';
  WriteFile(d.before, d.beforeText);
  WriteFile(d.after, d.afterText);

  Kel::Change::ReportOptions options;
  options.KeyByType("kel.event.Event", "key");
  d.changes = Kel::Change::MakeReport(log.Get(), changed.Get(), options).size();
  Require(d.changes == sink.Changed(), "events100k: the report names each changed leaf");
  const std::string out = d.dir + "/out.txt";
  Require(RunDiff(out.c_str()) == 1, "events100k: kel diff exits 1 on different logs");
  std::ifstream in(out);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  Require(lines == d.changes, "events100k: kel diff prints a line per change");
}

void Figures(benchmark::State& state) {
  const Data& d = Get();
  state.counters["bytes"] = static_cast<double>(d.beforeText.size() + d.afterText.size());
  state.counters["changes"] = static_cast<double>(d.changes);
}

void DecodeBoth(benchmark::State& state) {
  const Data& d = Get();
  for (auto _ : state) {
    LibRef a = Kel::Json::Decode(d.beforeText);
    LibRef b = Kel::Json::Decode(d.afterText);
    benchmark::DoNotOptimize(a.Get());
    benchmark::DoNotOptimize(b.Get());
  }
  Figures(state);
}

void DecodeReport(benchmark::State& state) {
  const Data& d = Get();
  Kel::Change::ReportOptions options;
  options.KeyByType("kel.event.Event", "key");
  for (auto _ : state) {
    LibRef a = Kel::Json::Decode(d.beforeText);
    LibRef b = Kel::Json::Decode(d.afterText);
    Kel::Change::Report report = Kel::Change::MakeReport(a.Get(), b.Get(), options);
    benchmark::DoNotOptimize(report.changes.data());
  }
  Figures(state);
}

// The command from its start to its exit, output to /dev/null: its CPU
// time as the iteration's time, its wall time as the counter wall_ms.
void Command(benchmark::State& state) {
  double wall = 0;
  for (auto _ : state) {
    double cpu = 0;
    const auto start = std::chrono::steady_clock::now();
    const int status = RunDiff("/dev/null", &cpu);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 1) state.SkipWithError("kel diff did not exit with status 1");
    state.SetIterationTime(cpu);
  }
  Figures(state);
  state.counters["wall_ms"] = benchmark::Counter(wall * 1e3, benchmark::Counter::kAvgIterations);
}

}  // namespace
}  // namespace Bench

int main(int argc, char** argv) {
  return Bench::RunBenchmarks(argc, argv, [](bool smoke) {
    Bench::Prepare();
    Bench::Configure(
        benchmark::RegisterBenchmark("tool/events100k/decode_both/inprocess", &Bench::DecodeBoth),
        smoke)
        ->UseRealTime();
    Bench::Configure(benchmark::RegisterBenchmark("tool/events100k/decode_report/inprocess",
                                                  &Bench::DecodeReport),
                     smoke)
        ->UseRealTime();
    Bench::Configure(
        benchmark::RegisterBenchmark("tool/events100k/kel_diff/process", &Bench::Command), smoke)
        ->UseManualTime();
  });
}
