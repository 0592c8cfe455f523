#include "Names.h"

#include <cctype>
#include <set>

namespace kelgen {

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string LowerFirst(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

std::string Identifier(const std::string& name) {
  static const std::set<std::string> reserved = {
      // C++20 keywords and alternative tokens.
      "alignas", "alignof", "and", "and_eq", "asm", "auto", "bitand", "bitor", "bool", "break",
      "case", "catch", "char", "char8_t", "char16_t", "char32_t", "class", "compl", "concept",
      "const", "consteval", "constexpr", "constinit", "const_cast", "continue", "co_await",
      "co_return", "co_yield", "decltype", "default", "delete", "do", "double", "dynamic_cast",
      "else", "enum", "explicit", "export", "extern", "false", "float", "for", "friend", "goto",
      "if", "inline", "int", "long", "mutable", "namespace", "new", "noexcept", "not", "not_eq",
      "nullptr", "operator", "or", "or_eq", "private", "protected", "public", "register",
      "reinterpret_cast", "requires", "return", "short", "signed", "sizeof", "static",
      "static_assert", "static_cast", "struct", "switch", "template", "this", "thread_local",
      "throw", "true", "try", "typedef", "typeid", "typename", "union", "unsigned", "using",
      "virtual", "void", "volatile", "wchar_t", "while", "xor", "xor_eq",
      // Contextual words and names that common headers define as macros.
      "final", "override", "import", "module", "assert", "errno", "major", "minor", "makedev",
      "linux", "unix", "i386", "stdin", "stdout", "stderr", "NULL", "EOF", "TRUE", "FALSE",
      "DOMAIN", "OVERFLOW", "UNDERFLOW", "INFINITY", "NAN"};
  return reserved.count(name) != 0 ? name + "_" : name;
}

std::string Qualified(const std::string& name) { return "::" + name; }

std::string SchemaName(const Catalogue& catalogue, const std::string& name) {
  std::string result;
  std::string prefix;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find("::", start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    prefix = prefix.empty() ? part : prefix + "::" + part;
    const bool isClass = catalogue.Find(prefix) != nullptr || end == name.size();
    if (!result.empty()) result += '.';
    result += isClass ? part : LowerFirst(part);
    start = end + 2;
  }
  return result;
}

std::string NamespaceSchemaName(const std::string& ns) {
  std::string result;
  std::size_t start = 0;
  while (start <= ns.size()) {
    std::size_t end = ns.find("::", start);
    if (end == std::string::npos) end = ns.size();
    if (!result.empty()) result += '.';
    result += LowerFirst(ns.substr(start, end - start));
    start = end + 2;
  }
  return result;
}

const char* CategoryName(Category category) {
  switch (category) {
    case Category::Data:
      return "data type";
    case Category::Fault:
      return "fault";
    case Category::Interface:
      return "interface";
  }
  return "";
}

std::string UpperFirst(const std::string& name) {
  std::string s = name;
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

std::string Upper(const std::string& name) {
  std::string s = name;
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

namespace {

std::string NamespaceDir(const std::string& ns) {
  std::string dir;
  std::size_t start = 0;
  while (start <= ns.size()) {
    std::size_t end = ns.find("::", start);
    if (end == std::string::npos) end = ns.size();
    if (!dir.empty()) dir += '/';
    dir += Lower(ns.substr(start, end - start));
    start = end + 2;
  }
  return dir;
}

}  // namespace

std::string HeaderPath(const TypeDecl& type) {
  // The class path below the namespace, joined with dots.
  std::string classPath = type.name.substr(type.ns.size() + 2);
  std::string file;
  for (std::size_t i = 0; i < classPath.size(); ++i) {
    if (classPath.compare(i, 2, "::") == 0) {
      file += '.';
      ++i;
    } else {
      file += classPath[i];
    }
  }
  return NamespaceDir(type.ns) + "/" + file + ".h";
}

std::string ConstantsHeaderPath(const std::string& ns) { return NamespaceDir(ns) + "/Constants.h"; }

std::string Mangle(const std::string& name) {
  std::string s;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name.compare(i, 2, "::") == 0) {
      s += '_';
      ++i;
    } else {
      s += name[i];
    }
  }
  return s;
}

}  // namespace kelgen
