// The data-object protocol of wrappers: repr, str, == (strict), matches
// (partial templates), copy and deepcopy (the object model's clone), pickle
// (through the JSON text). Long operations let the GIL go (Binding.h).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ArrayItems.h"
#include "Names.h"
#include "Objects.h"
#include "kel/change/Patch.h"
#include "kel/json/Json.h"
#include "pyrm/Array.h"
#include "pyrm/Builtins.h"
#include "pyrm/Fault.h"
#include "pyrm/FieldVisit.h"

namespace Kel {
namespace Python {
// The identifying fields of each class met by repr (IdentifyingFields).
struct IdentifyingTable {
  std::unordered_map<const Pyrm::DataObjectType*, std::vector<std::size_t>> byType;
};

namespace {

constexpr std::size_t kReprLimit = 200;
constexpr Py_ssize_t kReprValueLimit = 60;

// Appends repr(value), a long str or bytes value cut first.
bool AppendRepr(std::string& out, PyObject* value) {
  PyObject* shown;
  bool cut = false;
  if ((PyUnicode_Check(value) && PyUnicode_GET_LENGTH(value) > kReprValueLimit) ||
      (PyBytes_Check(value) && PyBytes_GET_SIZE(value) > kReprValueLimit)) {
    PyObject* head = PySequence_GetSlice(value, 0, kReprValueLimit);
    if (head == nullptr) return false;
    shown = PyObject_Repr(head);
    Py_DECREF(head);
    cut = true;
  } else {
    shown = PyObject_Repr(value);
  }
  if (shown == nullptr) return false;
  Py_ssize_t size;
  const char* text = PyUnicode_AsUTF8AndSize(shown, &size);
  if (text != nullptr) {
    out.append(text, static_cast<std::size_t>(size));
    if (cut) out += "...";
  }
  Py_DECREF(shown);
  return text != nullptr;
}

// Appends the short form of a held object or array ("kel.vm.FileInfo(...)",
// "[2 items]"), nothing for null; false for other values (MoRef, boxed),
// which are shown whole.
bool ShortForm(const Pyrm::Any* held, std::string& out) {
  if (held == nullptr) return true;
  const Pyrm::Type* type = held->_GetType();
  if (type->GetKind() == Pyrm::TypeKind::Array) {
    const std::size_t length = static_cast<const Pyrm::Collection*>(held)->GetCollectionLength();
    out += "[" + std::to_string(length) + (length == 1 ? " item]" : " items]");
    return true;
  }
  if (type->GetKind() != Pyrm::TypeKind::DataObject || type == &Pyrm::Builtin::kMoRef) {
    return false;
  }
  out += PythonFullName(type->GetName()) + "(...)";
  return true;
}

// Whether a field says which object this is: a field named key, id, name,
// label or uuid that is not an array (the names the catalogue gives its
// identifiers: a device's or an event's key, an entity's name, a
// description's label). The repr shows them first, so that it names the
// object even when it is cut.
bool Identifies(const Pyrm::FieldInfo& field) {
  const char* name = field.name;
  bool named = false;
  switch (name[0]) {
    case 'k':
      named = std::strcmp(name, "key") == 0;
      break;
    case 'i':
      named = std::strcmp(name, "id") == 0;
      break;
    case 'n':
      named = std::strcmp(name, "name") == 0;
      break;
    case 'l':
      named = std::strcmp(name, "label") == 0;
      break;
    case 'u':
      named = std::strcmp(name, "uuid") == 0;
      break;
    default:
      return false;
  }
  return named && Pyrm::InfoOf(field.kind).shape != Pyrm::FieldShape::Array;
}

// The indices (as GetAllField counts) of a class's identifying fields,
// found on its first repr. The table is only read and added to with the
// GIL held, and nothing in it calls Python; its entries stay where they
// are (it holds nodes) while the repr that asked goes on.
const std::vector<std::size_t>& IdentifyingFields(const Pyrm::DataObjectType* type) {
  if (gState.identifying == nullptr) gState.identifying = new IdentifyingTable();
  auto& table = gState.identifying->byType;
  auto found = table.find(type);
  if (found != table.end()) return found->second;
  std::vector<std::size_t> indices;
  const std::size_t count = type->GetAllFieldCount();
  for (std::size_t i = 0; i < count; ++i) {
    if (Identifies(type->GetAllField(i))) indices.push_back(i);
  }
  return table.emplace(type, std::move(indices)).first->second;
}

// "kel.vm.ConfigSpec(name='web-01', memoryMB=4096, files=kel.vm.FileInfo(...))":
// the fields that are set, the identifying ones first (see Identifies), then
// the others in declaration order, nested objects in short form, cut at
// about 200 characters.
template <bool Fault>
PyObject* Repr(PyObject* self) {
  Pyrm::DataObject* object = ObjectOf<Fault>(self);
  try {
    const Pyrm::DataObjectType* type = object->_GetDataType();
    std::string out = PythonFullName(type->GetName()) + "(";
    const std::size_t count = type->GetAllFieldCount();
    bool first = true;
    bool full = false;
    const std::vector<std::size_t>& named = IdentifyingFields(type);
    for (std::size_t n = 0; n < named.size() + count && !full; ++n) {
      std::size_t i = n < named.size() ? named[n] : n - named.size();
      if (n >= named.size() && std::find(named.begin(), named.end(), i) != named.end()) continue;
      const Pyrm::FieldInfo& field = type->GetAllField(i);
      const Pyrm::FieldShape shape = Pyrm::InfoOf(field.kind).shape;
      std::string piece = AttributeName(field.name) + "=";
      if (shape == Pyrm::FieldShape::Array) {
        const auto* array = static_cast<const Pyrm::Collection*>(field.GetArray(object));
        const std::size_t length = array != nullptr ? array->GetCollectionLength() : 0;
        if (length == 0) continue;
        piece += "[" + std::to_string(length) + (length == 1 ? " item]" : " items]");
      } else if (shape == Pyrm::FieldShape::Reference &&
                 ShortForm(field.GetReference(object), piece)) {
        if (piece.back() == '=') continue;  // null
      } else {
        PyObject* value = GetField(field, object);
        if (value == nullptr) return nullptr;
        const bool ok = value == Py_None || AppendRepr(piece, value);
        const bool none = value == Py_None;
        Py_DECREF(value);
        if (!ok) return nullptr;
        if (none) continue;
      }
      if (!first) out += ", ";
      first = false;
      out += piece;
      full = out.size() > kReprLimit;
    }
    if (out.size() > kReprLimit) {
      std::size_t end = kReprLimit;
      while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
      out.resize(end);
      out += "...";
    }
    out += ")";
    return PyUnicode_DecodeUTF8(out.data(), static_cast<Py_ssize_t>(out.size()), "surrogateescape");
  } catch (...) {
    return RaiseCurrent();
  }
}

// str(obj): the indented JSON text form.
PyObject* DataStr(PyObject* self) {
  Strob::Ref<Pyrm::DataObject> object(ObjectOf<false>(self));
  try {
    std::string text;
    WithoutGilIfLong(WorkOfGraph(object.get()), [&] { text = Kel::ToString(object.get()); });
    return ToPython(text);
  } catch (...) {
    return RaiseCurrent();
  }
}

// str(fault): the fault as the runtime describes its exception.
PyObject* FaultStr(PyObject* self) {
  auto* fault = static_cast<Pyrm::MethodFault*>(ObjectOf<true>(self));
  try {
    std::unique_ptr<Pyrm::MethodFault::Exception> error(fault->CreateException());
    return ToPython(Kel::ToString(*error));
  } catch (...) {
    return RaiseCurrent();
  }
}

// _IsEqual with both objects held, without the GIL when long: its work is
// at most `b`'s graph (a template's, or either graph when strict, as the
// comparison stops where they differ).
bool Equal(Pyrm::DataObject* a, Pyrm::DataObject* b, bool partial) {
  Strob::Ref<Pyrm::DataObject> holdA(a);
  Strob::Ref<Pyrm::DataObject> holdB(b);
  bool equal = false;
  WithoutGilIfLong(WorkOfGraph(b), [&] { equal = a->_IsEqual(b, partial); });
  return equal;
}

template <bool Fault>
PyObject* RichCompare(PyObject* self, PyObject* other, int op) {
  Pyrm::DataObject* theirs = DataOrNull(other);
  if ((op != Py_EQ && op != Py_NE) || theirs == nullptr) Py_RETURN_NOTIMPLEMENTED;
  try {
    const bool equal = Equal(ObjectOf<Fault>(self), theirs, false);
    return PyBool_FromLong(equal == (op == Py_EQ));
  } catch (...) {
    return RaiseCurrent();
  }
}

// The paths, as Kel::Change::Explain writes them, of the required value
// fields in `pattern`'s graph that hold their class's defaults: the fields
// a template document would have left out. Walks the graph without
// recursion, each object once.
// Whether the value field `field` of `object` holds what it holds in
// `fresh`, a new instance of its class: compared as the codec writes them.
// A value the codec cannot write (a string that is not UTF-8) is no
// default, which always can be written.
bool HoldsDefault(const Pyrm::FieldInfo& field, const Pyrm::DataObject& object,
                  const Pyrm::DataObject& fresh) {
  try {
    return Kel::Json::EncodeField(field, object) == Kel::Json::EncodeField(field, fresh);
  } catch (const Kel::Json::EncodeError&) {
    return false;
  }
}

std::vector<std::string> DefaultedPaths(Pyrm::DataObject* pattern) {
  std::vector<std::string> paths;
  std::unordered_map<const Pyrm::DataObjectType*, Strob::Ref<Pyrm::DataObject>> defaults;
  std::unordered_map<const Pyrm::Any*, bool> seen;
  std::vector<std::pair<Pyrm::Any*, std::string>> pending{{pattern, std::string()}};
  while (!pending.empty()) {
    auto [value, path] = std::move(pending.back());
    pending.pop_back();
    if (value == nullptr || !seen.emplace(value, true).second) continue;
    if (auto* items = dynamic_cast<Pyrm::DataArrayBase*>(value)) {
      for (std::size_t i = 0; i < items->GetLength(); ++i) {
        pending.emplace_back(items->GetAnyAt(i), path + "[" + std::to_string(i) + "]");
      }
      continue;
    }
    if (value->_GetType()->GetKind() != Pyrm::TypeKind::DataObject) continue;
    auto* object = static_cast<Pyrm::DataObject*>(value);
    const Pyrm::DataObjectType* type = object->_GetDataType();
    Strob::Ref<Pyrm::DataObject>& fresh = defaults[type];
    if (!fresh) fresh.reset(type->CreateInstance());
    for (std::size_t i = 0, n = type->GetAllFieldCount(); i < n; ++i) {
      const Pyrm::FieldInfo& field = type->GetAllField(i);
      const Pyrm::FieldShape shape = Pyrm::InfoOf(field.kind).shape;
      if (Pyrm::IsReferenceShape(shape) || Pyrm::IsArrayShape(shape)) {
        // A null reference and an unset or empty array are what a template
        // document leaves out: they match anything, required or not.
        Pyrm::Any* held =
            Pyrm::IsArrayShape(shape) ? field.GetArray(object) : field.GetReference(object);
        if (held == nullptr ||
            (Pyrm::IsArrayShape(shape) &&
             static_cast<const Pyrm::Collection*>(held)->GetCollectionLength() == 0)) {
          paths.push_back(path + "." + field.name);
        } else {
          pending.emplace_back(held, path + "." + field.name);
        }
      } else if ((shape == Pyrm::FieldShape::Value || shape == Pyrm::FieldShape::Enum) && fresh &&
                 HoldsDefault(field, *object, *fresh)) {
        paths.push_back(path + "." + field.name);
      }
    }
  }
  return paths;
}

template <bool Fault>
PyObject* Matches(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kNames[] = {"template", "stated_only", nullptr};
  PyObject* pattern;
  int statedOnly = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$p:matches", const_cast<char**>(kNames),
                                   &pattern, &statedOnly)) {
    return nullptr;
  }
  Pyrm::DataObject* object = ObjectOf<Fault>(self);
  try {
    if (PyUnicode_Check(pattern)) {
      // A template document: fields it leaves out, required ones too, match
      // anything; without stated_only, required ones left out are compared
      // with their defaults.
      Py_ssize_t size;
      const char* text = PyUnicode_AsUTF8AndSize(pattern, &size);
      if (text == nullptr) return nullptr;
      Kel::Change::TemplateOptions options;
      options.objectModelRule = statedOnly == 0;
      Strob::Ref<Pyrm::DataObject> hold(object);
      const std::string_view document(text, static_cast<std::size_t>(size));
      bool matches = false;
      WithoutGilIfLong(WorkOfText(document.size()) + WorkOfGraph(object), [&] {
        matches = Kel::Change::MatchTemplate(*object, document, options).Matches();
      });
      return PyBool_FromLong(matches);
    }
    Pyrm::DataObject* theirs = UnwrapData(pattern, "template");
    if (theirs == nullptr) return nullptr;
    if (statedOnly != 0) {
      // An object states the fields that differ from their defaults.
      Strob::Ref<Pyrm::DataObject> holdA(object);
      Strob::Ref<Pyrm::DataObject> holdB(theirs);
      bool matches = false;
      WithoutGilIfLong(WorkOfGraph(object, theirs), [&] {
        matches = Kel::Change::Explain(*object, *theirs, DefaultedPaths(theirs)).Matches();
      });
      return PyBool_FromLong(matches);
    }
    return PyBool_FromLong(Equal(object, theirs, true));
  } catch (...) {
    return RaiseCurrent();
  }
}

template <bool Fault>
PyObject* Copy(PyObject* self, PyObject*) {
  Strob::Ref<Pyrm::DataObject> object(ObjectOf<Fault>(self));
  try {
    Strob::Ref<Pyrm::Any> copy;
    WithoutGilIfLong(WorkOfGraph(object.get()), [&] { copy.reset(object->_Clone()); });
    return Wrap(copy.get());
  } catch (...) {
    return RaiseCurrent();
  }
}

template <bool Fault>
PyObject* DeepCopy(PyObject* self, PyObject*) {
  return Copy<Fault>(self, nullptr);
}

// The pickled form of an object the codec cannot write (a string that is
// not UTF-8, an enumeration value with no name): its class and its fields'
// values, set again one by one by _kel._from_fields (FromFields), which
// stores the numbers of enumeration values with no name as they were.
template <bool Fault>
PyObject* ReduceByFields(PyObject* self) {
  Pyrm::DataObject* object = ObjectOf<Fault>(self);
  const Pyrm::DataObjectType* type = object->_GetDataType();
  Owned fields;
  fields.p = PyDict_New();
  if (fields.p == nullptr) return nullptr;
  for (std::size_t i = 0, n = type->GetAllFieldCount(); i < n; ++i) {
    const Pyrm::FieldInfo& field = type->GetAllField(i);
    Owned value;
    value.p = GetField(field, object);
    if (value.p == nullptr) return nullptr;
    if (value.p == Py_None) continue;
    if (Pyrm::IsArrayKind(field.kind)) {
      // The items, not the live sequence over this object's member.
      PyObject* items = PySequence_List(value.p);
      Py_SETREF(value.p, items);
      if (items == nullptr) return nullptr;
    }
    if (PyDict_SetItemString(fields.p, AttributeName(field.name).c_str(), value.p) < 0) {
      return nullptr;
    }
  }
  return Py_BuildValue("O(OO)", gState.fromFields, reinterpret_cast<PyObject*>(Py_TYPE(self)),
                       fields.p);
}

// pickle: the compact JSON text as bytes (pickled and unpickled as they
// are, where a str is encoded and decoded again), read back by
// _kel._from_json at any depth the thread's stack allows; by fields when
// the codec cannot write it.
template <bool Fault>
PyObject* Reduce(PyObject* self, PyObject*) {
  Strob::Ref<Pyrm::DataObject> object(ObjectOf<Fault>(self));
  try {
    std::string text;
    Kel::Json::EncodeOptions options;
    options.maxDepth = static_cast<std::size_t>(-1);
    try {
      WithoutGilIfLong(WorkOfGraph(object.get()),
                       [&] { text = Kel::Json::Encode(object.get(), options); });
    } catch (const Kel::Json::EncodeError&) {
      return ReduceByFields<Fault>(self);
    }
    PyObject* json = PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (json == nullptr) return nullptr;
    return Py_BuildValue("O(N)", gState.fromJson, json);
  } catch (...) {
    return RaiseCurrent();
  }
}

template <bool Fault>
PyMethodDef* Methods() {
  static PyMethodDef methods[] = {
      {"matches", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Matches<Fault>)),
       METH_VARARGS | METH_KEYWORDS,
       "matches(template, stated_only=False)\n--\n\n"
       "True when this object matches the partial template (an object of its class, or\n"
       "a JSON document as str). An unset optional, a null reference or an empty array\n"
       "of the template matches anything. A required field is compared, even when the\n"
       "template document leaves it out (with its default); with stated_only=True only\n"
       "what the template states counts: the required fields a document leaves out, or\n"
       "that an object leaves at their defaults, match anything, and a NaN matches a NaN."},
      {"__copy__", &Copy<Fault>, METH_NOARGS, "A deep copy (the clone of the object model)."},
      {"__deepcopy__", &DeepCopy<Fault>, METH_O, "A deep copy (the clone of the object model)."},
      {"__reduce__", &Reduce<Fault>, METH_NOARGS,
       "Pickles the object as its JSON text (by its fields where JSON has no text for a "
       "value: a string that is not UTF-8, an enumeration number with no name)."},
      {nullptr, nullptr, 0, nullptr},
  };
  return methods;
}

// ---- Module functions ---------------------------------------------------

// _from_json(text): the UTF-8 bytes pickled, or a str (the form of
// pickles made before).
PyObject* FromJson(PyObject*, PyObject* text) {
  Py_ssize_t size = 0;
  const char* data = nullptr;
  if (PyBytes_Check(text)) {
    data = PyBytes_AS_STRING(text);
    size = PyBytes_GET_SIZE(text);
  } else if (PyUnicode_Check(text)) {
    data = PyUnicode_AsUTF8AndSize(text, &size);
    if (data == nullptr) return nullptr;
  } else {
    return PyErr_Format(PyExc_TypeError, "_from_json wants bytes or a str, not %.200s",
                        Py_TYPE(text)->tp_name);
  }
  try {
    Strob::Ref<Pyrm::Any> value;
    const std::string_view view(data, static_cast<std::size_t>(size));
    Kel::Json::DecodeOptions options;  // as pickled: any depth the stack allows
    options.maxDepth = static_cast<std::size_t>(-1);
    WithoutGilIfLong(WorkOfText(view.size()), [&] { value = Kel::Json::Decode(view, options); });
    return Wrap(value.get());
  } catch (...) {
    return RaiseCurrent();
  }
}

// A new array of `type` holding the items of the list `items`. An item of
// an enumeration array may be the number (an int) of a value the
// enumeration does not list, stored as it is, as C++ may have stored it:
// that is how such an array and such a field are pickled (by their items,
// the codec having no text for them). Null with an error set.
Strob::Ref<Pyrm::Any> ArrayOfItems(const Pyrm::ArrayType& type, PyObject* items, const char* what) {
  if (!PyList_Check(items)) {
    PyErr_Format(PyExc_TypeError, "%s: the items must be a list, not %.200s", what,
                 Py_TYPE(items)->tp_name);
    return {};
  }
  if (ArrayItems::KindOf(&type) != ArrayItems::ItemKind::Enum) return MakeArray(type, items, what);
  const auto* enumeration = static_cast<const Pyrm::EnumType*>(type.GetItemType());
  // A copy, the numbers replaced by a listed value and stored over it after.
  Owned copy(PyList_GetSlice(items, 0, PyList_GET_SIZE(items)));
  if (copy.p == nullptr) return {};
  std::vector<std::pair<std::size_t, std::int32_t>> numbers;
  for (Py_ssize_t i = 0, n = PyList_GET_SIZE(copy.p); i < n; ++i) {
    PyObject* item = PyList_GET_ITEM(copy.p, i);
    if (!PyLong_CheckExact(item)) continue;
    int overflow = 0;
    const long long number = PyLong_AsLongLongAndOverflow(item, &overflow);
    if (overflow != 0 || number < INT32_MIN || number > INT32_MAX ||
        enumeration->GetValueCount() == 0) {
      PyErr_Format(PyExc_ValueError, "%s: item %zd is no value of %s", what, i,
                   enumeration->GetName());
      return {};
    }
    PyObject* listed = PyUnicode_FromString(enumeration->GetValue(0));
    if (listed == nullptr) return {};
    PyList_SetItem(copy.p, i, listed);  // steals listed, releases the int
    numbers.emplace_back(static_cast<std::size_t>(i), static_cast<std::int32_t>(number));
  }
  Strob::Ref<Pyrm::Any> array = MakeArray(type, copy.p, what);
  if (array) {
    std::vector<std::int32_t>& elements = ArrayItems::EnumItems::Of(array.get());
    for (const auto& [index, number] : numbers) {
      if (index < elements.size()) elements[index] = number;
    }
  }
  return array;
}

// _from_items(type_name, items): the unpickled array that Array.__reduce__
// gave by its items (kel.box's array, enumeration numbers kept).
PyObject* FromItems(PyObject*, PyObject* args) {
  const char* name = nullptr;
  PyObject* items = nullptr;
  if (!PyArg_ParseTuple(args, "sO:_from_items", &name, &items)) return nullptr;
  try {
    const Pyrm::Type* type = Pyrm::TypeRegistry::Find(name);
    if (type == nullptr || type->GetKind() != Pyrm::TypeKind::Array) {
      return PyErr_Format(PyExc_ValueError, "_from_items: unknown array type '%s'", name);
    }
    Strob::Ref<Pyrm::Any> array =
        ArrayOfItems(*static_cast<const Pyrm::ArrayType*>(type), items, "_from_items");
    return array ? WrapArray(array.get()) : nullptr;
  } catch (...) {
    return RaiseCurrent();
  }
}

// The field of `type` whose attribute is `attribute`, or null.
const Pyrm::FieldInfo* FieldOfAttribute(const Pyrm::DataObjectType* type, PyObject* attribute) {
  Py_ssize_t size = 0;
  const char* text =
      PyUnicode_Check(attribute) ? PyUnicode_AsUTF8AndSize(attribute, &size) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    return nullptr;
  }
  const std::string_view wanted(text, static_cast<std::size_t>(size));
  for (std::size_t i = 0, n = type->GetAllFieldCount(); i < n; ++i) {
    const Pyrm::FieldInfo& field = type->GetAllField(i);
    if (AttributeName(field.name) == wanted) return &field;
  }
  return nullptr;
}

// _from_fields(cls, fields): the unpickled object that __reduce__ gave by
// its fields: cls() with each field set as by setattr, except the numbers
// of enumeration values with no name, in an enumeration field or among the
// items of an enumeration array field, which are stored as they were.
PyObject* FromFields(PyObject*, PyObject* args) {
  PyObject* cls = nullptr;
  PyObject* fields = nullptr;
  if (!PyArg_ParseTuple(args, "O!O!:_from_fields", &PyType_Type, &cls, &PyDict_Type, &fields)) {
    return nullptr;
  }
  Owned object(PyObject_CallNoArgs(cls));
  if (object.p == nullptr) return nullptr;
  // Held by the wrapper, which is ours until returned.
  Pyrm::DataObject* data = UnwrapData(object.p, "_from_fields' object");
  if (data == nullptr) return nullptr;
  const Pyrm::DataObjectType* type = data->_GetDataType();
  Owned items(PyDict_Items(fields));  // setattr may run Python code that changes the dict
  if (items.p == nullptr) return nullptr;
  for (Py_ssize_t i = 0, n = PyList_GET_SIZE(items.p); i < n; ++i) {
    PyObject* pair = PyList_GET_ITEM(items.p, i);
    PyObject* key = PyTuple_GET_ITEM(pair, 0);
    PyObject* value = PyTuple_GET_ITEM(pair, 1);
    const Pyrm::FieldInfo* field = FieldOfAttribute(type, key);
    try {
      if (field != nullptr && PyLong_CheckExact(value) &&
          (field->kind == Pyrm::FieldKind::Enum || field->kind == Pyrm::FieldKind::OptionalEnum)) {
        int overflow = 0;
        const long long number = PyLong_AsLongLongAndOverflow(value, &overflow);
        if (overflow != 0 || number < INT32_MIN || number > INT32_MAX) {
          PyErr_Format(PyExc_ValueError, "_from_fields: %s is no value of %s", field->name,
                       field->type != nullptr ? field->type->GetName() : "its enumeration");
          return nullptr;
        }
        Pyrm::EnumField(*field, data).Set(static_cast<std::int32_t>(number));
        continue;
      }
      if (field != nullptr && Pyrm::IsArrayKind(field->kind) && PyList_Check(value) &&
          field->type != nullptr && field->type->GetKind() == Pyrm::TypeKind::Array &&
          ArrayItems::KindOf(static_cast<const Pyrm::ArrayType*>(field->type)) ==
              ArrayItems::ItemKind::Enum) {
        Strob::Ref<Pyrm::Any> array =
            ArrayOfItems(*static_cast<const Pyrm::ArrayType*>(field->type), value, field->name);
        if (!array) return nullptr;
        Owned live(WrapArray(array.get()));  // a field given it shares it
        if (live.p == nullptr || PyObject_SetAttr(object.p, key, live.p) < 0) return nullptr;
        continue;
      }
    } catch (...) {
      return RaiseCurrent();
    }
    if (PyObject_SetAttr(object.p, key, value) < 0) return nullptr;
  }
  return object.release();
}

PyMethodDef kFunctions[] = {
    {"_from_json", &FromJson, METH_O,
     "_from_json(text): the object a JSON document (UTF-8 bytes or a str) holds."},
    {"_from_fields", &FromFields, METH_VARARGS,
     "_from_fields(cls, fields): an object pickled by its fields."},
    {"_from_items", &FromItems, METH_VARARGS,
     "_from_items(type_name, items): an array pickled by its items."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

void AddProtocolSlots(std::vector<PyType_Slot>& slots, bool fault) {
  if (fault) {
    slots.push_back({Py_tp_repr, reinterpret_cast<void*>(&Repr<true>)});
    slots.push_back({Py_tp_str, reinterpret_cast<void*>(&FaultStr)});
    slots.push_back({Py_tp_richcompare, reinterpret_cast<void*>(&RichCompare<true>)});
    slots.push_back({Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)});
    slots.push_back({Py_tp_methods, Methods<true>()});
  } else {
    slots.push_back({Py_tp_repr, reinterpret_cast<void*>(&Repr<false>)});
    slots.push_back({Py_tp_str, reinterpret_cast<void*>(&DataStr)});
    slots.push_back({Py_tp_richcompare, reinterpret_cast<void*>(&RichCompare<false>)});
    slots.push_back({Py_tp_methods, Methods<false>()});
  }
}

int InitProtocol(PyObject* module) {
  if (PyModule_AddFunctions(module, kFunctions) < 0) return -1;
  gState.fromJson = PyObject_GetAttrString(module, "_from_json");
  gState.fromFields = PyObject_GetAttrString(module, "_from_fields");
  gState.fromItems = PyObject_GetAttrString(module, "_from_items");
  return gState.fromJson == nullptr || gState.fromFields == nullptr || gState.fromItems == nullptr
             ? -1
             : 0;
}

}  // namespace Python
}  // namespace Kel
