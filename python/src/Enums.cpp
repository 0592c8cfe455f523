// Native enumerations as enum.StrEnum classes (members are str too, equal
// to their value strings): one class per enumeration, made once, whose
// members' values are the value strings
// (kel.TaskInfo.State.running.value == "running") and whose members are
// named by them (a Python keyword gets a trailing underscore: `True_`).
// Fields read as members and take a member or the value string.
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Names.h"
#include "Plain.h"
#include "pyrm/NameMatch.h"

namespace Kel {
namespace Python {

// Every class made, for the process's life (GIL-protected).
struct EnumClasses {
  struct Class {
    PyObject* cls = nullptr;
    std::vector<PyObject*> members;  // by 32-bit value (the enumerator's index)
  };
  std::unordered_map<const Pyrm::EnumType*, Class> byType;
};

namespace {

using EnumClass = EnumClasses::Class;

std::unordered_map<const Pyrm::EnumType*, EnumClass>& Classes() {
  if (gState.enumClasses == nullptr) gState.enumClasses = new EnumClasses();
  return gState.enumClasses->byType;
}

// A value string as a member name: invalid characters become '_', a
// leading digit or underscore gets "v" before it (Enum reserves names
// starting with '_'), a keyword a trailing '_'.
PyObject* MemberName(const char* value) {
  std::string name;
  for (const char* c = value; *c != '\0'; ++c) {
    const bool ok = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                    (*c >= '0' && *c <= '9') || *c == '_' || (*c & 0x80) != 0;
    name += ok ? *c : '_';
  }
  if (name.empty() || (name[0] >= '0' && name[0] <= '9') || name[0] == '_') name = "v" + name;
  if (IsPythonKeyword(name.c_str())) name += '_';
  return PyUnicode_DecodeUTF8(name.data(), static_cast<Py_ssize_t>(name.size()), "replace");
}

// The enumeration's class, made on first use; null with an error set.
EnumClass* Make(const Pyrm::EnumType* type) {
  auto& classes = Classes();
  auto found = classes.find(type);
  if (found != classes.end()) return &found->second;

  std::string module, qualname;
  try {
    PythonName place = PythonNameOf(type->GetName());
    module = std::move(place.module);
    qualname = std::move(place.qualname);
  } catch (...) {
    RaiseCurrent();
    return nullptr;
  }
  const std::size_t dot = qualname.rfind('.');
  const std::string name = dot == std::string::npos ? qualname : qualname.substr(dot + 1);
  PyObject* names = PyList_New(0);
  bool ok = names != nullptr;
  for (std::size_t i = 0; ok && i < type->GetValueCount(); ++i) {
    PyObject* member = MemberName(type->GetValue(i));
    PyObject* pair = member != nullptr ? Py_BuildValue("(Ns)", member, type->GetValue(i)) : nullptr;
    ok = pair != nullptr && PyList_Append(names, pair) == 0;
    Py_XDECREF(pair);
  }
  PyObject* function = ok ? ImportAttribute("enum", "StrEnum") : nullptr;
  PyObject* args = function != nullptr ? Py_BuildValue("(sO)", name.c_str(), names) : nullptr;
  PyObject* kwargs = args != nullptr ? Py_BuildValue("{ssss}", "module", module.c_str(), "qualname",
                                                     qualname.c_str())
                                     : nullptr;
  PyObject* cls = kwargs != nullptr ? PyObject_Call(function, args, kwargs) : nullptr;
  Py_XDECREF(kwargs);
  Py_XDECREF(args);
  Py_XDECREF(function);
  Py_XDECREF(names);
  if (cls == nullptr) return nullptr;

  // The members in declaration order, which is the order of the 32-bit
  // values; two value strings with one member name would merge them.
  PyObject* members = PyObject_GetAttrString(cls, "__members__");
  PyObject* values = members != nullptr ? PyMapping_Values(members) : nullptr;
  Py_XDECREF(members);
  if (values != nullptr &&
      PyList_GET_SIZE(values) != static_cast<Py_ssize_t>(type->GetValueCount())) {
    PyErr_Format(PyExc_RuntimeError, "%s: two values have one member name", type->GetName());
    Py_CLEAR(values);
  }
  if (values == nullptr) {
    Py_DECREF(cls);
    return nullptr;
  }
  EnumClass made;
  made.cls = cls;
  try {
    made.members.reserve(static_cast<std::size_t>(PyList_GET_SIZE(values)));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(values); ++i) {
      made.members.push_back(PyList_GET_ITEM(values, i));
    }
    EnumClass* stored = &classes.emplace(type, made).first->second;
    for (PyObject* member : stored->members) Py_INCREF(member);
    Py_DECREF(values);
    return stored;
  } catch (...) {
    Py_DECREF(values);
    Py_DECREF(cls);
    RaiseCurrent();
    return nullptr;
  }
}

}  // namespace

PyObject* MakeEnumClass(const Pyrm::EnumType* type) {
  EnumClass* made = Make(type);
  if (made == nullptr) return nullptr;
  Py_INCREF(made->cls);
  return made->cls;
}

PyObject* EnumToPython(const Pyrm::EnumType* type, std::int32_t value) {
  if (type == nullptr) return PyLong_FromLong(value);
  EnumClass* made = Make(type);
  if (made == nullptr) return nullptr;
  // A value outside the enumeration (stored from C++ unchecked) reads as
  // its number, wherever it is: reading never fails, and the number is
  // equal to no member (they are str). Python never stores one.
  if (value < 0 || static_cast<std::size_t>(value) >= made->members.size()) {
    return PyLong_FromLong(value);
  }
  PyObject* member = made->members[static_cast<std::size_t>(value)];
  Py_INCREF(member);
  return member;
}

int EnumFromPython(const Pyrm::EnumType* type, PyObject* value, std::int32_t& out,
                   const Where& where) {
  if (type == nullptr) return Convert(value, out, where);
  EnumClass* made = Make(type);
  if (made == nullptr) return -1;
  if (Py_TYPE(value) == reinterpret_cast<PyTypeObject*>(made->cls)) {
    for (std::size_t i = 0; i < made->members.size(); ++i) {
      if (made->members[i] == value) {
        out = static_cast<std::int32_t>(i);
        return 0;
      }
    }
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_Check(value) ? PyUnicode_AsUTF8AndSize(value, &size) : nullptr;
  if (text == nullptr) PyErr_Clear();
  for (std::size_t i = 0; text != nullptr && i < type->GetValueCount(); ++i) {
    const char* known = type->GetValue(i);
    if (std::strlen(known) == static_cast<std::size_t>(size) &&
        std::memcmp(known, text, static_cast<std::size_t>(size)) == 0) {
      out = static_cast<std::int32_t>(i);
      return 0;
    }
  }
  // Refused: the values when they are few, and the closest one.
  try {
    const std::string name = PythonFullName(type->GetName());
    if (!PyUnicode_Check(value)) {
      return where.Fail(PyExc_TypeError, "expected %s or one of its value strings, got %s",
                        name.c_str(), Py_TYPE(value)->tp_name);
    }
    if (text != nullptr && std::memchr(text, '\0', static_cast<std::size_t>(size)) != nullptr) {
      return where.Fail(PyExc_ValueError, "%R holds a NUL character, which no value of %s has",
                        value, name.c_str());
    }
    std::string known, hint;
    const std::size_t count = type->GetValueCount();
    for (std::size_t i = 0; i < count && count <= 12; ++i) {
      known += i == 0 ? " (" : ", ";
      known += type->GetValue(i);
      if (i + 1 == count) known += ")";
    }
    Pyrm::NameMatcher matcher(text != nullptr ? std::string_view(text, size) : "", 1);
    for (std::size_t i = 0; i < count; ++i) matcher.Offer(type->GetValue(i));
    std::vector<std::string> best = matcher.Best();
    if (!best.empty()) hint = "; did you mean '" + best.front() + "'?";
    return where.Fail(PyExc_ValueError, "%R is not a value of %s%s%s", value, name.c_str(),
                      known.c_str(), hint.c_str());
  } catch (...) {
    return RaiseCurrentInt();
  }
}

int EnumFromPython(const Pyrm::EnumType* type, PyObject* value, std::int32_t& out,
                   const char* what) {
  return EnumFromPython(type, value, out, Where(what));
}

}  // namespace Python
}  // namespace Kel
