// Helpers the C++ emitters share.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "../Model.h"

namespace kelgen::emit {

// The first line of every generated C++ file.
extern const char* const kBanner;

// C++ spellings of field kinds.
std::string ElementType(const FieldType& t);
bool IsDataLike(const FieldType& t);
std::string ArrayType(const FieldType& t);
std::string MemberType(const FieldType& t);
bool IsScalar(const FieldType& t);
std::string ParamType(const FieldType& t);
// The runtime's ::Pyrm::FieldKind enumerator of a field kind.
std::string FieldKindName(const FieldType& t);
// Property flags as C++, by the runtime's names
// ("::Pyrm::kFlagArray | ::Pyrm::kFlagOptional"; "0u" for none).
std::string FlagsExpression(unsigned flags);

// Descriptor symbols (internal to the library).
std::string DescName(const std::string& typeName);
std::string DescArrayName(const std::string& typeName);
std::string BaseClass(const TypeDecl& type);
std::string BaseDescriptor(const TypeDecl& type);

// Full constructor parameters of a chain.
struct Param {
  std::string decl;  // "const std::string& key"
  std::string name;  // "key"
};
void ChainParams(const TypeDecl& type, std::vector<Param>& params);
// Short lists on one line, longer ones one parameter a line.
std::string ParamList(const std::vector<Param>& params, const char* indent);
std::size_t BaseParamCount(const TypeDecl& type);
bool HasHeldFields(const TypeDecl& type);
// Whether the class derives directly from the runtime's DynamicData.
bool OnDynamicData(const TypeDecl& type);

// The definitions of an enumeration's string constants in `scope`.
void EmitEnumConstants(const Enumeration& e, const std::string& scope, std::ostream& out);

}  // namespace kelgen::emit
