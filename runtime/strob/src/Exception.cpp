/*
 * Defines the runtime's exception hierarchy. Throwable holds a message and an optional location,
 * and each subclass passes its message to Exception and overrides Clone and Rethrow with a copy of
 * its own type. Code holding a Throwable pointer can therefore store a copy and throw it again
 * with its most-derived type intact. Type names in messages and in Dump are demangled, falling
 * back to the raw mangled name.
 */
#include "strob/Exception.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "strob/Optional.h"

namespace Strob {

namespace {

// __cxa_demangle returns a malloc'd buffer, which the unique_ptr frees with std::free; on any
// failure status the mangled name is returned unchanged.
std::string Demangle(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(name);
}

}  // namespace

Throwable::Throwable(const std::string& message) : message_(message) {}
Throwable::Throwable(const std::string& message, const std::string& where)
    : message_(message), where_(where) {}
Throwable::Throwable(const Throwable& other)
    : std::exception(other), message_(other.message_), where_(other.where_) {}
Throwable::~Throwable() = default;

const char* Throwable::what() const noexcept { return message_.c_str(); }
const std::string& Throwable::GetMessage() const noexcept { return message_; }
const std::string& Throwable::Where() const noexcept { return where_; }

// typeid(*this) names the most-derived type, so a FormatException dumps as
// "Strob::FormatException: message", followed by " (at where)" only when a location was given.
std::string Throwable::Dump() const {
  std::string text = Demangle(typeid(*this).name());
  text += ": ";
  text += message_;
  if (!where_.empty()) {
    text += " (at ";
    text += where_;
    text += ')';
  }
  return text;
}

// Clone returns a heap copy the caller owns and must delete; every subclass overrides both
// methods, so neither slices to its base.
Throwable* Throwable::Clone() const { return new Throwable(*this); }
void Throwable::Rethrow() const { throw Throwable(*this); }

Exception::~Exception() = default;
Throwable* Exception::Clone() const { return new Exception(*this); }
void Exception::Rethrow() const { throw Exception(*this); }

NotInitializedException::NotInitializedException() : Exception("Not initialized") {}
NotInitializedException::~NotInitializedException() = default;
Throwable* NotInitializedException::Clone() const { return new NotInitializedException(*this); }
void NotInitializedException::Rethrow() const { throw NotInitializedException(*this); }

// Keeps pointers to the type_info objects, which live for the whole program, so the copies made by
// Clone stay valid.
TypeMismatchException::TypeMismatchException(const std::type_info& expected,
                                             const std::type_info& actual)
    : Exception("Type mismatch: expected " + Demangle(expected.name()) + ", got " +
                Demangle(actual.name())),
      expected_(&expected),
      actual_(&actual) {}
TypeMismatchException::~TypeMismatchException() = default;
Throwable* TypeMismatchException::Clone() const { return new TypeMismatchException(*this); }
void TypeMismatchException::Rethrow() const { throw TypeMismatchException(*this); }

OutOfRangeException::OutOfRangeException(const std::string& message) : Exception(message) {}
OutOfRangeException::~OutOfRangeException() = default;
Throwable* OutOfRangeException::Clone() const { return new OutOfRangeException(*this); }
void OutOfRangeException::Rethrow() const { throw OutOfRangeException(*this); }

// position_ carries the byte index where parsing stopped, as DateTime's Reader passes it.
FormatException::FormatException(const std::string& message, std::size_t position)
    : Exception(message), position_(position) {}
FormatException::~FormatException() = default;
Throwable* FormatException::Clone() const { return new FormatException(*this); }
void FormatException::Rethrow() const { throw FormatException(*this); }

void ThrowTypeMismatchException(const std::type_info& expected, const std::type_info& actual) {
  throw TypeMismatchException(expected, actual);
}

void ThrowNotInitialized() { throw NotInitializedException(); }

}  // namespace Strob
