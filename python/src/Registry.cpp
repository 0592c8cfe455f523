// The type registry from Python: kel.types(pattern, kind) and
// kel.get_type(name_or_class), answering with kel.pyrm.TypeInfo and
// kel.pyrm.FieldInfo, one Python object per descriptor and per field for
// the process's life (so `kel.get_type(x) is kel.get_type(x)`). Everything
// is read from the descriptors when asked; the stubs are written from these
// objects alone.

// First, for Python.h: the C API wants it before any standard header.
#include "Companions.h"

// Then the others.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Names.h"
#include "kel/Catalogue.h"
#include "pyrm/TypeNames.h"

namespace Kel {
namespace Python {
// The types whose base is each type (DirectlyDerived).
struct DerivedIndex {
  std::unordered_map<const Pyrm::Type*, std::vector<const Pyrm::Type*>> byBase;
};

namespace {

// ---- which types, named how ------------------------------------------

// "data", "fault", "interface", "enum"; null for the types the registry
// holds besides (built-in values, arrays), which have no TypeInfo.
const char* KindOf(const Pyrm::Type& type) {
  switch (type.GetKind()) {
    case Pyrm::TypeKind::DataObject:
      return static_cast<const Pyrm::DataObjectType&>(type).IsFault() ? "fault" : "data";
    case Pyrm::TypeKind::ManagedObject:
      return "interface";
    case Pyrm::TypeKind::Enumeration:
      return "enum";
    default:
      return nullptr;
  }
}

const Pyrm::Type* FindNamed(const std::string& name) {
  Kel::LoadCatalogue();
  return Pyrm::TypeRegistry::Find(name.c_str());
}

// The schema name of a class of the package, from where it lives (the
// inverse of PythonNameOf); empty when it is not in the package.
std::string SchemaNameOf(const std::string& module, const std::string& qualname) {
  if (module == "kel.pyrm" || module.compare(0, 9, "kel.pyrm.") == 0) {
    return module.substr(4) + "." + qualname;
  }
  if (module == "kel" || module.compare(0, 4, "kel.") == 0) return module + "." + qualname;
  return {};
}

// ---- objects ---------------------------------------------------------

struct TypeInfoObject {
  PyObject_HEAD const Pyrm::Type* type;
};

struct FieldInfoObject {
  PyObject_HEAD const Pyrm::FieldInfo* field;
};

// The one Python object per descriptor and per field (strong references,
// kept for the process's life, as the descriptors are).
std::unordered_map<const Pyrm::Type*, PyObject*>& TypeInfos() {
  if (gState.typeInfos == nullptr) {
    gState.typeInfos = new std::unordered_map<const Pyrm::Type*, PyObject*>();
  }
  return *gState.typeInfos;
}
std::unordered_map<const Pyrm::FieldInfo*, PyObject*>& FieldInfos() {
  if (gState.fieldInfos == nullptr) {
    gState.fieldInfos = new std::unordered_map<const Pyrm::FieldInfo*, PyObject*>();
  }
  return *gState.fieldInfos;
}

// The TypeInfo of `type` (one of the four kinds). Throws std::bad_alloc.
PyObject* TypeInfoOf(const Pyrm::Type* type) {
  auto& infos = TypeInfos();
  auto found = infos.find(type);
  if (found != infos.end()) return Py_NewRef(found->second);
  auto* info = PyObject_New(TypeInfoObject, gState.typeInfoClass);
  if (info == nullptr) return nullptr;
  info->type = type;
  PyObject* object = reinterpret_cast<PyObject*>(info);
  try {
    infos.emplace(type, object);
  } catch (...) {
    Py_DECREF(object);
    throw;
  }
  return Py_NewRef(object);
}

PyObject* FieldInfoOf(const Pyrm::FieldInfo* field) {
  auto& infos = FieldInfos();
  auto found = infos.find(field);
  if (found != infos.end()) return Py_NewRef(found->second);
  auto* info = PyObject_New(FieldInfoObject, gState.fieldInfoClass);
  if (info == nullptr) return nullptr;
  info->field = field;
  PyObject* object = reinterpret_cast<PyObject*>(info);
  try {
    infos.emplace(field, object);
  } catch (...) {
    Py_DECREF(object);
    throw;
  }
  return Py_NewRef(object);
}

const Pyrm::Type& TypeOf(PyObject* self) { return *reinterpret_cast<TypeInfoObject*>(self)->type; }
const Pyrm::FieldInfo& FieldOf(PyObject* self) {
  return *reinterpret_cast<FieldInfoObject*>(self)->field;
}

// A tuple of `count` items made by `item(i)` (new references or null).
template <class Item>
PyObject* TupleOf(std::size_t count, Item item) {
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(count));
  if (tuple == nullptr) return nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    PyObject* value;
    try {
      value = item(i);
    } catch (...) {
      Py_DECREF(tuple);
      throw;
    }
    if (value == nullptr) {
      Py_DECREF(tuple);
      return nullptr;
    }
    PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), value);
  }
  return tuple;
}

// ---- TypeInfo --------------------------------------------------------

PyObject* TypeName(PyObject* self, void*) { return PyUnicode_FromString(TypeOf(self).GetName()); }

PyObject* TypeKind(PyObject* self, void*) { return PyUnicode_FromString(KindOf(TypeOf(self))); }

PyObject* TypeModule(PyObject* self, void*) {
  try {
    return ToPython(PythonNameOf(TypeOf(self).GetName()).module);
  } catch (...) {
    return RaiseCurrent();
  }
}

PyObject* TypeQualname(PyObject* self, void*) {
  try {
    return ToPython(PythonNameOf(TypeOf(self).GetName()).qualname);
  } catch (...) {
    return RaiseCurrent();
  }
}

PyObject* TypeClass(PyObject* self, void*) { return ClassOf(&TypeOf(self)); }

// The registry's base of a data, fault or interface type; null for a root
// and for the other kinds.
const Pyrm::Type* BaseOf(const Pyrm::Type& type) {
  if (type.GetKind() == Pyrm::TypeKind::DataObject) {
    return static_cast<const Pyrm::DataObjectType&>(type).GetBase();
  }
  if (type.GetKind() == Pyrm::TypeKind::ManagedObject) {
    return static_cast<const Pyrm::ManagedObjectType&>(type).GetBase();
  }
  return nullptr;
}

PyObject* TypeBase(PyObject* self, void*) {
  const Pyrm::Type* base = BaseOf(TypeOf(self));
  if (base == nullptr) Py_RETURN_NONE;
  try {
    return TypeInfoOf(base);
  } catch (...) {
    return RaiseCurrent();
  }
}

// The types whose base is each type, by name: the inverse of BaseOf over
// the registry, made on first use (the registry does not change once the
// catalogue is loaded) and kept for the process's life. Throws
// std::bad_alloc, leaving nothing made.
const std::unordered_map<const Pyrm::Type*, std::vector<const Pyrm::Type*>>& DirectlyDerived() {
  if (gState.derived == nullptr) {
    auto made = std::make_unique<DerivedIndex>();
    for (const Pyrm::Type* type : Pyrm::CatalogueTypes()) {  // sorted by name
      if (const Pyrm::Type* base = BaseOf(*type)) made->byBase[base].push_back(type);
    }
    gState.derived = made.release();
  }
  return gState.derived->byBase;
}

// Appends the types derived from `type`, each followed by its own derived
// ones.
void CollectDerived(const Pyrm::Type* type, std::vector<const Pyrm::Type*>& out) {
  const auto& index = DirectlyDerived();
  const auto found = index.find(type);
  if (found == index.end()) return;
  for (const Pyrm::Type* derived : found->second) {
    out.push_back(derived);
    CollectDerived(derived, out);
  }
}

// `derived` (closure null): the types whose base is this one; `all_derived`:
// every type whose base chain holds it.
PyObject* TypeDerived(PyObject* self, void* all) {
  try {
    std::vector<const Pyrm::Type*> types;
    if (all != nullptr) {
      CollectDerived(&TypeOf(self), types);
    } else {
      const auto& index = DirectlyDerived();
      const auto found = index.find(&TypeOf(self));
      if (found != index.end()) types = found->second;
    }
    return TupleOf(types.size(), [&](std::size_t i) { return TypeInfoOf(types[i]); });
  } catch (...) {
    return RaiseCurrent();
  }
}

PyObject* TypeFields(PyObject* self, void* all) {
  const Pyrm::Type& type = TypeOf(self);
  if (type.GetKind() != Pyrm::TypeKind::DataObject) return PyTuple_New(0);
  const auto& data = static_cast<const Pyrm::DataObjectType&>(type);
  try {
    if (all != nullptr) {
      return TupleOf(data.GetAllFieldCount(),
                     [&](std::size_t i) { return FieldInfoOf(&data.GetAllField(i)); });
    }
    return TupleOf(data.GetFieldCount(),
                   [&](std::size_t i) { return FieldInfoOf(&data.GetField(i)); });
  } catch (...) {
    return RaiseCurrent();
  }
}

PyObject* TypeValues(PyObject* self, void*) {
  const Pyrm::Type& type = TypeOf(self);
  if (type.GetKind() != Pyrm::TypeKind::Enumeration) return PyTuple_New(0);
  const auto& enumeration = static_cast<const Pyrm::EnumType&>(type);
  return TupleOf(enumeration.GetValueCount(),
                 [&](std::size_t i) { return PyUnicode_FromString(enumeration.GetValue(i)); });
}

PyObject* TypeNative(PyObject* self, void*) {
  const Pyrm::Type& type = TypeOf(self);
  return PyBool_FromLong(type.GetKind() == Pyrm::TypeKind::Enumeration &&
                         type.GetTypeInfo() != nullptr);
}

// Own methods, by their names within the interface ("createFolder").
PyObject* TypeMethods(PyObject* self, void*) {
  const Pyrm::Type& type = TypeOf(self);
  if (type.GetKind() != Pyrm::TypeKind::ManagedObject) return PyTuple_New(0);
  const auto& interface = static_cast<const Pyrm::ManagedObjectType&>(type);
  return TupleOf(interface.GetMethodCount(), [&](std::size_t i) {
    const char* method = interface.GetMethod(i);
    const char* last = std::strrchr(method, '.');
    return PyUnicode_FromString(last != nullptr ? last + 1 : method);
  });
}

PyObject* TypeRepr(PyObject* self) {
  const Pyrm::Type& type = TypeOf(self);
  return PyUnicode_FromFormat("<TypeInfo %s %s>", KindOf(type), type.GetName());
}

PyGetSetDef kTypeInfoGetSet[] = {
    {"name", TypeName, nullptr, "The schema name (\"kel.vm.device.VirtualDisk\").", nullptr},
    {"kind", TypeKind, nullptr, "\"data\", \"fault\", \"interface\" or \"enum\".", nullptr},
    {"module", TypeModule, nullptr, "The Python module the class lives in (\"kel.vm.device\").",
     nullptr},
    {"qualname", TypeQualname, nullptr,
     "The class's name within its module (\"VirtualDevice.ConnectInfo\").", nullptr},
    {"cls", TypeClass, nullptr, "The Python class (made on first use).", nullptr},
    {"base", TypeBase, nullptr, "The base type's TypeInfo, or None.", nullptr},
    {"derived", TypeDerived, nullptr,
     "The types whose base is this one, by name: the inverse of base (a class is made when its "
     "cls is first read, so cls.__subclasses__() may not list them all yet).",
     nullptr},
    {"all_derived", TypeDerived, nullptr,
     "Every type whose base chain holds this one, each followed by its own derived types "
     "(siblings by name).",
     const_cast<char*>("all")},
    {"fields", TypeFields, nullptr, "Own fields in declaration order (data and fault types).",
     nullptr},
    {"all_fields", TypeFields, nullptr, "Every field, inherited ones first.",
     const_cast<char*>("all")},
    {"values", TypeValues, nullptr, "An enumeration's value strings in declaration order.",
     nullptr},
    {"native", TypeNative, nullptr,
     "True for an enumeration that fields hold as a native enumeration (an enum.Enum class); "
     "False for one held as strings.",
     nullptr},
    {"methods", TypeMethods, nullptr, "An interface's own method names.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kTypeInfoSlots[] = {
    {Py_tp_doc,
     const_cast<char*>("A type of the registry, as kel.get_type and kel.types give it.")},
    {Py_tp_getset, kTypeInfoGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(TypeRepr)},
    {0, nullptr},
};

PyType_Spec kTypeInfoSpec = {
    "kel.pyrm.TypeInfo",
    sizeof(TypeInfoObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    kTypeInfoSlots,
};

// ---- FieldInfo -------------------------------------------------------

PyObject* FieldName(PyObject* self, void*) { return PyUnicode_FromString(FieldOf(self).name); }

// A name that is a Python keyword gets a trailing underscore ("from_").
PyObject* FieldAttr(PyObject* self, void*) {
  try {
    return ToPython(AttributeName(FieldOf(self).name));
  } catch (...) {
    return RaiseCurrent();
  }
}

PyObject* FieldKind(PyObject* self, void*) {
  return PyUnicode_FromString(Pyrm::FieldKindName(FieldOf(self).kind));
}

PyObject* FieldType(PyObject* self, void*) {
  const Pyrm::FieldInfo& field = FieldOf(self);
  if (field.type == nullptr) Py_RETURN_NONE;
  return PyUnicode_FromString(field.type->GetName());
}

// As the object model has it: an optional kind, or the optional flag of a
// reference or array field.
PyObject* FieldOptional(PyObject* self, void*) {
  const Pyrm::FieldInfo& field = FieldOf(self);
  return PyBool_FromLong(Pyrm::IsOptionalKind(field.kind) ||
                         (field.flags & Pyrm::kFlagOptional) != 0);
}

// Whether a document must give the field (Pyrm::IsRequiredKind): a value
// field that is not optional, never a reference or an array.
PyObject* FieldRequired(PyObject* self, void*) {
  return PyBool_FromLong(Pyrm::IsRequiredKind(FieldOf(self).kind));
}

PyObject* FieldAnnotation(PyObject* self, void*) {
  try {
    return ToPython(Annotation(FieldOf(self)));
  } catch (...) {
    return RaiseCurrent();
  }
}

PyObject* FieldRepr(PyObject* self) {
  const Pyrm::FieldInfo& field = FieldOf(self);
  if (field.type != nullptr) {
    return PyUnicode_FromFormat("<FieldInfo %s: %s %s>", field.name,
                                Pyrm::FieldKindName(field.kind), field.type->GetName());
  }
  return PyUnicode_FromFormat("<FieldInfo %s: %s>", field.name, Pyrm::FieldKindName(field.kind));
}

PyGetSetDef kFieldInfoGetSet[] = {
    {"name", FieldName, nullptr, "The schema name, as JSON and paths spell it.", nullptr},
    {"attr", FieldAttr, nullptr, "The Python attribute and keyword (\"from_\" for \"from\").",
     nullptr},
    {"kind", FieldKind, nullptr, "The kind as the schema writes it (\"optional string\").",
     nullptr},
    {"type", FieldType, nullptr,
     "The declared type's schema name (an array field's array type), or None for a plain "
     "value.",
     nullptr},
    {"optional", FieldOptional, nullptr,
     "Whether the object model has the field optional: an optional value kind, or a reference "
     "or array whose null in a template matches anything (a non-optional one is compared as "
     "given). Not what a document must give: see required.",
     nullptr},
    {"required", FieldRequired, nullptr,
     "Whether a document must give the field: a value field that is not optional. A reference "
     "or array, optional or not, may be absent or null.",
     nullptr},
    {"annotation", FieldAnnotation, nullptr, "The field's Python type, as the stubs write it.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot kFieldInfoSlots[] = {
    {Py_tp_doc, const_cast<char*>("A field of a data or fault type (kel.pyrm.TypeInfo.fields).")},
    {Py_tp_getset, kFieldInfoGetSet},
    {Py_tp_repr, reinterpret_cast<void*>(FieldRepr)},
    {0, nullptr},
};

PyType_Spec kFieldInfoSpec = {
    "kel.pyrm.FieldInfo",
    sizeof(FieldInfoObject),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION | Py_TPFLAGS_IMMUTABLETYPE,
    kFieldInfoSlots,
};

// ---- lookups ---------------------------------------------------------

// The type `name` names as Pyrm::LookUpType takes it (schema, C++ or
// unique short name, case ignored when that is unique); null with KeyError
// set, the lookup's message, when none.
const Pyrm::Type* LookUp(const char* name) {
  Kel::LoadCatalogue();
  const Pyrm::TypeLookup found = Pyrm::LookUpType(name);
  if (!found) PyErr_SetString(PyExc_KeyError, found.error.c_str());
  return found.type;
}

// The type of a class of the package, by where it lives; null with
// TypeError set when it is not one.
const Pyrm::Type* TypeOfClass(PyObject* cls) {
  PyObject* module = PyObject_GetAttrString(cls, "__module__");
  PyObject* qualname = module != nullptr ? PyObject_GetAttrString(cls, "__qualname__") : nullptr;
  const char* m = module != nullptr && PyUnicode_Check(module) ? PyUnicode_AsUTF8(module) : nullptr;
  const char* q =
      qualname != nullptr && PyUnicode_Check(qualname) ? PyUnicode_AsUTF8(qualname) : nullptr;
  const Pyrm::Type* type = nullptr;
  if (m != nullptr && q != nullptr) {
    const std::string name = SchemaNameOf(m, q);
    if (!name.empty()) type = FindNamed(name);
  }
  Py_XDECREF(module);
  Py_XDECREF(qualname);
  if (PyErr_Occurred() != nullptr) return nullptr;
  if (type != nullptr && KindOf(*type) != nullptr) {
    PyObject* made = ClassOf(type);  // the class of that name must be this one
    if (made == nullptr) return nullptr;
    Py_DECREF(made);
    if (made == cls) return type;
  }
  PyErr_Format(PyExc_TypeError, "%R is not a class of the package kel", cls);
  return nullptr;
}

// _types(pattern, kind, ignore_case)
PyObject* Types(PyObject*, PyObject* args) {
  const char* pattern = nullptr;
  const char* kind = nullptr;
  int ignoreCase = 0;
  if (!PyArg_ParseTuple(args, "szp:types", &pattern, &kind, &ignoreCase)) return nullptr;
  if (kind != nullptr && std::strcmp(kind, "data") != 0 && std::strcmp(kind, "fault") != 0 &&
      std::strcmp(kind, "interface") != 0 && std::strcmp(kind, "enum") != 0) {
    PyErr_Format(PyExc_ValueError,
                 "kind must be \"data\", \"fault\", \"interface\", \"enum\" or None, not \"%s\"",
                 kind);
    return nullptr;
  }
  PyObject* list = PyList_New(0);
  if (list == nullptr) return nullptr;
  try {
    Kel::LoadCatalogue();
    for (const Pyrm::Type* type : Pyrm::MatchTypes(Pyrm::TypePattern(pattern, ignoreCase != 0))) {
      if (kind != nullptr && std::strcmp(kind, KindOf(*type)) != 0) continue;
      PyObject* info = TypeInfoOf(type);
      if (info == nullptr || PyList_Append(list, info) < 0) {
        Py_XDECREF(info);
        Py_DECREF(list);
        return nullptr;
      }
      Py_DECREF(info);
    }
    return list;
  } catch (...) {
    Py_DECREF(list);
    return RaiseCurrent();
  }
}

// _get_type(name_or_class)
PyObject* GetType(PyObject*, PyObject* spec) {
  if (Py_IS_TYPE(spec, gState.typeInfoClass)) return Py_NewRef(spec);
  try {
    const Pyrm::Type* type = nullptr;
    if (PyUnicode_Check(spec)) {
      const char* name = NameText(spec, "a type name");
      if (name == nullptr) return nullptr;
      type = LookUp(name);
      if (type == nullptr) return nullptr;
      if (KindOf(*type) == nullptr) {
        PyErr_Format(PyExc_KeyError, "\"%s\" is %s type, not a type of the catalogue", name,
                     type->GetKind() == Pyrm::TypeKind::Array ? "an array" : "a built-in");
        return nullptr;
      }
    } else if (PyType_Check(spec)) {
      type = TypeOfClass(spec);
      if (type == nullptr) return nullptr;
    } else {
      PyErr_Format(PyExc_TypeError, "get_type() wants a schema name or a class, not %.100s",
                   Py_TYPE(spec)->tp_name);
      return nullptr;
    }
    return TypeInfoOf(type);
  } catch (...) {
    return RaiseCurrent();
  }
}

// kel.types and kel.get_type (python/kel/_api.py gives them their
// signatures and documentation).
PyMethodDef kFunctions[] = {
    {"_types", Types, METH_VARARGS, "Implementation of kel.types."},
    {"_get_type", GetType, METH_O, "Implementation of kel.get_type."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

std::string UnknownTypeMessage(const std::string& name) {
  Kel::LoadCatalogue();
  const Pyrm::TypeLookup found = Pyrm::LookUpType(name);
  return found ? "\"" + name + "\" names " + found.type->GetName() : found.error;
}

const Pyrm::Type* TypeFromPython(PyObject* spec) {
  if (Py_IS_TYPE(spec, gState.typeInfoClass)) return &TypeOf(spec);
  if (PyType_Check(spec)) return TypeOfClass(spec);
  if (!PyUnicode_Check(spec)) {
    PyErr_Format(PyExc_TypeError, "a type is a schema name or a class, not %.100s",
                 Py_TYPE(spec)->tp_name);
    return nullptr;
  }
  const char* name = NameText(spec, "a type name");
  if (name == nullptr) return nullptr;
  try {
    return LookUp(name);
  } catch (...) {
    RaiseCurrent();
    return nullptr;
  }
}

int InitRegistry(PyObject* module) {
  gState.typeInfoClass = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kTypeInfoSpec));
  if (gState.typeInfoClass == nullptr) return -1;
  gState.fieldInfoClass = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&kFieldInfoSpec));
  if (gState.fieldInfoClass == nullptr) return -1;
  if (PyModule_AddObjectRef(module, "_TypeInfo",
                            reinterpret_cast<PyObject*>(gState.typeInfoClass)) < 0 ||
      PyModule_AddObjectRef(module, "_FieldInfo",
                            reinterpret_cast<PyObject*>(gState.fieldInfoClass)) < 0) {
    return -1;
  }
  return PyModule_AddFunctions(module, kFunctions);
}

}  // namespace Python
}  // namespace Kel
