// The errors Trevask raises. Each kind carries the name the last-chance
// report shows, a message, and the address of the code that raised it.
//
// Errors are raised by the operation that fails and caught in exactly two
// places: the driver's protected region and the last-chance handler.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <string>
#include <utility>

namespace trevask {

class Error : public std::exception {
 public:
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  // The kind's name as the last-chance report gives it, e.g. "EInOutError".
  virtual const char* KindName() const noexcept = 0;
  // Where the error was raised, to locate it in the last-chance report.
  const void* RaisedAt() const noexcept { return raised_at_; }

 protected:
  // Kept out of line so that its return address lies in the raising code.
  [[gnu::noinline]] explicit Error(std::string message);

 private:
  std::string message_;
  const void* raised_at_;
};

// A string literal usable as a template argument, so that each error kind is
// a distinct type without a hand-written class per kind.
template <std::size_t N>
struct KindName {
  // Implicit, so that a literal can stand as the template argument.
  // cppcheck-suppress noExplicitConstructor
  constexpr KindName(const char (&text)[N]) {
    std::copy_n(text, N, name);
  }  // NOLINT(google-explicit-constructor)
  char name[N];
};

template <KindName Kind>
class ErrorOfKind final : public Error {
 public:
  // Inlined even without optimisation, so that the address Error records lies
  // in the code that raised.
  [[gnu::always_inline]] explicit ErrorOfKind(std::string message) : Error(std::move(message)) {}
  const char* KindName() const noexcept override { return Kind.name; }
};

// Memory ran out.
class EOutOfMemory final : public Error {
 public:
  EOutOfMemory() : Error("Out of memory") {}
  const char* KindName() const noexcept override { return "EOutOfMemory"; }
};

using EInOutError = ErrorOfKind<"EInOutError">;                // a console write failed
using EOutOfResources = ErrorOfKind<"EOutOfResources">;        // pixel storage not had
using EFCreateError = ErrorOfKind<"EFCreateError">;            // output file not created
using EWriteError = ErrorOfKind<"EWriteError">;                // output file not written
using EStreamError = ErrorOfKind<"EStreamError">;              // encoded data cannot grow
using EJPEG = ErrorOfKind<"EJPEG">;                            // libjpeg failed
using EScreenUnavailable = ErrorOfKind<"EScreenUnavailable">;  // no screen to read

}  // namespace trevask
