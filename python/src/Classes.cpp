// The Python classes of the registry's types, made from their descriptors
// on first use (ClassOf): data and fault classes (one heap type per class,
// one getset per own field, the root's slots inherited), enumerations
// (Enums.cpp makes them) and managed-object interfaces. Fault classes are
// a tree of their own rooted at kel.pyrm.MethodFault(Exception), beside
// kel.pyrm.DynamicData's.
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Names.h"
#include "Objects.h"
#include "PointerMap.h"
#include "pyrm/Builtins.h"
#include "pyrm/MoRef.h"

namespace Kel {
namespace Python {
namespace {

// The tables below live as long as the process and are never destroyed:
// classes and their data outlive the interpreter's finalisation, and a
// table destroyed at exit would leave them unreachable.
// type -> class; owned, never released
std::unordered_map<PyTypeObject*, const ClassData*>& ClassDataTable() {
  if (gState.classData == nullptr) {
    gState.classData = new std::unordered_map<PyTypeObject*, const ClassData*>();
  }
  return *gState.classData;
}

const char* const kDataNotes =
    "Keyword construction; fields are attributes. == compares strictly (an object\n"
    "holding a NaN is unequal to itself, as in C++); objects are mutable, so not\n"
    "hashable. copy.copy and copy.deepcopy both make the object model's deep copy,\n"
    "which keeps no sharing inside the graph; pickle goes through the JSON text (or\n"
    "the fields, for a value JSON has no text for) and keeps none either. Nested\n"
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
  // "required" as kel describe says it: a value a document must give.
  // Optional value kinds say so in their spelling; a reference or an array,
  // which a document may always leave out, has the object model's flag,
  // which only templates heed (a non-optional one's null matches only null).
  if (Pyrm::IsRequiredKind(field.kind)) {
    doc += ", required";
  } else if (Pyrm::IsReferenceKind(field.kind) || Pyrm::IsArrayKind(field.kind)) {
    doc += (field.flags & Pyrm::kFlagOptional) != 0u ? ", optional"
                                                     : ", non-optional (compared as given)";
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
    // Into the class's dictionary: a made data class is immutable already.
    const int status =
        PyDict_SetItemString(reinterpret_cast<PyTypeObject*>(cls)->tp_dict, name, inner);
    Py_DECREF(inner);
    if (status < 0) return -1;
    PyType_Modified(reinterpret_cast<PyTypeObject*>(cls));
  }
  return 0;
}

// __init_subclass__ of the roots: refuses a Python class whose bases mix
// made classes of unrelated C++ classes (CheckBases), then passes the call
// on along the MRO.
PyObject* InitSubclass(PyObject*, PyObject* args, PyObject* kwargs) {
  PyObject* cls = PyTuple_GET_SIZE(args) == 1 ? PyTuple_GET_ITEM(args, 0) : nullptr;
  if (cls == nullptr || !PyType_Check(cls)) {
    PyErr_SetString(PyExc_TypeError, "__init_subclass__() takes no positional arguments");
    return nullptr;
  }
  auto* type = reinterpret_cast<PyTypeObject*>(cls);
  if (CheckBases(type) < 0) return nullptr;
  PyTypeObject* root = gState.faultRoot != nullptr && PyType_IsSubtype(type, gState.faultRoot)
                           ? gState.faultRoot
                           : gState.dataRoot;
  Owned next(
      PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(&PySuper_Type), root, cls, nullptr));
  if (next.p == nullptr) return nullptr;
  Owned method(PyObject_GetAttrString(next.p, "__init_subclass__"));
  if (method.p == nullptr) return nullptr;
  Owned none(PyTuple_New(0));
  if (none.p == nullptr) return nullptr;
  return PyObject_Call(method.p, none.p, kwargs);
}

PyMethodDef kInitSubclass = {
    "__init_subclass__", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(InitSubclass)),
    METH_VARARGS | METH_KEYWORDS, "Refuses bases that mix made classes of unrelated types."};

int AddInitSubclass(PyObject* root) {
  Owned function(PyCFunction_New(&kInitSubclass, nullptr));
  if (function.p == nullptr) return -1;
  Owned method(PyClassMethod_New(function.p));
  if (method.p == nullptr) return -1;
  return PyObject_SetAttrString(root, "__init_subclass__", method.p);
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
  if (root) {
    AddLifetimeSlots(slots, fault);
    AddAttributeSlots(slots, fault);
    AddProtocolSlots(slots, fault);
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
  if (root && AddInitSubclass(cls.p) < 0) return nullptr;
  // Immutable from here on, as built-in types are: its attributes, and so
  // the getsets found along a made class's chain, are its own fields'
  // (GetAttribute calls them without a check), and its bases stay.
  reinterpret_cast<PyTypeObject*>(cls.p)->tp_flags |= Py_TPFLAGS_IMMUTABLETYPE;
  reinterpret_cast<PyTypeObject*>(cls.p)->tp_vectorcall = ConstructorOf(fault);
  PyType_Modified(reinterpret_cast<PyTypeObject*>(cls.p));
  ClassDataTable().emplace(reinterpret_cast<PyTypeObject*>(cls.p), data.get());
  data.release();
  if (type == &Pyrm::Builtin::kDynamicData)
    gState.dataRoot = reinterpret_cast<PyTypeObject*>(cls.p);
  if (type == &Pyrm::Builtin::kMethodFault)
    gState.faultRoot = reinterpret_cast<PyTypeObject*>(cls.p);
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

}  // namespace

const ClassData* DataOf(PyTypeObject* type) {
  for (; type != nullptr; type = type->tp_base) {
    auto it = ClassDataTable().find(type);
    if (it != ClassDataTable().end()) return it->second;
  }
  return nullptr;
}

int CheckBases(PyTypeObject* cls) {
  // The object built for an instance is of the nearest made class along
  // tp_base; every other made class among the bases must be that one or a
  // base of it, or its fields would reach the object as the wrong C++ class.
  PyTypeObject* built = cls;
  while (built != nullptr && ClassDataTable().count(built) == 0) built = built->tp_base;
  PyObject* mro = cls->tp_mro;
  if (built == nullptr || mro == nullptr) return 0;
  for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro); ++i) {
    auto* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i));
    if (ClassDataTable().count(base) == 0 || PyType_IsSubtype(built, base)) continue;
    PyErr_Format(PyExc_TypeError,
                 "class %s cannot derive from both %s and %s: its objects would be of both "
                 "classes, and neither derives from the other (a mixin of plain Python "
                 "classes is fine)",
                 cls->tp_name, built->tp_name, base->tp_name);
    return -1;
  }
  return 0;
}

const ClassData* DataToBuild(PyTypeObject* cls) {
  auto it = ClassDataTable().find(cls);
  if (it != ClassDataTable().end()) return it->second;  // a made class: the common case
  const ClassData* data = DataOf(cls);
  if (data == nullptr) {
    PyErr_Format(PyExc_TypeError, "%s is not made from a type of the registry", cls->tp_name);
    return nullptr;
  }
  // Checked when the class was made too (__init_subclass__), unless a base
  // with an __init_subclass__ of its own did not pass the call on.
  return CheckBases(cls) < 0 ? nullptr : data;
}

PyObject* ClassOf(const Pyrm::Type* type) {
  if (type == nullptr) {
    PyErr_SetString(PyExc_TypeError, "no type");
    return nullptr;
  }
  if (PyObject* made = gState.classes->Find(type)) {
    Py_INCREF(made);
    return made;
  }
  PyObject* cls = nullptr;
  try {
    cls = MakeClass(type);
    if (cls == nullptr) return nullptr;
    // An enumeration's class is made by Python code, during which another
    // thread may have made the same class: the first one made stays.
    if (PyObject* made = gState.classes->Find(type)) {
      Py_DECREF(cls);
      Py_INCREF(made);
      return made;
    }
    gState.classes->Set(type, cls);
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

int InitObjects(PyObject* module) {
  if (InitNamespaces(module) < 0) return -1;
  return InitProtocol(module);
}

}  // namespace Python
}  // namespace Kel
