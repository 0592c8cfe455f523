/*
 * Shared helpers of the kel commands: inputs are read whole from a file or, once per run, from
 * standard input; documents are decoded with their warnings printed and null roots refused; decode
 * errors print as file:line:column; and type names resolve through the registry, then through C++
 * names, and otherwise fail with a ranked list of near misses scored by edit distance. Failures
 * surface as ToolError, and the exit status lives in one static that command callbacks set.
 */
#include "Common.h"

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>

#include "kel/Catalogue.h"

namespace KelTool {

// A function-local static, so every caller shares one value, starting at kExitOk.
int& ExitStatus() {
  static int status = kExitOk;
  return status;
}

// Everything `fd` holds, read in large blocks straight into the string (a
// regular file's size is known up front, so it is read into one buffer).
// Returns false with errno set when a read fails.
static bool ReadAll(int fd, std::string& text) {
  // A 1000-byte file gets capacity 1001: the first read returns 1000 and the next, with one byte
  // of room, returns 0, so the end is seen without growing; without the + 1 the full buffer would
  // double to 2000. Pipes and empty files start at 64 KiB and double whenever full.
  struct stat info {};
  std::size_t capacity = 1 << 16;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    capacity = static_cast<std::size_t>(info.st_size) + 1;  // + 1 sees the end at once
  }
  std::size_t used = 0;
  text.resize(capacity);
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2);
    const ssize_t n = ::read(fd, &text[used], text.size() - used);
    if (n < 0) {
      // An interrupted read is retried; any other failure returns with errno as read left it.
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  text.resize(used);
  return true;
}

std::string ReadInput(const std::string& name) {
  std::string text;
  if (name == "-") {
    // A second "-" in one run, as in diff - -, fails here instead of reading an exhausted stream.
    static bool consumed = false;
    if (consumed) throw ToolError("standard input can be read only once", "-");
    consumed = true;
    if (!ReadAll(STDIN_FILENO, text)) throw ToolError("cannot read standard input", "-");
    return text;
  }
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ToolError(std::string("cannot open: ") + std::strerror(errno), name);
  const bool ok = ReadAll(fd, text);
  // errno is saved before close, which may change it, so the message names the read's failure.
  const int error = errno;
  ::close(fd);
  if (!ok) throw ToolError(std::string("cannot read: ") + std::strerror(error), name);
  return text;
}

void WriteOutput(const std::string& name, const std::string& text) {
  if (name.empty() || name == "-") {
    std::cout << text;
    std::cout.flush();
    if (!std::cout) throw ToolError("cannot write standard output");
    return;
  }
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  if (!out) throw ToolError(std::string("cannot open for writing: ") + std::strerror(errno), name);
  out << text;
  out.close();
  if (!out) throw ToolError(std::string("cannot write: ") + std::strerror(errno), name);
}

static std::string DisplayName(const std::string& file) { return file == "-" ? "<stdin>" : file; }

void PrintDecodeError(const std::string& file, const Kel::Json::DecodeError& error,
                      const char* severity) {
  std::cerr << DisplayName(file) << ':' << error.Line() << ':' << error.Column() << ": " << severity
            << ": " << error.Message();
  if (!error.Path().empty()) std::cerr << " (at " << error.Path() << ')';
  std::cerr << '\n';
}

void PrintWarning(const std::string& file, const Kel::Json::Warning& warning) {
  std::cerr << DisplayName(file) << ':' << warning.line << ':' << warning.column
            << ": warning: " << warning.message;
  if (!warning.path.empty()) std::cerr << " (at " << warning.path << ')';
  std::cerr << '\n';
}

// The catalogue is loaded first so the types are registered before the decode. Warnings print only
// after a decode that returns; one that throws leaves them unprinted.
Strob::Ref<Pyrm::Any> DecodeDocument(const std::string& file, const std::string& text,
                                     const Pyrm::Type* type,
                                     const Kel::Json::DecodeOptions& options) {
  Kel::LoadCatalogue();
  std::vector<Kel::Json::Warning> warnings;
  Strob::Ref<Pyrm::Any> value = type != nullptr ? Kel::Json::Decode(text, *type, options, &warnings)
                                                : Kel::Json::Decode(text, options, &warnings);
  for (const auto& w : warnings) PrintWarning(file, w);
  if (!value) throw ToolError("the document is null", file);
  return value;
}

// Demangles the type_info name; the buffer from __cxa_demangle is freed with std::free, and the
// mangled name is returned when demangling fails.
std::string CppName(const Pyrm::Type& type) {
  const std::type_info* info = type.GetTypeInfo();
  if (info == nullptr) return {};
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(info->name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(info->name());
}

std::vector<Pyrm::Type*> CatalogueTypes() {
  Kel::LoadCatalogue();
  std::vector<Pyrm::Type*> types;
  // ForEach takes a plain callback and a context pointer, so the lambda captures nothing and
  // reaches the vector through context; other kinds, such as arrays, are skipped.
  Pyrm::TypeRegistry::ForEach(
      [](Pyrm::Type* type, void* context) {
        switch (type->GetKind()) {
          case Pyrm::TypeKind::DataObject:
          case Pyrm::TypeKind::ManagedObject:
          case Pyrm::TypeKind::Enumeration:
            static_cast<std::vector<Pyrm::Type*>*>(context)->push_back(type);
            break;
          default:
            break;
        }
      },
      &types);
  std::sort(types.begin(), types.end(), [](const Pyrm::Type* a, const Pyrm::Type* b) {
    return std::strcmp(a->GetName(), b->GetName()) < 0;
  });
  return types;
}

const char* KindLabel(const Pyrm::Type& type) {
  switch (type.GetKind()) {
    case Pyrm::TypeKind::DataObject:
      return static_cast<const Pyrm::DataObjectType&>(type).IsFault() ? "fault" : "data";
    case Pyrm::TypeKind::ManagedObject:
      return "interface";
    case Pyrm::TypeKind::Enumeration:
      return "enum";
    default:
      return "other";
  }
}

static std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Levenshtein distance with two rolling rows: after each swap previous holds the last finished
// row, so the answer is previous[b.size()]; with an empty a it is b.size(). "configspek" against
// "configspec" scores 1.
std::size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t substitute = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitute});
    }
    std::swap(previous, current);
  }
  return previous[b.size()];
}

// The last component of a schema or C++ name ("ConfigSpec").
static std::string ShortName(const std::string& name) {
  // find_last_of covers both separators, so "kel.vm.ConfigSpec" and "Kel::Vm::ConfigSpec" both
  // give "ConfigSpec".
  std::size_t at = name.find_last_of(".:");
  return at == std::string::npos ? name : name.substr(at + 1);
}

Pyrm::Type& FindType(const std::string& name) {
  Kel::LoadCatalogue();
  // An exact registry hit that is an array or built-in type is refused outright instead of being
  // searched further.
  if (Pyrm::Type* type = Pyrm::TypeRegistry::Find(name.c_str())) {
    switch (type->GetKind()) {
      case Pyrm::TypeKind::DataObject:
      case Pyrm::TypeKind::ManagedObject:
      case Pyrm::TypeKind::Enumeration:
        return *type;
      default:
        throw ToolError("\"" + name + "\" is " +
                        (type->GetKind() == Pyrm::TypeKind::Array ? "an array" : "a built-in") +
                        " type, not a type of the catalogue");
    }
  }
  std::vector<Pyrm::Type*> types = CatalogueTypes();
  std::string wanted = name;
  // Demangled names carry no leading "::", so it is dropped; the C++ comparison is exact and
  // case-sensitive.
  if (wanted.rfind("::", 0) == 0) wanted.erase(0, 2);
  for (Pyrm::Type* type : types) {
    if (CppName(*type) == wanted) return *type;
  }
  // Near misses: the same last component, or a small edit distance from
  // the schema name, the C++ name or the last component.
  std::string lower = Lower(wanted);
  std::string lowerShort = Lower(ShortName(wanted));
  std::vector<std::pair<std::size_t, std::string>> scored;
  for (Pyrm::Type* type : types) {
    std::string schema = type->GetName();
    std::size_t best =
        std::min(Distance(lower, Lower(schema)), Distance(lower, Lower(CppName(*type))));
    // The last component alone ranks after a near miss of the whole name.
    best = std::min(best, Distance(lowerShort, Lower(ShortName(schema))) + 1);
    scored.emplace_back(best, schema);
  }
  // A stable sort keeps the schema-name order of CatalogueTypes among equal scores.
  std::stable_sort(scored.begin(), scored.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The allowed score grows with the short name: at least 2, and "ConfigSpek" (10 letters) allows
  // 10 / 3 = 3; at most eight hints within it are named.
  std::size_t limit = std::max<std::size_t>(2, lowerShort.size() / 3);
  std::string message = "no type named \"" + name + "\"";
  std::string hints;
  for (std::size_t i = 0; i < scored.size() && i < 8 && scored[i].first <= limit; ++i) {
    hints += (hints.empty() ? "" : ", ") + scored[i].second;
  }
  if (!hints.empty()) message += "; did you mean " + hints + "?";
  throw ToolError(message);
}

}  // namespace KelTool
