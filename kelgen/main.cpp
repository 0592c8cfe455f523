// kelgen: turns the catalogue schema into the library's C++ sources.
//
//   kelgen --schema DIR --out DIR --shards N     generate the C++ sources, in N shards
//   kelgen --schema DIR --html DIR               generate the HTML reference
//   kelgen --schema DIR --stats                  print the catalogue's counts
//
// --out and --html may be given together.
//
// Schema errors are printed as "file:line: error: message" and make the
// run fail. Generated files are written only when their text changed, and
// files of an earlier run that are no longer generated are removed.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Emit.h"
#include "Parser.h"
#include "Resolve.h"
#include "Stats.h"

namespace fs = std::filesystem;

namespace {

int Usage() {
  std::cerr << "usage: kelgen --schema DIR ([--out DIR --shards N] [--html DIR] | --stats)\n";
  return 2;
}

bool ReadFile(const fs::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

// Writes `text` unless the file already holds it; returns false on failure.
bool WriteIfChanged(const fs::path& path, const std::string& text) {
  std::string current;
  if (ReadFile(path, current) && current == text) return true;
  fs::create_directories(path.parent_path());
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    if (!out.flush()) return false;
  }
  fs::rename(temp, path);
  return true;
}

// Writes `files` below `root`, then removes the files below root/sub (for
// each of `subs`; "" for all of root) that an earlier run wrote and this
// one did not.
bool WriteAll(const fs::path& root, const kelgen::FileSet& files,
              const std::vector<std::string>& subs) {
  for (const auto& [path, text] : files) {
    if (!WriteIfChanged(root / path, text)) {
      std::cerr << "kelgen: cannot write " << (root / path).string() << "\n";
      return false;
    }
  }
  for (const std::string& sub : subs) {
    const fs::path dir = sub.empty() ? root : root / sub;
    if (!fs::exists(dir)) continue;
    std::vector<fs::path> stale;
    for (auto& entry : fs::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      const std::string rel = fs::relative(entry.path(), root).generic_string();
      if (files.count(rel) == 0) stale.push_back(entry.path());
    }
    for (const fs::path& p : stale) fs::remove(p);
  }
  return true;
}

void Report(const std::vector<kelgen::SchemaError>& errors) {
  for (const kelgen::SchemaError& e : errors) {
    std::cerr << e.loc.ToString() << ": error: " << e.message << "\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string schemaDir, outDir, htmlDir;
  bool stats = false;
  kelgen::EmitOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--schema" && i + 1 < argc) {
      schemaDir = argv[++i];
    } else if (arg == "--out" && i + 1 < argc) {
      outDir = argv[++i];
    } else if (arg == "--html" && i + 1 < argc) {
      htmlDir = argv[++i];
    } else if (arg == "--shards" && i + 1 < argc) {
      options.shards = std::atoi(argv[++i]);
      if (options.shards < 1 || options.shards > 512) return Usage();
    } else if (arg == "--stats") {
      stats = true;
    } else {
      return Usage();
    }
  }
  if (schemaDir.empty() || (outDir.empty() && htmlDir.empty() && !stats)) return Usage();
  if (outDir.empty() != (options.shards == 0)) return Usage();  // --shards goes with --out

  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(schemaDir, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_regular_file() && it->path().extension() == ".kel") files.push_back(it->path());
  }
  if (ec || files.empty()) {
    std::cerr << "kelgen: no schema files (*.kel) found in " << schemaDir << "\n";
    return 1;
  }
  std::sort(files.begin(), files.end());

  kelgen::Catalogue catalogue;
  std::vector<kelgen::SchemaError> errors;
  for (const fs::path& file : files) {
    std::string text;
    if (!ReadFile(file, text)) {
      std::cerr << file.string() << ": error: cannot read the file\n";
      return 1;
    }
    kelgen::ParseSchema(fs::relative(file, schemaDir).generic_string(), text, catalogue, errors);
  }
  if (errors.empty()) kelgen::Resolve(catalogue, errors);
  if (!errors.empty()) {
    Report(errors);
    return 1;
  }
  if (stats) {
    kelgen::PrintStats(catalogue, std::cout);
    return 0;
  }

  if (!outDir.empty()) {
    kelgen::FileSet generated;
    kelgen::EmitAll(catalogue, options, generated);
    if (!WriteAll(outDir, generated, {"include", "src"})) return 1;
  }
  if (!htmlDir.empty()) {
    kelgen::FileSet reference;
    kelgen::EmitReference(catalogue, reference);
    if (!WriteAll(htmlDir, reference, {""})) return 1;
  }
  return 0;
}
