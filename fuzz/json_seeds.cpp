// Writes seed inputs for json_fuzzer and its dictionary, from the registry:
//
//   json_seeds <corpus dir> <dictionary file> [max bytes]
//
// Seeds: every class of the catalogue filled one level deep (every field
// set, subtypes in base-typed fields), and random graphs of the reliability
// builder (extreme values, null items, boxed values of every kind), each
// encoded compact, under the mode byte json_fuzzer reads first (strict, or
// lenient for every third), and kept when no longer than `max bytes`
// (default 4096); and documents written by hand in forms the encoder never
// writes: reserved keys spelt with escapes, a key repeated after a null,
// roots read as their declared type with unknown fields among the known
// ones. The corpus in the repository is these seeds grown by fuzzing and
// minimized with -merge=1 (see fuzz/run.sh), the hand-written ones kept
// under their names.
//
// Dictionary: the codec's own keys and strings, and every schema name of a
// registered type, field and enumeration value.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "kel/json/Json.h"
#include "pyrm/Pyrm.h"
#include "strob/Strob.h"
#include "support/Graph.h"

namespace {

bool Write(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  return static_cast<bool>(out);
}

std::string Quoted(const std::string& word) {
  std::string text = "\"\\\"";
  for (char c : word) {
    if (c == '"' || c == '\\') text += '\\';
    text += c;
  }
  return text + "\\\"\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: json_seeds <corpus dir> <dictionary file> [max bytes]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::size_t maxBytes = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 4096;
  const std::vector<Pyrm::DataObjectType*> types = graph::DataTypes("");
  std::size_t written = 0;
  auto seed = [&](const Pyrm::Any* value, char mode, const std::string& name) {
    std::string text;
    try {
      text = Kel::Json::Encode(value);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "json_seeds: %s: %s\n", name.c_str(), e.what());
      return;
    }
    if (text.size() > maxBytes) return;
    if (!Write(dir + "/" + name, std::string(1, mode) + text)) {
      std::fprintf(stderr, "json_seeds: cannot write %s/%s\n", dir.c_str(), name.c_str());
      std::exit(1);
    }
    ++written;
  };

  for (std::size_t i = 0; i < types.size(); ++i) {
    graph::Builder::Options options;
    options.maxDepth = 1;
    options.derived = true;
    graph::Builder builder(options);
    Strob::Ref<Pyrm::DataObject> root(builder.NewData(*types[i]));
    if (root) seed(root.Get(), static_cast<char>(i % 3 == 0 ? 1 : 0), types[i]->GetName());
  }
  for (unsigned long n = 1; n <= 2000; ++n) {
    graph::SeededSource source(n);
    graph::Builder::Options options;
    options.maxDepth = 3;
    options.maxObjects = 40;
    graph::Builder builder(&source, options);
    Pyrm::DataObjectType* type = types[source.Pick(static_cast<unsigned>(types.size()))];
    Strob::Ref<Pyrm::DataObject> root(builder.NewData(*type));
    if (root)
      seed(root.Get(), static_cast<char>(n % 3 == 0 ? 1 : 0), "random-" + std::to_string(n));
  }

  // Mode bytes as json_fuzzer reads them: 1 lenient, 2 small limits, 4 a
  // declared root, 8 * (1, 2, 3) kel.vm.ConfigSpec, kel.vm.device.VirtualDevice,
  // kel.option.OptionValue as that root.
  const struct {
    const char* name;
    char mode;
    const char* text;
  } handWritten[] = {
      {"escaped-type-first", 0,
       R"({"\u005ftype":"kel.option.OptionValue","key":"k","value":{"\u005ftype":"int","\u005fvalue":5}})"},
      {"escaped-type-late", 0,
       R"({"key":"k","_t\u0079pe":"kel.option.OptionValue","value":{"_valu\u0065":[1],"_type":"long[]"}})"},
      {"escaped-moref-parts", 0,
       R"({"_type":"kel.TaskFilterSpec","alarm":{"\u0074ype":"Alarm","valu\u0065":"alarm-1"}})"},
      {"escaped-type-of-a-subtype", 1,
       R"({"_type":"kel.vm.device.VirtualDeviceSpec","operation":"add","device":{"key":1,"\u005ftype":"kel.vm.device.VirtualDisk","capacityInKB":5}})"},
      {"declared-root-late-subtype", 1 | 4 | 16,
       R"({"key":1,"xx":2,"\u005ftype":"kel.vm.device.VirtualDisk","capacityInKB":5,"yy":3})"},
      {"duplicate-after-null", 0, R"({"_type":"kel.option.OptionValue","key":null,"key":"b"})"},
      {"declared-root-unknown-fields", 1 | 4 | 8,
       R"({"xx":1,"name":"a","yy":{"a":[1,2]},"memoryMB":5,"files":{"zz":1,"vmPathName":"p","ww":[null]},"vv":true,"annotation":"n"})"},
      {"declared-root-unknown-fields-strict", 4 | 8, R"({"name":"a","x\u0078":1,"memoryMB":5})"},
      {"declared-root-any", 1 | 4 | 24,
       R"({"xx":1,"key":"k","value":{"_type":"int","_value":5,"colour":"red"},"yy":2})"},
      {"warnings-past-the-limit", 1 | 2 | 4 | 8, R"({"a":1,"b":2,"c":3,"name":"n","d":{"e":4}})"},
  };
  for (const auto& h : handWritten) {
    if (!Write(dir + "/" + h.name, std::string(1, h.mode) + h.text)) {
      std::fprintf(stderr, "json_seeds: cannot write %s/%s\n", dir.c_str(), h.name);
      return 1;
    }
    ++written;
  }

  std::set<std::string> words = {"_type",        "_value",     "type",       "value",
                                 "NaN",          "Infinity",   "-Infinity",  "int[]",
                                 "anyType[]",    "pyrm.MoRef", "anyType",    "\\u005ftype",
                                 "\\u005fvalue", "\\u0074ype", "valu\\u0065"};
  for (Pyrm::DataObjectType* type : types) {
    words.insert(type->GetName());
    for (std::size_t i = 0; i < type->GetFieldCount(); ++i) {
      words.insert(type->GetField(i).name);
      if (auto* values = dynamic_cast<Pyrm::EnumType*>(type->GetField(i).type)) {
        for (std::size_t v = 0; v < values->GetValueCount(); ++v) {
          words.insert(values->GetValue(v));
        }
      }
    }
  }
  std::string dictionary =
      "# json_fuzzer's dictionary, written by json_seeds from the registry.\n"
      "\"{\\\"_type\\\":\\\"\"\n\":null\"\n\"[]\"\n\"true\"\n\"false\"\n"
      "\"-9223372036854775808\"\n\"2024-05-01T12:00:00.250+02:00\"\n\"\\\\u0000\"\n";
  for (const std::string& word : words) dictionary += Quoted(word) + "\n";
  if (!Write(argv[2], dictionary)) {
    std::fprintf(stderr, "json_seeds: cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("json_seeds: %zu seeds, %zu dictionary words\n", written, words.size());
  return 0;
}
