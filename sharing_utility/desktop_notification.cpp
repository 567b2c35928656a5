/*
 * Sends one desktop notification by calling Notify, asynchronously, on a private session-bus
 * connection opened for that call. A heap PendingCall carries that connection and the callback
 * into call_done. call_done logs a refusal, closes and releases the connection, reports the
 * outcome and deletes the PendingCall. Each send therefore opens, and later closes, exactly one
 * connection.
 */
#include "sharing_utility/desktop_notification.h"

#include <gio/gio.h>

#include "common/log.h"

namespace talvik::orvella {

namespace {

// A reply that takes longer than this ends the call with an error, which is reported as false.
constexpr int kCallTimeoutMs = 5000;
constexpr gint32 kServerDecidesExpiry = -1;

struct PendingCall {
  GDBusConnection* bus;
  std::function<void(bool)> on_result;
};

void report(const std::function<void(bool)>& on_result, bool accepted) {
  if (on_result) on_result(accepted);
}

void call_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingCall*>(data);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (reply == nullptr) {
    talvik::log::warn("desktop notification refused: %s", error != nullptr ? error->message : "");
    g_clear_error(&error);
  } else {
    g_variant_unref(reply);
  }
  // A connection of its own, closed here: a bus that goes away later must not
  // end the program (the shared session connection would).
  g_dbus_connection_close(pending->bus, nullptr, nullptr, nullptr);
  g_object_unref(pending->bus);
  report(pending->on_result, reply != nullptr);
  delete pending;
}

}  // namespace

void send_desktop_notification(const std::string& summary, const std::string& body,
                               std::function<void(bool)> on_result) {
  GError* error = nullptr;
  // If the session bus address cannot be found, address stays null and error is set; that case is
  // handled together with a failed connection below.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusConnection* bus = nullptr;
  if (address != nullptr) {
    // The connection authenticates as a client and registers with the bus, which a call to a
    // well-known name needs.
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    bus = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
    g_free(address);
  }
  if (bus == nullptr) {
    talvik::log::warn("no session bus for desktop notifications: %s", error != nullptr ? error->message : "");
    g_clear_error(&error);
    report(on_result, false);
    return;
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string("device"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("talvik-orvella"));
  // Notify arguments: application name, replaces-id 0 for a new notification, icon name, summary,
  // body, no actions, hints and expiry.
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", "Orvella", 0u, "scanner", summary.c_str(),
                                       body.c_str(), &actions, &hints, kServerDecidesExpiry);
  // The reply must be the notification id (u); any other reply type ends the call as an error.
  g_dbus_connection_call(bus, kNotificationsName, kNotificationsPath, kNotificationsName, "Notify",
                         parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                         call_done, new PendingCall{bus, std::move(on_result)});
}

}  // namespace talvik::orvella
