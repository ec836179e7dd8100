#include "DesktopNotification.h"

#include <gio/gio.h>

#include <map>
#include <memory>
#include <string>

#include "Logger.h"
#include "UIConstants.h"

namespace desktopnotification {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kDefaultAction = "default";
constexpr int kCallTimeoutMs = 5000;

// One connection per bus address, kept for the program's life: the service answers a
// click on the connection that sent the notification.
struct Bus {
    GDBusConnection* connection = nullptr;
    guint32 shownId = 0;  // the notification this program shows now (0: none)
    std::function<void()> onActivated;
};

std::map<std::string, std::unique_ptr<Bus>>& Buses()
{
    static std::map<std::string, std::unique_ptr<Bus>> buses;
    return buses;
}

void OnSignal(GDBusConnection* /*connection*/, const gchar* /*sender*/, const gchar* /*path*/,
              const gchar* /*interface*/, const gchar* signal, GVariant* parameters, gpointer data)
{
    auto* bus = static_cast<Bus*>(data);
    guint32 id = 0;
    if (g_strcmp0(signal, "ActionInvoked") == 0) {
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        if (id != 0 && id == bus->shownId && g_strcmp0(action, kDefaultAction) == 0 && bus->onActivated) {
            VYX_LOG(Info) << "The notification was clicked";
            const std::function<void()> activated = bus->onActivated;
            activated();
        }
    } else if (g_strcmp0(signal, "NotificationClosed") == 0) {
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        if (id == bus->shownId)
            bus->shownId = 0;
    }
}

void OnNotifyAnswer(GObject* source, GAsyncResult* result, gpointer data)
{
    auto* bus = static_cast<Bus*>(data);
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!answer) {
        VYX_LOG(Warning) << "The notification service did not take the notification: "
                         << (error ? error->message : "no answer");
        g_clear_error(&error);
        return;
    }
    g_variant_get(answer, "(u)", &bus->shownId);
    g_variant_unref(answer);
}

Bus* Connect(const wxString& busAddress)
{
    const std::string address(busAddress.utf8_str());
    auto& buses = Buses();
    auto found = buses.find(address);
    if (found != buses.end())
        return found->second.get();
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        VYX_LOG(Warning) << "The session bus cannot be reached: " << (error ? error->message : "");
        g_clear_error(&error);
        return nullptr;
    }
    // Ending the program must not depend on the bus.
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    auto bus = std::make_unique<Bus>();
    bus->connection = connection;
    g_dbus_connection_signal_subscribe(connection, kService, kService, nullptr, kPath, nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, &OnSignal, bus.get(), nullptr);
    Bus* kept = bus.get();
    buses[address] = std::move(bus);
    return kept;
}

}  // namespace

bool Show(const wxString& busAddress, const wxString& title, const wxString& text, int timeoutMs,
          const wxString& actionLabel, std::function<void()> onActivated)
{
    Bus* bus = Connect(busAddress);
    if (!bus)
        return false;
    bus->onActivated = std::move(onActivated);

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", kDefaultAction);
    g_variant_builder_add(&actions, "s", static_cast<const char*>(actionLabel.utf8_str()));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
    const std::string name(kProductName.utf8_str());
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", name.c_str(), bus->shownId, "dialog-information",
                                         static_cast<const char*>(title.utf8_str()),
                                         static_cast<const char*>(text.utf8_str()), &actions, &hints, timeoutMs);
    g_dbus_connection_call(bus->connection, kService, kPath, kService, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &OnNotifyAnswer, bus);
    return true;
}

bool IsShowing(const wxString& busAddress)
{
    const auto found = Buses().find(std::string(busAddress.utf8_str()));
    return found != Buses().end() && found->second->shownId != 0;
}

}  // namespace desktopnotification
