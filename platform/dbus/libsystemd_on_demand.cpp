// libsystemd, loaded the first time the session bus is wanted. Only the KDE
// and GNOME paths speak to the bus, and loading libsystemd with the
// libraries it brings (liblzma, libzstd, liblz4, libgcrypt, libcap and more)
// costs every other run about a tenth of its time. So the program is not
// linked against it: these definitions of the sd-bus functions it calls
// stand in for the library's and pass each call on to the library's own,
// found once. Where the library cannot be loaded, each fails as sd-bus
// fails, with a negative error number, and the run says why.
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdarg>

#include "platform/posix/library_on_demand.h"

namespace {

template <typename Function>
Function* Find(const char* name) {
  return trevask::FindInLibrary<Function>("libsystemd.so.0", name);
}

constexpr int kMissing = -ELIBACC;  // "Can not access a needed shared library"

}  // namespace

// A call passed on to the library's function of the same name; `missing`
// when the library or the function cannot be had.
#define TREVASK_PASS_ON(result, name, parameters, arguments, missing) \
  extern "C" result name parameters {                                 \
    static auto* const found = Find<decltype(name)>(#name);           \
    if (found == nullptr) return missing;                             \
    return found arguments;                                           \
  }

// NOLINTBEGIN(cppcoreguidelines-macro-usage,bugprone-macro-parentheses)
TREVASK_PASS_ON(int, sd_bus_new, (sd_bus * *ret), (ret), kMissing)
TREVASK_PASS_ON(int, sd_bus_set_address, (sd_bus * bus, const char* address), (bus, address),
                kMissing)
TREVASK_PASS_ON(int, sd_bus_set_bus_client, (sd_bus * bus, int b), (bus, b), kMissing)
TREVASK_PASS_ON(int, sd_bus_start, (sd_bus * bus), (bus), kMissing)
TREVASK_PASS_ON(sd_bus*, sd_bus_close_unref, (sd_bus * bus), (bus), nullptr)
TREVASK_PASS_ON(int, sd_bus_is_ready, (sd_bus * bus), (bus), kMissing)
TREVASK_PASS_ON(int, sd_bus_get_unique_name, (sd_bus * bus, const char** unique), (bus, unique),
                kMissing)
TREVASK_PASS_ON(int, sd_bus_get_n_queued_write, (sd_bus * bus, uint64_t* ret), (bus, ret), kMissing)
TREVASK_PASS_ON(int, sd_bus_process, (sd_bus * bus, sd_bus_message** r), (bus, r), kMissing)
TREVASK_PASS_ON(int, sd_bus_wait, (sd_bus * bus, uint64_t timeout_usec), (bus, timeout_usec),
                kMissing)
TREVASK_PASS_ON(int, sd_bus_send, (sd_bus * bus, sd_bus_message* m, uint64_t* cookie),
                (bus, m, cookie), kMissing)
TREVASK_PASS_ON(int, sd_bus_call,
                (sd_bus * bus, sd_bus_message* m, uint64_t usec, sd_bus_error* ret_error,
                 sd_bus_message** reply),
                (bus, m, usec, ret_error, reply), kMissing)
TREVASK_PASS_ON(int, sd_bus_match_signal_async,
                (sd_bus * bus, sd_bus_slot** ret, const char* sender, const char* path,
                 const char* interface, const char* member, sd_bus_message_handler_t match_callback,
                 sd_bus_message_handler_t add_callback, void* userdata),
                (bus, ret, sender, path, interface, member, match_callback, add_callback, userdata),
                kMissing)
TREVASK_PASS_ON(int, sd_bus_add_object,
                (sd_bus * bus, sd_bus_slot** slot, const char* path,
                 sd_bus_message_handler_t callback, void* userdata),
                (bus, slot, path, callback, userdata), kMissing)
TREVASK_PASS_ON(int, sd_bus_slot_set_destroy_callback, (sd_bus_slot * s, sd_bus_destroy_t callback),
                (s, callback), kMissing)
TREVASK_PASS_ON(sd_bus_slot*, sd_bus_slot_unref, (sd_bus_slot * slot), (slot), nullptr)
TREVASK_PASS_ON(int, sd_bus_message_new_method_call,
                (sd_bus * bus, sd_bus_message** m, const char* destination, const char* path,
                 const char* interface, const char* member),
                (bus, m, destination, path, interface, member), kMissing)
TREVASK_PASS_ON(sd_bus_message*, sd_bus_message_ref, (sd_bus_message * m), (m), nullptr)
TREVASK_PASS_ON(sd_bus_message*, sd_bus_message_unref, (sd_bus_message * m), (m), nullptr)
TREVASK_PASS_ON(int, sd_bus_message_is_method_call,
                (sd_bus_message * m, const char* interface, const char* member),
                (m, interface, member), kMissing)
TREVASK_PASS_ON(int, sd_bus_message_set_expect_reply, (sd_bus_message * m, int b), (m, b), kMissing)
TREVASK_PASS_ON(int, sd_bus_message_enter_container,
                (sd_bus_message * m, char type, const char* contents), (m, type, contents),
                kMissing)
TREVASK_PASS_ON(int, sd_bus_message_exit_container, (sd_bus_message * m), (m), kMissing)
TREVASK_PASS_ON(int, sd_bus_message_peek_type,
                (sd_bus_message * m, char* type, const char** contents), (m, type, contents),
                kMissing)
TREVASK_PASS_ON(int, sd_bus_message_verify_type,
                (sd_bus_message * m, char type, const char* contents), (m, type, contents),
                kMissing)
TREVASK_PASS_ON(int, sd_bus_message_skip, (sd_bus_message * m, const char* types), (m, types),
                kMissing)
TREVASK_PASS_ON(const sd_bus_error*, sd_bus_message_get_error, (sd_bus_message * m), (m), nullptr)
TREVASK_PASS_ON(const char*, sd_bus_message_get_member, (sd_bus_message * m), (m), nullptr)
TREVASK_PASS_ON(const char*, sd_bus_message_get_sender, (sd_bus_message * m), (m), nullptr)
TREVASK_PASS_ON(int, sd_bus_error_set_const,
                (sd_bus_error * e, const char* name, const char* message), (e, name, message),
                kMissing)
// An error the library never had the chance to set is not set.
TREVASK_PASS_ON(int, sd_bus_error_is_set, (const sd_bus_error* e), (e), 0)
// NOLINTEND(cppcoreguidelines-macro-usage,bugprone-macro-parentheses)

extern "C" void sd_bus_error_free(sd_bus_error* e) {
  static auto* const found = Find<decltype(sd_bus_error_free)>("sd_bus_error_free");
  if (found != nullptr) found(e);
}

// The three that take their values as variadic arguments pass them on as a
// va_list, to the library's own forms that take one.
// NOLINTNEXTLINE(cert-dcl50-cpp): it stands in for sd-bus's own variadic one.
extern "C" int sd_bus_message_append(sd_bus_message* m, const char* types, ...) {
  static auto* const appendv = Find<decltype(sd_bus_message_appendv)>("sd_bus_message_appendv");
  if (appendv == nullptr) return kMissing;
  va_list values;  // NOLINT(cppcoreguidelines-pro-type-vararg)
  va_start(values, types);
  const int result = appendv(m, types, values);
  va_end(values);
  return result;
}

// NOLINTNEXTLINE(cert-dcl50-cpp): it stands in for sd-bus's own variadic one.
extern "C" int sd_bus_reply_method_return(sd_bus_message* call, const char* types, ...) {
  static auto* const returnv =
      Find<decltype(sd_bus_reply_method_returnv)>("sd_bus_reply_method_returnv");
  if (returnv == nullptr) return kMissing;
  va_list values;  // NOLINT(cppcoreguidelines-pro-type-vararg)
  va_start(values, types);
  const int result = returnv(call, types, values);
  va_end(values);
  return result;
}

// NOLINTNEXTLINE(cert-dcl50-cpp): it stands in for sd-bus's own variadic one.
extern "C" int sd_bus_message_read(sd_bus_message* m, const char* types, ...) {
  static auto* const readv = Find<decltype(sd_bus_message_readv)>("sd_bus_message_readv");
  if (readv == nullptr) return kMissing;
  va_list values;  // NOLINT(cppcoreguidelines-pro-type-vararg)
  va_start(values, types);
  const int result = readv(m, types, values);
  va_end(values);
  return result;
}
