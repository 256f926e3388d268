#pragma once
// Event dispatch: every handler the toolkit calls runs through Guarded(), so a
// failure never unwinds through C code. It goes to the failure handler instead
// (the application object installs HandleException there), and event
// processing goes on with the next event.

#include <glib-object.h>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "platform/owners.h"

namespace platform {

using FailureHandler = std::function<void(const std::exception&)>;

// Replaces the process-wide failure handler; returns the previous one.
FailureHandler SetFailureHandler(FailureHandler handler);

// Hands a caught failure to the current handler.
void ReportFailure(const std::exception& e);

// Calls the handler, if there is one, through a copy of it: a handler may
// replace or clear itself while it runs.
template <typename... Args>
void Fire(const std::function<void(Args...)>& handler, Args... args) {
  if (!handler) return;
  const std::function<void(Args...)> copy = handler;
  copy(args...);
}

// Runs f, reporting any failure instead of letting it escape.
template <typename F>
void Guarded(F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (const std::exception& e) {
    ReportFailure(e);
  } catch (...) {
    ReportFailure(std::runtime_error("Unknown failure"));
  }
}

namespace detail {
template <typename Sig>
struct Thunk;
// A signal handler of C signature Ret(Instance*, Args..., gpointer).
template <typename Ret, typename Instance, typename... Args>
struct Thunk<Ret(Instance*, Args...)> {
  using Fn = std::function<Ret(Instance*, Args...)>;
  static Ret Call(Instance* self, Args... args, gpointer data) {
    auto* fn = static_cast<Fn*>(data);
    if constexpr (std::is_void_v<Ret>) {
      Guarded([&] { (*fn)(self, args...); });
    } else {
      Ret result{};
      Guarded([&] { result = (*fn)(self, args...); });
      return result;
    }
  }
  static void Destroy(gpointer data, GClosure*) { delete static_cast<Fn*>(data); }
};
}  // namespace detail

// Connects a lambda to a GObject signal. Sig is the signal's C signature
// without the trailing user-data pointer, e.g. void(GtkButton*) for "clicked".
// The lambda lives as long as the connection, which ends with the returned
// owner (or with the object, if that goes first). G_CONNECT_AFTER runs it
// after the signal's default handler.
template <typename Sig, typename F>
[[nodiscard]] SignalConnection Connect(gpointer instance, const char* signal, F&& f,
                                       GConnectFlags flags = GConnectFlags(0)) {
  using T = detail::Thunk<Sig>;
  auto* fn = new typename T::Fn(std::forward<F>(f));
  return SignalConnection(
      instance, g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(&T::Call), fn,
                                      &T::Destroy, flags));
}

}  // namespace platform
