// A desktop notification: org.freedesktop.Notifications.Notify on the session
// bus (the address from DBUS_SESSION_BUS_ADDRESS, as every desktop program).
#pragma once

#include <functional>
#include <string>

namespace talvik::orvella {

inline constexpr const char* kNotificationsName = "org.freedesktop.Notifications";
inline constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

// Sends the notification without waiting for it. `on_result` (optional) runs
// from the thread's main context once the notification server accepted it
// (true) or when there is no bus or no server to accept it (false).
void send_desktop_notification(const std::string& summary, const std::string& body,
                               std::function<void(bool)> on_result = {});

}  // namespace talvik::orvella
