/*
 * Turns qualified schema names into the strings the emitters write: C++ identifiers, dotted schema
 * names, header paths, constant names and mangled symbols. Most functions split a name at "::"
 * with SplitScopes and rejoin the parts with another separator, changing each part's case on the
 * way.
 */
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

// The identity change, JoinScopes' default, so parts keep their case.
std::string AsIs(std::string s) { return s; }

// The parts of `name`, each changed by `change`, joined by `separator`.
std::string JoinScopes(const std::string& name, char separator,
                       std::string (*change)(std::string) = AsIs) {
  const std::vector<std::string> parts = SplitScopes(name);
  // SplitScopes returns at least one part even for an empty name, so front() always has an
  // element.
  std::string joined = change(parts.front());
  for (std::size_t i = 1; i < parts.size(); ++i) joined += separator + change(parts[i]);
  return joined;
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
  // A reserved name gets one trailing underscore: "class" becomes "class_" and "NULL" becomes
  // "NULL_". The match is case-sensitive, so "Class" passes unchanged.
  return reserved.count(name) != 0 ? name + "_" : name;
}

std::string Qualified(const std::string& name) { return "::" + name; }

std::vector<std::string> SplitScopes(const std::string& name) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  // The loop runs while start is at most the length, so a trailing "::" or an empty name yields an
  // empty last part: "A::" gives {"A", ""} and "" gives {""}.
  while (start <= name.size()) {
    std::size_t end = name.find("::", start);
    if (end == std::string::npos) end = name.size();
    parts.push_back(name.substr(start, end - start));
    start = end + 2;
  }
  return parts;
}

std::string ScopeOf(const std::string& name) {
  // Splits at the last "::", so "A::B::C" gives scope "A::B"; a name without "::" has an empty
  // scope.
  const std::size_t at = name.rfind("::");
  return at == std::string::npos ? std::string() : name.substr(0, at);
}

std::string LastName(const std::string& name) {
  const std::size_t at = name.rfind("::");
  return at == std::string::npos ? name : name.substr(at + 2);
}

std::string EnumerationName(const Enumeration& e) { return e.scope + "::" + e.upperName; }

std::string EnumConstantName(const Enumeration& e, const std::string& value) {
  return e.upperName + "_" + Upper(value);
}

std::string MethodConstantName(const std::string& method) { return "METHOD_" + Upper(method); }

// Walks growing prefixes of the name. A prefix the catalogue knows as a class keeps its case, and
// so does the last part; any other part is taken as a namespace and gets a lower first letter. For
// "Kel::TaskInfo::STATE" with Kel::TaskInfo in the catalogue, the parts become "kel", "TaskInfo"
// and "STATE", giving "kel.TaskInfo.STATE".
std::string SchemaName(const Catalogue& catalogue, const std::string& name) {
  std::string result;
  std::string prefix;
  const std::vector<std::string> parts = SplitScopes(name);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    prefix = prefix.empty() ? parts[i] : prefix + "::" + parts[i];
    const bool isClass = catalogue.Find(prefix) != nullptr || i + 1 == parts.size();
    if (!result.empty()) result += '.';
    result += isClass ? parts[i] : LowerFirst(parts[i]);
  }
  return result;
}

// Only the first letter of each part is lowered, so "Kel::VmOps" gives "kel.vmOps".
std::string NamespaceSchemaName(const std::string& ns) { return JoinScopes(ns, '.', LowerFirst); }

const char* CategoryName(Category category) {
  switch (category) {
    case Category::Data:
      return "data type";
    case Category::Fault:
      return "fault";
    case Category::Interface:
      return "interface";
  }
  // Reached only for a value outside the three enumerators, which gives an empty name.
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

// Lowers every letter of every part and joins the parts with '/': "Kel::Vm" becomes "kel/vm".
std::string NamespaceDir(const std::string& ns) { return JoinScopes(ns, '/', Lower); }

}  // namespace

// Expects the name to begin with ns followed by "::". Cutting those off leaves the class path,
// whose scopes become dots. For ns "Kel::Vm::Device" and name
// "Kel::Vm::Device::VirtualDevice::BackingInfo", the result is
// "kel/vm/device/VirtualDevice.BackingInfo.h".
std::string HeaderPath(const TypeDecl& type) {
  // The class path below the namespace, joined with dots.
  return NamespaceDir(type.ns) + "/" + JoinScopes(type.name.substr(type.ns.size() + 2), '.') + ".h";
}

std::string ConstantsHeaderPath(const std::string& ns) { return NamespaceDir(ns) + "/Constants.h"; }

// Every "::" becomes '_', and each part keeps its case.
std::string Mangle(const std::string& name) { return JoinScopes(name, '_'); }

}  // namespace kelgen
