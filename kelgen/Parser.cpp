/*
 * Reads one schema file into the catalogue. Lex turns the text into tokens with line numbers, and
 * Parser walks those tokens by recursive descent, one declaration at a time, adding types by name
 * and enumerations in order. A type may be declared with "declare" before or after its definition;
 * every mention goes through Declare, which rejects a changed category or base. The first error,
 * lexical or syntactic, ends the file with one SchemaError, and whatever was already added to the
 * catalogue stays.
 */
#include "Parser.h"

#include <cctype>

#include "Kinds.h"

namespace kelgen {

namespace {

enum class Tok { Name, Number, Punct, End };

struct Token {
  Tok kind = Tok::End;
  std::string text;
  int line = 0;
};

// Names are letters, digits and underscores, joined by "::".
std::vector<Token> Lex(const std::string& file, const std::string& text) {
  std::vector<Token> tokens;
  int line = 1;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const char c = text[i];
    // Newlines are tested before other whitespace so that the line count sees every one.
    if (c == '\n') {
      ++line;
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '#') {
      while (i < n && text[i] != '\n') ++i;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      // A name takes "::" only when a letter or underscore follows, so "Kel::Vm" is one token. In
      // "a: int", or a trailing "A::", the name stops before the colons and each ':' becomes
      // punctuation.
      std::size_t start = i;
      while (i < n) {
        if (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_') {
          ++i;
        } else if (text[i] == ':' && i + 2 < n && text[i + 1] == ':' &&
                   (std::isalpha(static_cast<unsigned char>(text[i + 2])) || text[i + 2] == '_')) {
          i += 2;
        } else {
          break;
        }
      }
      tokens.push_back({Tok::Name, text.substr(start, i - start), line});
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      // Numbers are bare digit runs with no sign or base prefix: "0x10" lexes as the number "0"
      // and then the name "x10".
      std::size_t start = i;
      while (i < n && std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
      tokens.push_back({Tok::Number, text.substr(start, i - start), line});
    } else if (c == '{' || c == '}' || c == ':' || c == ',' || c == '[' || c == ']') {
      tokens.push_back({Tok::Punct, std::string(1, c), line});
      ++i;
    } else {
      // Any other character, such as '-' or ';', fails the whole file at its line.
      throw SchemaError{{file, line}, std::string("unexpected character '") + c + "'"};
    }
  }
  // The End token closes the list, so Peek always has a token to return.
  tokens.push_back({Tok::End, "", line});
  return tokens;
}

class Parser {
 public:
  Parser(const std::string& file, std::vector<Token> tokens, Catalogue& catalogue)
      : file_(file), tokens_(std::move(tokens)), catalogue_(catalogue) {}

  void Run() {
    while (Peek().kind != Tok::End) Declaration();
  }

 private:
  const Token& Peek(std::size_t ahead = 0) const {
    // Clamps to the last token, End, so looking past the end keeps returning End instead of
    // indexing beyond the vector.
    return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
  }
  // Uses the line of the token not yet consumed, so errors point at the token that was found.
  Location Loc() const { return {file_, Peek().line}; }
  [[noreturn]] void Fail(const std::string& message) const { throw SchemaError{Loc(), message}; }

  bool IsPunct(const char* p) const { return Peek().kind == Tok::Punct && Peek().text == p; }
  bool IsWord(const char* w) const { return Peek().kind == Tok::Name && Peek().text == w; }
  void Expect(const char* p) {
    if (!IsPunct(p)) {
      Fail(std::string("expected '") + p + "' but found '" + Describe(Peek()) + "'");
    }
    ++pos_;
  }
  static std::string Describe(const Token& t) {
    return t.kind == Tok::End ? "end of file" : t.text;
  }
  std::string Name(const char* what) {
    if (Peek().kind != Tok::Name)
      Fail(std::string("expected ") + what + " but found '" + Describe(Peek()) + "'");
    return tokens_[pos_++].text;
  }
  unsigned Number(const char* what) {
    if (Peek().kind != Tok::Number) Fail(std::string("expected ") + what);
    const std::string& text = tokens_[pos_++].text;
    // At most ten digits keeps stoull from overflowing. The value must also fit in 32 bits:
    // "4294967295" passes and "4294967296" fails.
    if (text.size() > 10) Fail(std::string(what) + " out of range");
    unsigned long long value = std::stoull(text);
    if (value > 0xFFFFFFFFull) Fail(std::string(what) + " out of range");
    return static_cast<unsigned>(value);
  }

  void Declaration() {
    const Location loc = Loc();
    bool declareOnly = false;
    // "declare" only registers a name and its base. "declare enum" is not read as an enumeration;
    // it fails below as the unknown declaration 'enum'.
    if (IsWord("declare")) {
      declareOnly = true;
      ++pos_;
    }
    const std::string word = Name("a declaration (data, fault, interface, enum, declare)");
    if (word == "enum" && !declareOnly) {
      EnumDecl(loc);
      return;
    }
    Category category;
    if (word == "data") {
      category = Category::Data;
    } else if (word == "fault") {
      category = Category::Fault;
    } else if (word == "interface") {
      category = Category::Interface;
    } else {
      throw SchemaError{loc, "unknown declaration '" + word + "'"};
    }
    const std::string name = Name("a type name");
    std::string base;
    if (IsPunct(":")) {
      ++pos_;
      base = Name("a base type name");
    }
    // Registered first, then checked: a second definition fails, but any number of declarations,
    // before or after the definition, pass.
    TypeDecl* type = Declare(category, name, base, loc);
    if (declareOnly) return;
    if (type->defined) {
      throw SchemaError{
          loc, "type " + name + " is defined twice (first at " + type->loc.ToString() + ")"};
    }
    type->defined = true;
    // The definition's location replaces the first declaration's, so later messages point at the
    // body.
    type->loc = loc;
    Expect("{");
    if (category == Category::Interface) {
      InterfaceBody(*type);
    } else {
      while (!IsPunct("}")) FieldDecl(*type);
    }
    Expect("}");
  }

  // Finds or creates the type by its full name. An existing type must keep its category, and a
  // base given both times must match. A base given only now fills an empty one, so "declare data
  // A" followed by "data A : B" gives A the base B.
  TypeDecl* Declare(Category category, const std::string& name, const std::string& base,
                    const Location& loc) {
    TypeDecl* type = catalogue_.Find(name);
    if (type == nullptr) {
      catalogue_.types.push_back(std::make_unique<TypeDecl>());
      type = catalogue_.types.back().get();
      type->category = category;
      type->name = name;
      type->baseName = base;
      type->loc = loc;
      catalogue_.byName[name] = type;
      return type;
    }
    if (type->category != category) {
      throw SchemaError{
          loc, "type " + name + " was declared as another kind of type at " + type->loc.ToString()};
    }
    if (!base.empty() && !type->baseName.empty() && base != type->baseName) {
      throw SchemaError{loc, "type " + name + " has base " + base + " here but " + type->baseName +
                                 " at " + type->loc.ToString()};
    }
    if (type->baseName.empty()) type->baseName = base;
    return type;
  }

  void InterfaceBody(TypeDecl& type) {
    while (!IsPunct("}")) {
      const std::string word = Name("'properties' or 'methods'");
      if (word == "properties") {
        type.properties = static_cast<int>(Number("a property count"));
      } else if (word == "methods") {
        type.methods.push_back(Name("a method name"));
        while (IsPunct(",")) {
          ++pos_;
          type.methods.push_back(Name("a method name"));
        }
      } else {
        Fail("unknown interface item '" + word + "'");
      }
    }
  }

  void FieldDecl(TypeDecl& type) {
    Field field;
    field.loc = Loc();
    field.name = Name("a field name");
    // Lex joins "::" into names, so a qualified field name gets through the lexer and is refused
    // here.
    if (field.name.find("::") != std::string::npos) Fail("a field name cannot be qualified");
    Expect(":");
    field.type = Kind();
    // Attributes may come in any order; "keyref" may repeat without effect, while "flags" given
    // twice fails.
    while (IsPunct(",")) {
      ++pos_;
      const std::string attribute = Name("'flags' or 'keyref'");
      if (attribute == "flags") {
        if (field.hasFlags) Fail("flags given twice for field " + field.name);
        field.hasFlags = true;
        field.flags = Number("a flags word");
      } else if (attribute == "keyref") {
        field.keyRef = true;
      } else {
        Fail("unknown field attribute '" + attribute + "'");
      }
    }
    // Compares against the fields read so far and reports the error at the second field, quoting
    // the first one's location.
    for (const Field& other : type.fields) {
      if (other.name == field.name) {
        throw SchemaError{field.loc, "duplicate field '" + field.name + "' in " + type.name +
                                         " (first at " + other.loc.ToString() + ")"};
      }
    }
    type.fields.push_back(std::move(field));
  }

  // "optional" is a separate word before the element. "data" and "enum" take a type name that is
  // only stored here, and any other word must be the spelling of a plain kind. A following "[]"
  // marks an array, so "optional int[]" parses with both flags set, a combination for which KindOf
  // returns null.
  FieldType Kind() {
    FieldType kind;
    std::string word = Name("a field kind");
    if (word == "optional") {
      kind.optional = true;
      word = Name("a field kind after 'optional'");
    }
    if (word == "data" || word == "enum") {
      kind.base = word == "data" ? BaseKind::Data : BaseKind::Enum;
      kind.refName = Name(word == "data" ? "a data type name" : "an enumeration type name");
    } else {
      if (!ElementBySpelling(word, kind.base)) Fail("unknown field kind '" + word + "'");
    }
    if (IsPunct("[")) {
      ++pos_;
      Expect("]");
      kind.array = true;
    }
    return kind;
  }

  // Reads "enum Scope NAME [: Native] { values }". Commas between values are optional, so "{a b}"
  // and "{a, b,}" both parse; an empty list fails at the declaration's location.
  void EnumDecl(const Location& loc) {
    auto enumeration = std::make_unique<Enumeration>();
    enumeration->loc = loc;
    enumeration->scope = Name("an enumeration scope");
    enumeration->upperName = Name("an enumeration name");
    if (IsPunct(":")) {
      ++pos_;
      enumeration->nativeName = Name("a native enumeration type name");
    }
    Expect("{");
    while (!IsPunct("}")) {
      enumeration->values.push_back(Name("an enumeration value"));
      if (IsPunct(",")) ++pos_;
    }
    Expect("}");
    if (enumeration->values.empty()) throw SchemaError{loc, "enumeration without values"};
    catalogue_.enums.push_back(std::move(enumeration));
  }

  std::string file_;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  Catalogue& catalogue_;
};

}  // namespace

// The error is collected rather than thrown, at most one per file, so several files parsed into
// one catalogue can each report their first error.
void ParseSchema(const std::string& file, const std::string& text, Catalogue& catalogue,
                 std::vector<SchemaError>& errors) {
  try {
    Parser(file, Lex(file, text), catalogue).Run();
  } catch (const SchemaError& error) {
    errors.push_back(error);
  }
}

}  // namespace kelgen
