// Data objects and faults as Python objects: the wrappers, the identity
// cache, and the classes made from the registry's descriptors.
//
// A wrapper holds one reference on its C++ object and nothing of Python's,
// so data wrappers need no cycle collection. Fault classes derive from
// Exception (its layout first, then the object), so they are a tree of their
// own beside kel.pyrm.DynamicData's; both share the functions below, which
// reach the object through ObjectOf<Fault>.
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "Names.h"
#include "Wrappers.h"
#include "kel/change/Patch.h"
#include "kel/json/Json.h"
#include "kel/json/NameMatch.h"
#include "pyrm/Array.h"
#include "pyrm/Builtins.h"
#include "pyrm/Fault.h"
#include "pyrm/MoRef.h"
#include "structmember.h"

namespace Kel {
namespace Python {
namespace {

// A map from pointers to pointers by open addressing (linear probing,
// backward-shift deletion): no allocation per entry, so wrapping a nested
// object and dropping its wrapper cost a hash and a probe or two.
template <class V>
class PointerMap {
 public:
  V Find(const void* key) const noexcept {
    if (count_ == 0) return nullptr;
    for (std::size_t i = Slot(key);; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return slots_[i].value;
      if (slots_[i].key == nullptr) return nullptr;
    }
  }
  // Sets the value of `key` (not null). Throws std::bad_alloc, changing nothing.
  void Set(const void* key, V value) {
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    std::size_t i = Slot(key);
    for (; slots_[i].key != nullptr; i = (i + 1) & mask_) {
      if (slots_[i].key == key) {
        slots_[i].value = value;
        return;
      }
    }
    slots_[i] = Entry{key, value};
    ++count_;
  }
  // Removes `key` when its value is `value`.
  void Erase(const void* key, V value) noexcept {
    if (count_ == 0) return;
    std::size_t i = Slot(key);
    for (; slots_[i].key != key; i = (i + 1) & mask_) {
      if (slots_[i].key == nullptr) return;
    }
    if (slots_[i].value != value) return;
    // Moves back the entries after it that may no longer be found past the gap.
    for (std::size_t j = (i + 1) & mask_; slots_[j].key != nullptr; j = (j + 1) & mask_) {
      const std::size_t home = Slot(slots_[j].key);
      const bool stays = i < j ? (home > i && home <= j) : (home > i || home <= j);
      if (!stays) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Entry{};
    --count_;
  }
  std::size_t Size() const noexcept { return count_; }
  template <class Visit>
  void ForEach(Visit visit) const {
    for (const Entry& entry : slots_) {
      if (entry.key != nullptr) visit(entry.key, entry.value);
    }
  }

 private:
  struct Entry {
    const void* key = nullptr;
    V value = nullptr;
  };
  std::size_t Slot(const void* key) const noexcept {
    return static_cast<std::size_t>(
        (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key)) *
         0x9E3779B97F4A7C15ull) >>
        shift_);
  }
  void Grow() {
    std::vector<Entry> old(slots_.empty() ? 16 : slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    shift_ = 64;
    for (std::size_t size = slots_.size(); size > 1; size >>= 1) --shift_;
    count_ = 0;
    for (const Entry& entry : old) {
      if (entry.key == nullptr) continue;
      std::size_t i = Slot(entry.key);
      while (slots_[i].key != nullptr) i = (i + 1) & mask_;
      slots_[i] = entry;
      ++count_;
    }
  }

  std::vector<Entry> slots_;
  std::size_t mask_ = 0;
  unsigned shift_ = 64;
  std::size_t count_ = 0;
};

// What a made data or fault class keeps for the process's lifetime.
struct ClassData {
  const Pyrm::DataObjectType* type = nullptr;
  std::string name;                     // "kel.vm.ConfigSpec": the class's tp_name points here
  std::vector<std::string> attributes;  // own fields' attribute names
  std::vector<std::string> fieldDocs;
  std::vector<PyGetSetDef> getsets;
  std::string doc;
};

// The tables below live as long as the process and are never destroyed:
// classes and their data outlive the interpreter's finalisation, and a
// table destroyed at exit would leave them unreachable (and a wrapper dying
// late would probe freed storage).
// type -> class; owned, never released
PointerMap<PyObject*>& gClasses = *new PointerMap<PyObject*>();
std::unordered_map<PyTypeObject*, const ClassData*>& gClassData =
    *new std::unordered_map<PyTypeObject*, const ClassData*>();
// The identity cache: the live wrapper of each wrapped object (borrowed;
// a wrapper leaves it when it dies).
PointerMap<PyObject*>& gWrappers = *new PointerMap<PyObject*>();
// The descriptors of the classes met, by their native type: a value's own
// _GetType() looks its descriptor up by name.
PointerMap<Pyrm::Type*>& gTypes = *new PointerMap<Pyrm::Type*>();
// The classes of data objects and faults by native type (borrowed from
// gClasses), so that wrapping one is a single lookup.
PointerMap<PyObject*>& gDataClasses = *new PointerMap<PyObject*>();
PyTypeObject* gDataRoot = nullptr;
PyTypeObject* gFaultRoot = nullptr;
PyObject* gFromJson = nullptr;  // _kel._from_json, for __reduce__

// A reference released when it goes out of scope, unless taken back.
struct Owned {
  PyObject* p = nullptr;
  Owned() = default;
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { Py_XDECREF(p); }
  PyObject* release() {
    PyObject* taken = p;
    p = nullptr;
    return taken;
  }
};

// The class data of `type` or of the nearest made class it derives from
// (a Python subclass of a made class).
const ClassData* DataOf(PyTypeObject* type) {
  for (; type != nullptr; type = type->tp_base) {
    auto it = gClassData.find(type);
    if (it != gClassData.end()) return it->second;
  }
  return nullptr;
}

void Forget(const Pyrm::Any* object, PyObject* wrapper) { gWrappers.Erase(object, wrapper); }

// Runs `work` without the GIL when `slow`, keeping what it throws for the
// caller to rethrow with the GIL held.
template <class Work>
void MaybeWithoutGil(bool slow, Work&& work) {
  if (!slow) {
    work();
    return;
  }
  std::exception_ptr error;
  Py_BEGIN_ALLOW_THREADS;
  try {
    work();
  } catch (...) {
    error = std::current_exception();
  }
  Py_END_ALLOW_THREADS;
  if (error) std::rethrow_exception(error);
}

// Whether `object` holds another object or an array: the size rule for
// releasing the GIL (an object of plain values is compared and copied
// faster than the GIL changes hands).
bool HoldsGraph(const Pyrm::DataObject* object) {
  const Pyrm::DataObjectType* type = object->_GetDataType();
  const std::size_t count = type->GetAllFieldCount();
  for (std::size_t i = 0; i < count; ++i) {
    const Pyrm::FieldInfo& field = type->GetAllField(i);
    const Pyrm::FieldShape shape = Pyrm::InfoOf(field.kind).shape;
    if (shape == Pyrm::FieldShape::Reference) {
      if (field.GetReference(object) != nullptr) return true;
    } else if (shape == Pyrm::FieldShape::Array) {
      if (field.GetArray(object) != nullptr) return true;
    }
  }
  return false;
}

// A new wrapper of class `cls` for `object`, in the identity cache.
PyObject* NewWrapper(PyTypeObject* cls, Pyrm::DataObject* object, bool fault) {
  PyObject* self;
  if (fault) {
    PyObject* empty = PyTuple_New(0);
    if (empty == nullptr) return nullptr;
    self = reinterpret_cast<PyTypeObject*>(PyExc_BaseException)->tp_new(cls, empty, nullptr);
    Py_DECREF(empty);
  } else if ((cls->tp_flags & Py_TPFLAGS_HAVE_GC) == 0 &&
             cls->tp_basicsize == sizeof(DataWrapper)) {
    // A made class (not a Python subclass with a dict): no need to zero
    // the whole block as tp_alloc does.
    self = static_cast<PyObject*>(PyObject_Malloc(sizeof(DataWrapper)));
    if (self == nullptr) return PyErr_NoMemory();
    PyObject_Init(self, cls);
    reinterpret_cast<DataWrapper*>(self)->weakrefs = nullptr;
    reinterpret_cast<DataWrapper*>(self)->kept = Kept{};
  } else {
    self = cls->tp_alloc(cls, 0);
  }
  if (self == nullptr) return nullptr;
  object->IncRef();
  if (fault) {
    ObjectOf<true>(self) = object;
  } else {
    ObjectOf<false>(self) = object;
  }
  try {
    gWrappers.Set(object, self);
  } catch (...) {
    Py_DECREF(self);
    return RaiseCurrent();
  }
  return self;
}

// Raises `error` (AttributeError, or TypeError for a keyword) naming the
// closest field.
PyObject* NoSuchField(PyTypeObject* type, PyObject* name, PyObject* error = PyExc_AttributeError) {
  const ClassData* data = DataOf(type);
  const char* wanted = PyUnicode_Check(name) ? PyUnicode_AsUTF8(name) : nullptr;
  if (data == nullptr || wanted == nullptr) {
    PyErr_Clear();
    PyErr_Format(error, "'%.200s' object has no attribute %R", type->tp_name, name);
    return nullptr;
  }
  try {
    Kel::Json::NameMatcher matcher(wanted, 1);
    const std::size_t count = data->type->GetAllFieldCount();
    for (std::size_t i = 0; i < count; ++i) {
      matcher.Offer(AttributeName(data->type->GetAllField(i).name));
    }
    const std::vector<std::string> best = matcher.Best();
    if (best.empty()) {
      PyErr_Format(error, "%s has no field %R", data->name.c_str(), name);
    } else {
      PyErr_Format(error, "%s has no field %R; did you mean '%s'?", data->name.c_str(), name,
                   best[0].c_str());
    }
  } catch (...) {
    return RaiseCurrent();
  }
  return nullptr;
}

// ---- Fields --------------------------------------------------------------

void DataDealloc(PyObject* self);
void FaultDealloc(PyObject* self);

// How far WrapAndKeep follows a child's chain of kept wrappers.
constexpr int kKeptChainLimit = 8;

// The getset of the field named `name` (a str, as attribute access passes
// it), or null. A made class's only getsets are its fields' (its other
// attributes are Exception's or a Python subclass's, defined by classes
// that are not made ones); their functions are the field kind's
// accessors (MemberFunctionsOf), the closure the field.
inline const PyGetSetDef* OwnField(PyTypeObject* type, PyObject* name) {
  PyObject* descriptor = _PyType_Lookup(type, name);
  if (descriptor == nullptr || !Py_IS_TYPE(descriptor, &PyGetSetDescr_Type)) return nullptr;
  const destructor dealloc = PyDescr_TYPE(descriptor)->tp_dealloc;
  if (dealloc != &DataDealloc && dealloc != &FaultDealloc) return nullptr;
  return reinterpret_cast<PyGetSetDescrObject*>(descriptor)->d_getset;
}

// ---- Construction and lifetime ---------------------------------------------

template <bool Fault>
PyObject* New(PyTypeObject* cls, PyObject*, PyObject*) {
  const ClassData* data = DataOf(cls);
  if (data == nullptr) {
    PyErr_Format(PyExc_TypeError, "%s is not made from a type of the registry", cls->tp_name);
    return nullptr;
  }
  Strob::Ref<Pyrm::DataObject> object;
  try {
    object.reset(data->type->CreateInstance());
  } catch (...) {
    return RaiseCurrent();
  }
  if (!object) {
    PyErr_Format(PyExc_TypeError, "%s is abstract: make one of its derived classes",
                 data->name.c_str());
    return nullptr;
  }
  return NewWrapper(cls, object.get(), Fault);
}

template <bool Fault>
int Init(PyObject* self, PyObject* args, PyObject* kwargs) {
  if (PyTuple_GET_SIZE(args) != 0) {
    PyErr_Format(PyExc_TypeError, "%s() takes keyword arguments only (%zd positional given)",
                 Py_TYPE(self)->tp_name, PyTuple_GET_SIZE(args));
    return -1;
  }
  if (kwargs == nullptr) return 0;
  Py_ssize_t position = 0;
  PyObject* key;
  PyObject* value;
  while (PyDict_Next(kwargs, &position, &key, &value)) {
    const PyGetSetDef* field = OwnField(Py_TYPE(self), key);
    if (field == nullptr) {
      NoSuchField(Py_TYPE(self), key, PyExc_TypeError);
      return -1;
    }
    if (field->set(self, value, field->closure) < 0) return -1;
  }
  return 0;
}

void DataDealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  auto* wrapper = reinterpret_cast<DataWrapper*>(self);
  if (wrapper->weakrefs != nullptr) PyObject_ClearWeakRefs(self);
  if (Pyrm::DataObject* object = wrapper->object) {
    wrapper->object = nullptr;
    Forget(object, self);
    object->DecRef();
  }
  // After the object: a kept child's object is then held by its wrapper
  // alone, and dies with it, one level at a time.
  PyObject* kept = wrapper->kept.wrapper;
  wrapper->kept = Kept{};
  ReleaseKept(kept);
  type->tp_free(self);
  Py_DECREF(type);
}

void FaultDealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  if (Pyrm::DataObject* object = ObjectOf<true>(self)) {
    ObjectOf<true>(self) = nullptr;
    Forget(object, self);
    object->DecRef();
  }
  PyObject* kept = KeptOf<true>(self).wrapper;
  KeptOf<true>(self) = Kept{};
  ReleaseKept(kept);
  // Exception's own teardown (arguments, traceback, context), then free.
  reinterpret_cast<PyTypeObject*>(PyExc_BaseException)->tp_dealloc(self);
  Py_DECREF(type);
}

int FaultTraverse(PyObject* self, visitproc visit, void* arg) {
  Py_VISIT(Py_TYPE(self));
  return reinterpret_cast<PyTypeObject*>(PyExc_BaseException)->tp_traverse(self, visit, arg);
}

// ---- Attribute access ------------------------------------------------------

template <bool Fault>
PyObject* GetAttribute(PyObject* self, PyObject* name) {
  // A field first, straight to its kind's accessor. Any getset found is a
  // data descriptor of a class of self's, which the generic lookup would
  // call just so: no need to tell a field's from Exception's or a Python
  // subclass's here.
  PyObject* descriptor = _PyType_Lookup(Py_TYPE(self), name);
  if (descriptor != nullptr && Py_IS_TYPE(descriptor, &PyGetSetDescr_Type)) {
    const PyGetSetDef* def = reinterpret_cast<PyGetSetDescrObject*>(descriptor)->d_getset;
    if (def->get != nullptr) return def->get(self, def->closure);
  }
  PyObject* value = PyObject_GenericGetAttr(self, name);
  if (value != nullptr || !PyErr_ExceptionMatches(PyExc_AttributeError)) return value;
  if (PyUnicode_Check(name) && _PyType_Lookup(Py_TYPE(self), name) != nullptr) return nullptr;
  PyErr_Clear();
  return NoSuchField(Py_TYPE(self), name);
}

template <bool Fault>
int SetAttribute(PyObject* self, PyObject* name, PyObject* value) {
  if (const PyGetSetDef* field = OwnField(Py_TYPE(self), name)) {
    return field->set(self, value, field->closure);
  }
  if (value != nullptr && PyType_Check(value) && PyUnicode_Check(name) &&
      PyUnicode_CompareWithASCIIString(name, "__class__") == 0) {
    // The fields of another made class would reach this object's memory as
    // the wrong C++ class: only a Python subclass of its own class will do.
    const ClassData* wanted = DataOf(reinterpret_cast<PyTypeObject*>(value));
    const ClassData* own = DataOf(Py_TYPE(self));
    if (wanted == nullptr || own == nullptr || wanted->type != own->type) {
      PyErr_Format(PyExc_TypeError, "the class of a %s object cannot change to %s",
                   Py_TYPE(self)->tp_name, reinterpret_cast<PyTypeObject*>(value)->tp_name);
      return -1;
    }
  }
  if constexpr (Fault) {
    // Exceptions keep a dict (tracebacks' notes live there): names with a
    // leading underscore may go to it, others must be fields.
    if (PyUnicode_Check(name) &&
        (PyUnicode_GET_LENGTH(name) == 0 || PyUnicode_READ_CHAR(name, 0) != '_') &&
        _PyType_Lookup(Py_TYPE(self), name) == nullptr) {
      NoSuchField(Py_TYPE(self), name);
      return -1;
    }
  }
  if (PyObject_GenericSetAttr(self, name, value) == 0) return 0;
  if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
  if (PyUnicode_Check(name) && _PyType_Lookup(Py_TYPE(self), name) != nullptr) return -1;
  PyErr_Clear();
  NoSuchField(Py_TYPE(self), name);
  return -1;
}

// ---- The protocol ------------------------------------------------------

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

// "kel.vm.ConfigSpec(name='web-01', memoryMB=4096, files=kel.vm.FileInfo(...))":
// the fields that are set, nested objects in short form, cut at about 200
// characters.
template <bool Fault>
PyObject* Repr(PyObject* self) {
  Pyrm::DataObject* object = ObjectOf<Fault>(self);
  try {
    const Pyrm::DataObjectType* type = object->_GetDataType();
    std::string out = PythonFullName(type->GetName()) + "(";
    const std::size_t count = type->GetAllFieldCount();
    bool first = true;
    bool full = false;
    for (std::size_t i = 0; i < count && !full; ++i) {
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

PyObject* TextToPython(const std::string& text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "surrogateescape");
}

// str(obj): the indented JSON text form.
PyObject* DataStr(PyObject* self) {
  Strob::Ref<Pyrm::DataObject> object(ObjectOf<false>(self));
  try {
    std::string text;
    MaybeWithoutGil(HoldsGraph(object.get()), [&] { text = Kel::ToString(object.get()); });
    return TextToPython(text);
  } catch (...) {
    return RaiseCurrent();
  }
}

// str(fault): the fault as the runtime describes its exception.
PyObject* FaultStr(PyObject* self) {
  auto* fault = static_cast<Pyrm::MethodFault*>(ObjectOf<true>(self));
  try {
    std::unique_ptr<Pyrm::MethodFault::Exception> error(fault->CreateException());
    return TextToPython(Kel::ToString(*error));
  } catch (...) {
    return RaiseCurrent();
  }
}

// The object of a data or fault wrapper, or null (no error set).
Pyrm::DataObject* DataOrNull(PyObject* object) {
  if (gDataRoot != nullptr && PyObject_TypeCheck(object, gDataRoot)) {
    return ObjectOf<false>(object);
  }
  if (gFaultRoot != nullptr && PyObject_TypeCheck(object, gFaultRoot)) {
    return ObjectOf<true>(object);
  }
  return nullptr;
}

// _IsEqual with both objects held, without the GIL for graphs.
bool Equal(Pyrm::DataObject* a, Pyrm::DataObject* b, bool partial) {
  Strob::Ref<Pyrm::DataObject> holdA(a);
  Strob::Ref<Pyrm::DataObject> holdB(b);
  bool equal = false;
  MaybeWithoutGil(HoldsGraph(a) || HoldsGraph(b), [&] { equal = a->_IsEqual(b, partial); });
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
      if (shape == Pyrm::FieldShape::Reference) {
        pending.emplace_back(field.GetReference(object), path + "." + field.name);
      } else if (shape == Pyrm::FieldShape::Array) {
        pending.emplace_back(field.GetArray(object), path + "." + field.name);
      } else if ((shape == Pyrm::FieldShape::Value || shape == Pyrm::FieldShape::Enum) && fresh &&
                 Kel::Json::EncodeField(field, *object) == Kel::Json::EncodeField(field, *fresh)) {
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
      return PyBool_FromLong(
          Kel::Change::MatchTemplate(
              *object, std::string_view(text, static_cast<std::size_t>(size)), options)
              .Matches());
    }
    Pyrm::DataObject* theirs = UnwrapData(pattern, "template");
    if (theirs == nullptr) return nullptr;
    if (statedOnly != 0) {
      // An object states the fields that differ from their defaults.
      Strob::Ref<Pyrm::DataObject> holdA(object);
      Strob::Ref<Pyrm::DataObject> holdB(theirs);
      bool matches = false;
      MaybeWithoutGil(HoldsGraph(object) || HoldsGraph(theirs), [&] {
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
    MaybeWithoutGil(HoldsGraph(object.get()), [&] { copy.reset(object->_Clone()); });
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
// not UTF-8): its class and its fields' values, set again one by one.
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
  // Exceptions set a dict state through their own __setstate__; other
  // objects take (None, attributes), set with setattr.
  if (Fault) return Py_BuildValue("O()O", reinterpret_cast<PyObject*>(Py_TYPE(self)), fields.p);
  return Py_BuildValue("O()(OO)", reinterpret_cast<PyObject*>(Py_TYPE(self)), Py_None, fields.p);
}

// pickle: the compact JSON text, read back by _kel._from_json, at any depth
// the thread's stack allows; by fields when the codec cannot write it.
template <bool Fault>
PyObject* Reduce(PyObject* self, PyObject*) {
  Strob::Ref<Pyrm::DataObject> object(ObjectOf<Fault>(self));
  try {
    std::string text;
    Kel::Json::EncodeOptions options;
    options.maxDepth = static_cast<std::size_t>(-1);
    try {
      MaybeWithoutGil(HoldsGraph(object.get()),
                      [&] { text = Kel::Json::Encode(object.get(), options); });
    } catch (const Kel::Json::EncodeError&) {
      return ReduceByFields<Fault>(self);
    }
    PyObject* json = TextToPython(text);
    if (json == nullptr) return nullptr;
    return Py_BuildValue("O(N)", gFromJson, json);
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
       "Pickles the object as its JSON text (by its fields when a string is not UTF-8)."},
      {nullptr, nullptr, 0, nullptr},
  };
  return methods;
}

PyMemberDef kDataMembers[] = {
    {"__weaklistoffset__", T_PYSSIZET, offsetof(DataWrapper, weakrefs), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// ---- Classes -----------------------------------------------------------

const char* const kDataNotes =
    "Keyword construction; fields are attributes. == compares strictly (an object\n"
    "holding a NaN is unequal to itself, as in C++); objects are mutable, so not\n"
    "hashable. copy.copy and copy.deepcopy both make the object model's deep copy,\n"
    "which keeps no sharing inside the graph; pickle goes through the JSON text (or\n"
    "the fields, for a string that is not UTF-8) and keeps none either. Nested\n"
    "objects and arrays are shared, not copied, between wrappers. Reference\n"
    "cycles are the caller's to break, as in C++.";

const char* const kFaultNotes =
    "A fault: raise it, catch it by its family. It has the data-object protocol\n"
    "(fields, ==, kel.json, copy, pickle) but, being an Exception, is not an instance\n"
    "of kel.pyrm.DynamicData.";

std::string FieldDoc(const Pyrm::FieldInfo& field) {
  std::string doc = Pyrm::FieldKindName(field.kind);
  if (field.type != nullptr && field.type->GetKind() != Pyrm::TypeKind::Primitive &&
      field.type->GetKind() != Pyrm::TypeKind::AnyValue) {
    doc += std::string(" ") + field.type->GetName();
  }
  // Value kinds say "optional" in their spelling; references and arrays by flag.
  if (Pyrm::IsReferenceKind(field.kind) || Pyrm::IsArrayKind(field.kind)) {
    doc += (field.flags & Pyrm::kFlagOptional) != 0u ? ", optional" : ", required";
  }
  return doc;
}

int SetString(PyObject* target, const char* name, const std::string& value) {
  PyObject* text = PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
  if (text == nullptr) return -1;
  const int status = PyObject_SetAttrString(target, name, text);
  Py_DECREF(text);
  return status;
}

int SetPlace(PyObject* cls, const Pyrm::Type* type) {
  const PythonName place = PythonNameOf(type->GetName());
  if (SetString(cls, "__module__", place.module) < 0) return -1;
  return SetString(cls, "__qualname__", place.qualname);
}

// Sets the classes of the types nested in `type` as attributes of `cls`.
int SetNested(PyObject* cls, const Pyrm::Type* type) {
  for (const Pyrm::Type* nested : NestedTypes(type)) {
    const char* name = std::strrchr(nested->GetName(), '.') + 1;
    if (PyDict_GetItemString(reinterpret_cast<PyTypeObject*>(cls)->tp_dict, name) != nullptr) {
      continue;
    }
    PyObject* inner = ClassOf(nested);
    if (inner == nullptr) return -1;
    const int status = PyObject_SetAttrString(cls, name, inner);
    Py_DECREF(inner);
    if (status < 0) return -1;
  }
  return 0;
}

PyObject* MakeDataClass(const Pyrm::DataObjectType* type) {
  const bool fault = type->IsFault();
  const bool root = type == &Pyrm::Builtin::kDynamicData || type == &Pyrm::Builtin::kMethodFault;
  auto data = std::make_unique<ClassData>();
  data->type = type;
  data->name = PythonFullName(type->GetName());
  const std::size_t count = type->GetFieldCount();
  data->attributes.reserve(count);
  data->fieldDocs.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const Pyrm::FieldInfo& field = type->GetField(i);
    data->attributes.push_back(AttributeName(field.name));
    data->fieldDocs.push_back(FieldDoc(field));
  }
  for (std::size_t i = 0; i < count; ++i) {
    const Pyrm::FieldInfo& field = type->GetField(i);
    const MemberFunctions functions = MemberFunctionsOf(field, fault);
    data->getsets.push_back(PyGetSetDef{data->attributes[i].c_str(), functions.get, functions.set,
                                        data->fieldDocs[i].c_str(),
                                        const_cast<Pyrm::FieldInfo*>(&field)});
  }
  data->getsets.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});

  data->doc = data->name + (fault ? " (fault)" : " (data object)");
  if (const Pyrm::DataObjectType* parent = type->GetBase()) {
    data->doc += ", derived from " + PythonFullName(parent->GetName());
  }
  data->doc += ".\n\n";
  data->doc += fault ? kFaultNotes : kDataNotes;
  const std::size_t all = type->GetAllFieldCount();
  if (all != 0) data->doc += "\n\nFields:\n";
  for (std::size_t i = 0; i < all; ++i) {
    const Pyrm::FieldInfo& field = type->GetAllField(i);
    data->doc += "  " + AttributeName(field.name) + ": " + FieldDoc(field) + "\n";
  }

  std::vector<PyType_Slot> slots;
  slots.push_back({Py_tp_getset, data->getsets.data()});
  slots.push_back({Py_tp_doc, const_cast<char*>(data->doc.c_str())});
  if (root && !fault) {
    slots.push_back({Py_tp_new, reinterpret_cast<void*>(&New<false>)});
    slots.push_back({Py_tp_init, reinterpret_cast<void*>(&Init<false>)});
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(&DataDealloc)});
    slots.push_back({Py_tp_repr, reinterpret_cast<void*>(&Repr<false>)});
    slots.push_back({Py_tp_str, reinterpret_cast<void*>(&DataStr)});
    slots.push_back({Py_tp_richcompare, reinterpret_cast<void*>(&RichCompare<false>)});
    slots.push_back({Py_tp_getattro, reinterpret_cast<void*>(&GetAttribute<false>)});
    slots.push_back({Py_tp_setattro, reinterpret_cast<void*>(&SetAttribute<false>)});
    slots.push_back({Py_tp_methods, Methods<false>()});
    slots.push_back({Py_tp_members, kDataMembers});
  } else if (root) {
    slots.push_back({Py_tp_new, reinterpret_cast<void*>(&New<true>)});
    slots.push_back({Py_tp_init, reinterpret_cast<void*>(&Init<true>)});
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(&FaultDealloc)});
    slots.push_back({Py_tp_traverse, reinterpret_cast<void*>(&FaultTraverse)});
    slots.push_back(
        {Py_tp_clear,
         reinterpret_cast<void*>(reinterpret_cast<PyTypeObject*>(PyExc_BaseException)->tp_clear)});
    slots.push_back({Py_tp_repr, reinterpret_cast<void*>(&Repr<true>)});
    slots.push_back({Py_tp_str, reinterpret_cast<void*>(&FaultStr)});
    slots.push_back({Py_tp_richcompare, reinterpret_cast<void*>(&RichCompare<true>)});
    slots.push_back({Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)});
    slots.push_back({Py_tp_getattro, reinterpret_cast<void*>(&GetAttribute<true>)});
    slots.push_back({Py_tp_setattro, reinterpret_cast<void*>(&SetAttribute<true>)});
    slots.push_back({Py_tp_methods, Methods<true>()});
  } else {
    // Every made class deallocates as its root does (a class made from a
    // spec would get Python's generic one): OwnField and the kept child
    // tell made classes from Python subclasses by it.
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(fault ? &FaultDealloc : &DataDealloc)});
  }
  slots.push_back({0, nullptr});

  unsigned int flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
  if (fault && root) flags |= Py_TPFLAGS_HAVE_GC;  // derived classes inherit it
  int basicSize = 0;
  if (root) basicSize = fault ? sizeof(FaultWrapper) : sizeof(DataWrapper);
  PyType_Spec spec = {data->name.c_str(), basicSize, 0, flags, slots.data()};
  Owned base;
  if (type == &Pyrm::Builtin::kDynamicData) {
    base.p = reinterpret_cast<PyObject*>(&PyBaseObject_Type);
    Py_INCREF(base.p);
  } else if (type == &Pyrm::Builtin::kMethodFault) {
    base.p = PyExc_Exception;
    Py_INCREF(base.p);
  } else {
    const Pyrm::DataObjectType* parent = type->GetBase();
    base.p = ClassOf(parent != nullptr ? parent : &Pyrm::Builtin::kDynamicData);
    if (base.p == nullptr) return nullptr;
  }
  PyObject* bases = PyTuple_Pack(1, base.p);
  if (bases == nullptr) return nullptr;
  Owned cls;
  cls.p = PyType_FromSpecWithBases(&spec, bases);
  Py_DECREF(bases);
  if (cls.p == nullptr) return nullptr;

  // __match_args__: every field, inherited first.
  Owned matchArgs;
  matchArgs.p = PyTuple_New(static_cast<Py_ssize_t>(all));
  if (matchArgs.p == nullptr) return nullptr;
  for (std::size_t i = 0; i < all; ++i) {
    PyObject* name = PyUnicode_FromString(AttributeName(type->GetAllField(i).name).c_str());
    if (name == nullptr) return nullptr;
    PyTuple_SET_ITEM(matchArgs.p, static_cast<Py_ssize_t>(i), name);
  }
  if (PyObject_SetAttrString(cls.p, "__match_args__", matchArgs.p) < 0 ||
      (root && PyObject_SetAttrString(cls.p, "__hash__", Py_None) < 0) ||
      SetPlace(cls.p, type) < 0) {
    return nullptr;
  }
  gClassData.emplace(reinterpret_cast<PyTypeObject*>(cls.p), data.get());
  data.release();
  if (type == &Pyrm::Builtin::kDynamicData) gDataRoot = reinterpret_cast<PyTypeObject*>(cls.p);
  if (type == &Pyrm::Builtin::kMethodFault) gFaultRoot = reinterpret_cast<PyTypeObject*>(cls.p);
  return cls.release();
}

// A managed-object interface: a plain class whose attributes name its
// methods ("createFolder" -> "kel.Folder.createFolder").
PyObject* MakeInterfaceClass(const Pyrm::ManagedObjectType* type) {
  Owned base;
  if (const Pyrm::ManagedObjectType* parent = type->GetBase()) {
    base.p = ClassOf(parent);
    if (base.p == nullptr) return nullptr;
  } else {
    base.p = reinterpret_cast<PyObject*>(&PyBaseObject_Type);
    Py_INCREF(base.p);
  }
  Owned attributes;
  attributes.p = PyDict_New();
  if (attributes.p == nullptr) return nullptr;
  auto add = [&attributes](const char* name, const std::string& text) {
    Owned value;
    value.p = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    return value.p != nullptr && PyDict_SetItemString(attributes.p, name, value.p) == 0;
  };
  if (!add("__doc__", "The methods of the managed-object interface " +
                          PythonFullName(type->GetName()) + ", by name.") ||
      !add("_type_name", type->GetName())) {
    return nullptr;
  }
  for (std::size_t i = 0; i < type->GetMethodCount(); ++i) {
    const char* method = type->GetMethod(i);
    const char* dot = std::strrchr(method, '.');
    if (!add(dot != nullptr ? dot + 1 : method, method)) return nullptr;
  }
  const std::string last = PythonNameOf(type->GetName()).qualname;
  Owned cls;
  cls.p = PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s(O)O", last.c_str(),
                                base.p, attributes.p);
  if (cls.p == nullptr || SetPlace(cls.p, type) < 0) return nullptr;
  return cls.release();
}

PyObject* MakeClass(const Pyrm::Type* type) {
  switch (type->GetKind()) {
    case Pyrm::TypeKind::DataObject: {
      if (type == &Pyrm::Builtin::kMoRef) {
        // The MoRef class is the Values part's: the class of one of its values.
        Strob::Ref<Pyrm::DataObject> sample(new Pyrm::MoRef());
        PyObject* value = WrapMoRef(sample.get());
        if (value == nullptr) return nullptr;
        PyObject* cls = reinterpret_cast<PyObject*>(Py_TYPE(value));
        Py_INCREF(cls);
        Py_DECREF(value);
        return cls;
      }
      return MakeDataClass(static_cast<const Pyrm::DataObjectType*>(type));
    }
    case Pyrm::TypeKind::Enumeration: {
      PyObject* cls = MakeEnumClass(static_cast<const Pyrm::EnumType*>(type));
      if (cls != nullptr && SetPlace(cls, type) < 0) Py_CLEAR(cls);
      return cls;
    }
    case Pyrm::TypeKind::ManagedObject:
      return MakeInterfaceClass(static_cast<const Pyrm::ManagedObjectType*>(type));
    default:
      PyErr_Format(PyExc_TypeError,
                   "%s has no class: it is not a data, fault, interface or "
                   "enumeration type",
                   type->GetName());
      return nullptr;
  }
}

// ---- Module functions ---------------------------------------------------

PyObject* FromJson(PyObject*, PyObject* text) {
  Py_ssize_t size;
  const char* data = PyUnicode_Check(text) ? PyUnicode_AsUTF8AndSize(text, &size) : nullptr;
  if (data == nullptr) {
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "_from_json wants a str");
    return nullptr;
  }
  try {
    Strob::Ref<Pyrm::Any> value;
    const std::string_view view(data, static_cast<std::size_t>(size));
    Kel::Json::DecodeOptions options;  // as pickled: any depth the stack allows
    options.maxDepth = static_cast<std::size_t>(-1);
    MaybeWithoutGil(size > 4096, [&] { value = Kel::Json::Decode(view, options); });
    return Wrap(value.get());
  } catch (...) {
    return RaiseCurrent();
  }
}

// _type_of(cls): the schema name of a class made from the registry, or None.
PyObject* TypeOf(PyObject*, PyObject* cls) {
  const char* name = nullptr;
  gClasses.ForEach([&](const void* type, PyObject* made) {
    if (made == cls) name = static_cast<const Pyrm::Type*>(type)->GetName();
  });
  if (name == nullptr) Py_RETURN_NONE;
  return PyUnicode_FromString(name);
}

PyObject* WrapperCount(PyObject*, PyObject*) { return PyLong_FromSize_t(gWrappers.Size()); }

PyMethodDef kFunctions[] = {
    {"_from_json", &FromJson, METH_O, "_from_json(text): the object a JSON document holds."},
    {"_type_of", &TypeOf, METH_O,
     "_type_of(cls): the schema name of a class made from the registry, or None."},
    {"_wrapper_count", &WrapperCount, METH_NOARGS,
     "The number of live wrappers of data objects and faults."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyObject* ClassOf(const Pyrm::Type* type) {
  if (type == nullptr) {
    PyErr_SetString(PyExc_TypeError, "no type");
    return nullptr;
  }
  if (PyObject* made = gClasses.Find(type)) {
    Py_INCREF(made);
    return made;
  }
  PyObject* cls = nullptr;
  try {
    cls = MakeClass(type);
    if (cls == nullptr) return nullptr;
    // An enumeration's class is made by Python code, during which another
    // thread may have made the same class: the first one made stays.
    if (PyObject* made = gClasses.Find(type)) {
      Py_DECREF(cls);
      Py_INCREF(made);
      return made;
    }
    gClasses.Set(type, cls);
  } catch (...) {
    Py_XDECREF(cls);
    return RaiseCurrent();
  }
  // The class is known before its nested classes are made, which may
  // derive from it.
  if (SetNested(cls, type) < 0) return nullptr;
  Py_INCREF(cls);
  return cls;
}

PyObject* Wrap(Pyrm::Any* value) {
  if (value == nullptr) Py_RETURN_NONE;
  if (PyObject* wrapper = gWrappers.Find(value)) {
    Py_INCREF(wrapper);
    return wrapper;
  }
  const std::type_info* info = &typeid(*value);
  if (PyObject* cls = gDataClasses.Find(info)) {
    // A data object or fault of a class met before: the common case.
    auto* type = reinterpret_cast<PyTypeObject*>(cls);
    return NewWrapper(type, static_cast<Pyrm::DataObject*>(value),
                      (type->tp_flags & Py_TPFLAGS_BASE_EXC_SUBCLASS) != 0);
  }
  try {
    Pyrm::Type* type = gTypes.Find(info);
    if (type == nullptr) {
      type = value->_GetType();
      gTypes.Set(info, type);
    }
    switch (type->GetKind()) {
      case Pyrm::TypeKind::DataObject: {
        auto* object = static_cast<Pyrm::DataObject*>(value);
        if (type == &Pyrm::Builtin::kMoRef) return WrapMoRef(object);
        Owned cls;
        cls.p = ClassOf(type);
        if (cls.p == nullptr) return nullptr;
        gDataClasses.Set(info, cls.p);  // classes live as long as the process
        return NewWrapper(reinterpret_cast<PyTypeObject*>(cls.p), object,
                          static_cast<Pyrm::DataObjectType*>(type)->IsFault());
      }
      case Pyrm::TypeKind::Array:
        return WrapArray(value);
      default:
        return WrapBoxed(value);
    }
  } catch (...) {
    return RaiseCurrent();
  }
}

PyObject* WrapAndKeep(PyObject* self, Kept& kept, Pyrm::Any* member) {
  PyObject* value = Wrap(member);
  if (value == nullptr || member == nullptr || Py_TYPE(value)->tp_dealloc != &DataDealloc) {
    return value;  // a Python subclass's wrapper, a fault, a MoRef, a boxed value or None
  }
  // Kept wrappers never form a loop (a cycle of C++ objects read through
  // Python would otherwise keep its wrappers alive after C++ broke it):
  // a child whose chain of kept wrappers leads back here, or runs longer
  // than a few links, is not kept.
  PyObject* link = value;
  for (int steps = 0; link != nullptr; ++steps) {
    if (link == self || steps == kKeptChainLimit) return value;
    link = KeptOf<false>(link).wrapper;
  }
  PyObject* before = kept.wrapper;
  Py_INCREF(value);
  kept = Kept{member, value};
  ReleaseKept(before);  // last: a weak reference's callback may run
  return value;
}

void ReleaseKept(PyObject* wrapper) {
  // A kept wrapper is of a made data class. One about to die gives up its
  // own kept wrapper first, released by the next turn: a chain of kept
  // wrappers dies in a loop, not by recursion.
  while (wrapper != nullptr) {
    PyObject* next = nullptr;
    if (Py_REFCNT(wrapper) == 1) {
      Kept& kept = KeptOf<false>(wrapper);
      next = kept.wrapper;
      kept = Kept{};
    }
    Py_DECREF(wrapper);
    wrapper = next;
  }
}

Pyrm::DataObject* UnwrapData(PyObject* object, const char* what) {
  if (Pyrm::DataObject* data = DataOrNull(object)) return data;
  PyErr_Format(PyExc_TypeError, "%s must be a kel data object, not %.200s", what,
               Py_TYPE(object)->tp_name);
  return nullptr;
}

int InitObjects(PyObject* module) {
  if (InitNamespaces(module) < 0 || PyModule_AddFunctions(module, kFunctions) < 0) return -1;
  gFromJson = PyObject_GetAttrString(module, "_from_json");
  return gFromJson == nullptr ? -1 : 0;
}

}  // namespace Python
}  // namespace Kel
