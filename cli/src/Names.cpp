/*
 * Makes the C++ names shown beside schema names: demangles a `type_info` with the ABI demangler,
 * keeping the mangled text when that fails, and for an enumeration without a native type builds a
 * scope from its dotted schema name.
 */
#include "Names.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace KelTool {
namespace {

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

std::string CppName(const std::type_info& info) {
  int status = 0;
  // The demangler's buffer is released with `std::free` by the `unique_ptr`.
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(info.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(info.name());
}

std::string CppName(const Pyrm::Type& type) {
  const std::type_info* info = type.GetTypeInfo();
  return info != nullptr ? CppName(*info) : std::string();
}

// Made from the schema name by upper-casing the first letter of each
// component (the schema writes namespaces with a lower-case first letter).
std::string CatalogueCppName(const Pyrm::Type& type) {
  std::string cpp = CppName(type);
  // A native name, or any non-enumeration type, is returned as is, even when empty.
  if (!cpp.empty() || type.GetKind() != Pyrm::TypeKind::Enumeration) return cpp;
  const std::string schema = type.GetName();
  std::size_t start = 0;
  // `<=` lets the part after the last dot be taken too; "a.b" gives "A::B".
  while (start <= schema.size()) {
    std::size_t end = std::min(schema.find('.', start), schema.size());
    std::string part = schema.substr(start, end - start);
    if (!part.empty())
      part[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(part[0])));
    cpp += (cpp.empty() ? "" : "::") + part;
    start = end + 1;
  }
  return cpp;
}

CppQualifiedName SplitCppName(const std::string& cpp) {
  // The split is at the last "::": "A::B::C" gives scope "A::B", name "C".
  const std::size_t last = cpp.rfind("::");
  if (last == std::string::npos) return {std::string(), cpp};
  return {cpp.substr(0, last), cpp.substr(last + 2)};
}

std::string ConstantName(const std::string& scope, const std::string& prefix,
                         const std::string& value) {
  // Scope "S", prefix "state", value "queued" give "S::STATE_QUEUED".
  return scope + "::" + Upper(prefix) + "_" + Upper(value);
}

}  // namespace KelTool
