// A small JSON document model with RFC 6902 application, for checking
// patches against the codec's JSON form independently of any object code:
// apply(patch, Encode(a)) must equal Encode(b) as JSON values (objects
// compare as unordered sets of members).
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace json_doc {

// One node of a parsed JSON document: `kind` says which of the payload fields below is meaningful,
// and the others keep their defaults. Object members stay in source order in a vector, and lookups
// by name are linear.
struct Value {
  enum Kind { null, boolean, integer, unsignedInteger, floating, string, array, object };
  Kind kind = null;
  bool b = false;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
  std::string s;
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;

  // Returns the first member with this name, or null. The pointer is valid only until `members` is
  // next inserted into or erased from.
  Value* Member(const std::string& name) {
    for (auto& m : members) {
      if (m.first == name) return &m.second;
    }
    return nullptr;
  }
};

// Copies a simdjson DOM element recursively into a self-contained Value that holds no views into
// the parser's buffer. Integers keep simdjson's split between INT64 and UINT64 (UINT64 only for
// values above the int64 range).
inline Value From(simdjson::dom::element e) {
  Value v;
  switch (e.type()) {
    case simdjson::dom::element_type::ARRAY:
      v.kind = Value::array;
      for (simdjson::dom::element item : e.get_array()) v.items.push_back(From(item));
      break;
    case simdjson::dom::element_type::OBJECT:
      v.kind = Value::object;
      for (simdjson::dom::key_value_pair field : e.get_object()) {
        // Duplicate keys are all kept in order, and Member then finds only the first.
        v.members.emplace_back(std::string(field.key), From(field.value));
      }
      break;
    case simdjson::dom::element_type::INT64:
      v.kind = Value::integer;
      v.i = e.get_int64();
      break;
    case simdjson::dom::element_type::UINT64:
      v.kind = Value::unsignedInteger;
      v.u = e.get_uint64();
      break;
    case simdjson::dom::element_type::DOUBLE:
      v.kind = Value::floating;
      v.d = e.get_double();
      break;
    case simdjson::dom::element_type::STRING:
      v.kind = Value::string;
      v.s = std::string(std::string_view(e.get_string()));
      break;
    case simdjson::dom::element_type::BOOL:
      v.kind = Value::boolean;
      v.b = e.get_bool();
      break;
    // Leaves the default kind, null.
    case simdjson::dom::element_type::NULL_VALUE:
      break;
  }
  return v;
}

// The parser is local, which is fine because From copies every string out of it. Any parse error
// becomes a std::runtime_error carrying simdjson's message.
inline Value Parse(const std::string& text) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  auto error = parser.parse(text).get(root);
  if (error) throw std::runtime_error(std::string("bad JSON: ") + simdjson::error_message(error));
  return From(root);
}

// Structural equality. Kinds must match exactly, so integer 1, unsigned 1 and floating 1.0 are all
// unequal to one another.
inline bool operator==(const Value& a, const Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Value::null:
      return true;
    case Value::boolean:
      return a.b == b.b;
    case Value::integer:
      return a.i == b.i;
    case Value::unsignedInteger:
      return a.u == b.u;
    case Value::floating:
      // Two NaNs count as equal here, unlike with plain `==`.
      return a.d == b.d || (a.d != a.d && b.d != b.d);
    case Value::string:
      return a.s == b.s;
    case Value::array:
      // Arrays compare item by item in order, recursing through this operator.
      return a.items == b.items;
    case Value::object:
      // Objects compare as unordered sets. With equal sizes, each member of `a` must be found by
      // name in `b` with an equal value, so {"a":1,"b":2} equals {"b":2,"a":1}.
      if (a.members.size() != b.members.size()) return false;
      for (const auto& m : a.members) {
        // The const_cast only serves to call the non-const Member; nothing is written.
        const Value* other = const_cast<Value&>(b).Member(m.first);
        if (other == nullptr || !(*other == m.second)) return false;
      }
      return true;
  }
  return false;
}
inline bool operator!=(const Value& a, const Value& b) { return !(a == b); }

// Splits a JSON Pointer into unescaped tokens. "" names the root and yields no tokens, "/" yields
// one empty token, and "/a~1b/0" yields "a/b" and "0". The loop runs to i == size so that the last
// token is flushed.
inline std::vector<std::string> Tokens(const std::string& pointer) {
  std::vector<std::string> tokens;
  if (pointer.empty()) return tokens;
  if (pointer[0] != '/') throw std::runtime_error("bad pointer " + pointer);
  std::string token;
  for (std::size_t i = 1; i <= pointer.size(); ++i) {
    if (i == pointer.size() || pointer[i] == '/') {
      tokens.push_back(token);
      token.clear();
    } else if (pointer[i] == '~' && i + 1 < pointer.size()) {
      token += pointer[i + 1] == '1' ? '/' : '~';
      ++i;
    } else {
      token += pointer[i];
    }
  }
  return tokens;
}

// Accepts only non-empty all-digit tokens whose value is at most `limit`, inclusive. Callers pass
// size()-1 to name an existing item, or size() to allow an insertion at the end.
inline std::size_t Index(const std::string& token, std::size_t limit) {
  if (token.empty() || token.find_first_not_of("0123456789") != std::string::npos) {
    throw std::runtime_error("bad index " + token);
  }
  const std::size_t index = std::stoul(token);
  if (index > limit) throw std::runtime_error("index out of range " + token);
  return index;
}

// The parent of the place `tokens` names, and its last token.
inline Value& Parent(Value& root, const std::vector<std::string>& tokens) {
  // Walks every token but the last, stepping into object members by name and array items by index,
  // so the caller can act on the last step itself.
  Value* at = &root;
  for (std::size_t k = 0; k + 1 < tokens.size(); ++k) {
    if (at->kind == Value::object) {
      at = at->Member(tokens[k]);
      if (at == nullptr) throw std::runtime_error("no member " + tokens[k]);
    } else if (at->kind == Value::array) {
      at = &at->items[Index(tokens[k], at->items.size() - 1)];
    } else {
      throw std::runtime_error("cannot step into a scalar at " + tokens[k]);
    }
  }
  return *at;
}

// Returns the removed value so that a move can reinsert it. Erasing keeps the order of the
// remaining members or items.
inline Value Remove(Value& root, const std::string& pointer) {
  const auto tokens = Tokens(pointer);
  if (tokens.empty()) throw std::runtime_error("cannot remove the root");
  Value& parent = Parent(root, tokens);
  if (parent.kind == Value::object) {
    for (auto it = parent.members.begin(); it != parent.members.end(); ++it) {
      if (it->first == tokens.back()) {
        Value removed = std::move(it->second);
        parent.members.erase(it);
        return removed;
      }
    }
    throw std::runtime_error("remove: no member " + pointer);
  }
  // Rejects a scalar parent and an empty array before size()-1 is computed.
  if (parent.kind != Value::array || parent.items.empty())
    throw std::runtime_error("remove " + pointer);
  const std::size_t index = Index(tokens.back(), parent.items.size() - 1);
  Value removed = std::move(parent.items[index]);
  parent.items.erase(parent.items.begin() + static_cast<std::ptrdiff_t>(index));
  return removed;
}

// An empty pointer replaces the whole document. An existing member is overwritten in place rather
// than duplicated.
inline void Add(Value& root, const std::string& pointer, Value value) {
  const auto tokens = Tokens(pointer);
  if (tokens.empty()) {
    root = std::move(value);
    return;
  }
  Value& parent = Parent(root, tokens);
  if (parent.kind == Value::object) {
    if (Value* existing = parent.Member(tokens.back())) {
      *existing = std::move(value);
    } else {
      parent.members.emplace_back(tokens.back(), std::move(value));
    }
    return;
  }
  if (parent.kind != Value::array) throw std::runtime_error("add into a scalar " + pointer);
  // "-" appends. An index may equal the size, so for items [x, y], "/1" inserts before y and "/2"
  // appends after it.
  const std::size_t index =
      tokens.back() == "-" ? parent.items.size() : Index(tokens.back(), parent.items.size());
  parent.items.insert(parent.items.begin() + static_cast<std::ptrdiff_t>(index), std::move(value));
}

// Unlike Add, Replace requires the member or item to exist already.
inline void Replace(Value& root, const std::string& pointer, Value value) {
  const auto tokens = Tokens(pointer);
  if (tokens.empty()) {
    root = std::move(value);
    return;
  }
  Value& parent = Parent(root, tokens);
  if (parent.kind == Value::object) {
    Value* existing = parent.Member(tokens.back());
    if (existing == nullptr) throw std::runtime_error("replace: no member " + pointer);
    *existing = std::move(value);
    return;
  }
  if (parent.kind != Value::array || parent.items.empty())
    throw std::runtime_error("replace " + pointer);
  parent.items[Index(tokens.back(), parent.items.size() - 1)] = std::move(value);
}

// Applies the add, remove, replace and move operations of `patch` in order.
// Throws std::runtime_error when one does not apply (RFC 6902: a `remove`
// or `replace` of a missing member, an index out of range).
inline Value Apply(const std::string& patch, Value document) {
  // `document` is a copy. Operations apply to it one after another, and the first failing
  // operation throws and discards it.
  const Value ops = Parse(patch);
  if (ops.kind != Value::array) throw std::runtime_error("a patch is an array");
  for (const Value& op : ops.items) {
    const Value* name = const_cast<Value&>(op).Member("op");
    const Value* path = const_cast<Value&>(op).Member("path");
    if (name == nullptr || path == nullptr) throw std::runtime_error("op or path missing");
    const Value* value = const_cast<Value&>(op).Member("value");
    if (name->s == "add") {
      Add(document, path->s, *value);
    } else if (name->s == "remove") {
      Remove(document, path->s);
    } else if (name->s == "replace") {
      Replace(document, path->s, *value);
    } else if (name->s == "move") {
      const Value* from = const_cast<Value&>(op).Member("from");
      // A move is a remove followed by an add, so `path` is resolved after the removal. In a
      // three-item array, moving "/0" to "/2" appends the item, since only two items remain when
      // the add runs.
      Value moved = Remove(document, from->s);
      Add(document, path->s, std::move(moved));
    } else {
      // Operations such as test and copy are rejected.
      throw std::runtime_error("unexpected op " + name->s);
    }
  }
  return document;
}

}  // namespace json_doc
