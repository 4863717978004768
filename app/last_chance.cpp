/*
 * Runs the whole program under one outermost catch, so that an error which escapes the run gives
 * status 1 and, where it can be written, an explanation. The error in flight is first copied into
 * a kind, a message and a code address, whatever its type. A short cause then goes to standard
 * error, and after it the full report, with the address turned into a module and an offset, to
 * standard output.
 */
#include "app/last_chance.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <exception>
#include <iterator>
#include <new>

#include "app/driver.h"
#include "interfaces/console.h"
#include "interfaces/errors.h"

namespace trevask {
namespace {

struct EscapedError {
  std::string kind;
  std::string message;
  const void* raised_at = nullptr;
};

// An address inside the handler, for errors that carry none of their own.
[[gnu::noinline]] const void* CallerAddress() { return __builtin_return_address(0); }

// Call it only while an exception is being handled: the bare throw raises that one again to sort
// it by type, and with none active it would end the program.
EscapedError DescribeCurrentError() {
  try {
    throw;
  } catch (const Error& error) {
    return {error.KindName(), error.Message(), error.RaisedAt()};
  } catch (const std::bad_alloc&) {
    return {"EOutOfMemory", "Out of memory", CallerAddress()};
  } catch (const std::exception& error) {
    return {"Exception", error.what(), CallerAddress()};
  } catch (...) {
    return {"Exception", "Unknown error", CallerAddress()};
  }
}

}  // namespace

std::string FormatLastChanceReport(std::string_view kind, const CodeLocation& where,
                                   std::string_view message) {
  char digits[2 * sizeof(std::uintptr_t)];
  // Two digits for each byte hold the widest address, so the conversion cannot run out of room.
  char* const end = std::to_chars(std::begin(digits), std::end(digits), where.offset, 16).ptr;
  std::string offset(std::begin(digits), end);
  std::transform(offset.begin(), offset.end(), offset.begin(), [](char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  });
  // Pads but never cuts: 1A2B becomes 00001A2B, and a nine-digit offset stays whole.
  if (offset.size() < 8) offset.insert(0, 8 - offset.size(), '0');
  std::string report = "Exception ";
  report.append(kind).append(" in module ").append(where.module_name);
  report.append(" at ").append(offset).append(".\n").append(message);
  if (!message.empty() && message.back() != '.') report.push_back('.');
  return report;
}

int RunWithLastChanceHandler(Platform& platform) noexcept {
  try {
    return RunTrevask(platform);
  } catch (...) {
    // Building the texts can raise as well, and an exception leaving this noexcept function would
    // end the process without the status.
    try {
      const EscapedError error = DescribeCurrentError();
      // The cause first: standard output may be what failed.
      SayWhy(platform.StandardError(),
             (error.kind == "EInOutError" ? "cannot write to standard output: "
                                          : "the run ended early: ") +
                 error.message);
      WriteConsoleLine(
          platform.StandardOutput(),
          FormatLastChanceReport(error.kind, platform.LocateCode(error.raised_at), error.message));
    } catch (...) {
      // Standard output is gone: there is nowhere left to report to.
    }
    return kExitFailure;
  }
}

}  // namespace trevask
