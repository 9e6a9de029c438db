#pragma once
// Desktop notifications through libnotify (the freedesktop notification service over D-Bus).
// A missing notification service never breaks anything: showing then fails quietly.
#include <memory>
#include <string>

#include "notifications.hpp"
#include "zorvik/result.hpp"

namespace zorvik_app::platform {

// Sets the name under which this process's notifications are shown (once per process).
zorvik::Result<void> init_notifications(const std::string& app_id);

// A Notifier that shows each notice on the blocking pool of `runtime` (a D-Bus round trip).
std::shared_ptr<Notifier> desktop_notifier(zorvik::Runtime& runtime);

}  // namespace zorvik_app::platform
