// The exception base of the system: a message, where it was raised, and the
// two virtual operations that copy and rethrow an exception as its own class.
#pragma once

#include <cstddef>
#include <exception>
#include <string>
#include <typeinfo>

#include "strob/Export.h"

namespace Strob {

class STROB_API Throwable : public std::exception {
 public:
  explicit Throwable(const std::string& message);
  Throwable(const std::string& message, const std::string& where);
  Throwable(const Throwable& other);
  Throwable& operator=(const Throwable&) = delete;
  ~Throwable() override;

  const char* what() const noexcept override;
  // The message the exception was made with.
  virtual const std::string& GetMessage() const noexcept;
  // The exception's class and message, for logs of the caller's.
  virtual std::string Dump() const;
  // Where the exception was raised, if the raiser said so; else empty.
  virtual const std::string& Where() const noexcept;
  // A new heap copy with the dynamic type of this exception.
  virtual Throwable* Clone() const;
  // Throws a copy of this exception as its own class.
  [[noreturn]] virtual void Rethrow() const;

 private:
  std::string message_;
  std::string where_;
};

class STROB_API Exception : public Throwable {
 public:
  using Throwable::Throwable;
  Exception(const Exception&) = default;
  ~Exception() override;
  Throwable* Clone() const override;
  [[noreturn]] void Rethrow() const override;
};

// Raised when the value of an unset optional is read.
class STROB_API NotInitializedException : public Exception {
 public:
  NotInitializedException();
  NotInitializedException(const NotInitializedException&) = default;
  ~NotInitializedException() override;
  Throwable* Clone() const override;
  [[noreturn]] void Rethrow() const override;
};

// Raised when a value is not of the type an operation requires.
class STROB_API TypeMismatchException : public Exception {
 public:
  TypeMismatchException(const std::type_info& expected, const std::type_info& actual);
  TypeMismatchException(const TypeMismatchException&) = default;
  ~TypeMismatchException() override;
  Throwable* Clone() const override;
  [[noreturn]] void Rethrow() const override;

  const std::type_info& Expected() const noexcept { return *expected_; }
  const std::type_info& Actual() const noexcept { return *actual_; }

 private:
  const std::type_info* expected_;
  const std::type_info* actual_;
};

// Raised when a value lies outside the range an operation accepts; the
// message names the value and the range, e.g.
// "DateTime: month 13 is out of range 1..12".
class STROB_API OutOfRangeException : public Exception {
 public:
  explicit OutOfRangeException(const std::string& message);
  OutOfRangeException(const OutOfRangeException&) = default;
  ~OutOfRangeException() override;
  Throwable* Clone() const override;
  [[noreturn]] void Rethrow() const override;
};

// Raised when text does not have the form an operation reads; the message
// names what was expected, the position (counted in bytes from 0) and the
// text, e.g. "DateTime: expected a digit of the month at position 6 of
// \"2024-5-01T00:00:00Z\"".
class STROB_API FormatException : public Exception {
 public:
  FormatException(const std::string& message, std::size_t position);
  FormatException(const FormatException&) = default;
  ~FormatException() override;
  Throwable* Clone() const override;
  [[noreturn]] void Rethrow() const override;

  // Where in the text the reading stopped.
  std::size_t GetPosition() const noexcept { return position_; }

 private:
  std::size_t position_;
};

// Raises TypeMismatchException; never returns.
[[noreturn]] STROB_API void ThrowTypeMismatchException(const std::type_info& expected,
                                                       const std::type_info& actual);

}  // namespace Strob
