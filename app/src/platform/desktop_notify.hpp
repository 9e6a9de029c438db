#pragma once
// Desktop notifications: the freedesktop notification service over D-Bus, with the call and
// hints libnotify would send (libnotify holds the application's name). A notice is sent
// without waiting for the answer. A missing notification service never breaks anything:
// showing then fails quietly.
//
// libnotify is not thread-safe (unlocked global state): every call into it happens on the
// main thread, the one that runs init_notifications; notices are sent from there too.
#include <memory>
#include <string>

#include "notifications.hpp"
#include "shell/shell.hpp"
#include "zorvik/result.hpp"

namespace zorvik_app::platform {

// Sets the name under which this process's notifications are shown (once per process).
// Main thread.
zorvik::Result<void> init_notifications(const std::string& app_id);

// A Notifier whose show() (any thread) posts the notice to the main thread through `shell`;
// notices are shown there one at a time, in the order of the calls.
std::shared_ptr<Notifier> desktop_notifier(Shell& shell);

}  // namespace zorvik_app::platform
