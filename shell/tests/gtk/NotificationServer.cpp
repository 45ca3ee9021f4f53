/*
 * Stands in for the desktop's notification service on the session bus, so that tests can see what
 * an app sends and answer as a user would. The constructor opens a connection, registers the
 * object and then claims the well-known name. Calls arrive in methodCalled, which records each
 * Notify in received_ and returns its id; click and dismiss take such an id and send the matching
 * signals back. Calls are answered only while the main context runs, so a test has to keep turning
 * it.
 */
#include "NotificationServer.hpp"

#include <gtest/gtest.h>

namespace ostrel::testing {

namespace {

// GDBus checks incoming calls against this description and rejects unknown methods or wrong
// argument types before methodCalled sees them. Emitted signals are not checked against it.
constexpr const char* introspection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/><arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

} // namespace

NotificationServer::NotificationServer(std::vector<std::string> capabilities)
    : capabilities_(std::move(capabilities)) {
    GError* error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address != nullptr) {
        // A connection of its own instead of the process's shared one, so the destructor can close
        // it without cutting off other users. The message bus flag makes GLib register with the
        // bus and get a unique name.
        connection_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
    }
    // Covers both a missing address and a failed connection, as either one sets error. The null
    // connection_ tells the destructor that there is nothing to take down.
    if (connection_ == nullptr) {
        ADD_FAILURE() << "no session bus: " << error->message;
        g_error_free(error);
        return;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    static const GDBusInterfaceVTable vtable{methodCalled, nullptr, nullptr, {}};
    // Registered before the name is requested, so a client that sees the name also finds the
    // object. The callback gets this as a plain pointer, so the server must stay at its address
    // while registered.
    registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                                      node->interfaces[0], &vtable, this, nullptr, nullptr);
    // The registration holds its own reference to the interface, so the parsed tree can go.
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (reply == nullptr) {
        ADD_FAILURE() << "cannot own the notification service's name: " << error->message;
        g_error_free(error);
        return;
    }
    std::uint32_t result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    // The bus answers 1 when the caller became the owner. As the request refuses to queue, a name
    // already taken gives 3 instead of a place in line.
    EXPECT_EQ(result, 1u) << "another notification service owns the name";
}

NotificationServer::~NotificationServer() {
    if (connection_ != nullptr) {
        // Unregistering comes first, so that no later call reaches a destroyed server; closing the
        // connection then also gives up the name.
        g_dbus_connection_unregister_object(connection_, registration_);
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
    }
}

void NotificationServer::click(std::uint32_t id, const std::string& activationToken) {
    // The token goes out ahead of the action, so the client already has it when it handles the
    // click. An empty token sends the action alone.
    if (!activationToken.empty()) {
        emit("ActivationToken", g_variant_new("(us)", id, activationToken.c_str()));
    }
    emit("ActionInvoked", g_variant_new("(us)", id, "default"));
}

void NotificationServer::dismiss(std::uint32_t id) {
    emit("NotificationClosed", g_variant_new("(uu)", id, 2u /* dismissed by the user */));
}

void NotificationServer::emit(const char* signal, GVariant* parameters) {
    // No destination is given, so the signal is broadcast to whoever subscribed. The call takes
    // over the floating parameters, which therefore need no unref.
    g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", signal, parameters, nullptr);
    // Waits until the signal has been written to the bus instead of leaving it in the send queue.
    g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

void NotificationServer::methodCalled(GDBusConnection*, const char*, const char*, const char*,
                                      const char* method, GVariant* parameters,
                                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<NotificationServer*>(data);
    const std::string name = method;
    if (name == "GetCapabilities") {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
        for (const auto& capability : self->capabilities_) {
            g_variant_builder_add(&list, "s", capability.c_str());
        }
        // Building the tuple consumes the list builder, so it needs no clearing.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
    } else if (name == "Notify") {
        Notification notification;
        const char *application = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        GVariantIter* actions = nullptr;
        GVariantIter* hints = nullptr;
        // The strings taken with & point into parameters and are copied below, before the
        // invocation is answered. The two iterators are new objects and have to be freed.
        g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &application, &notification.replacesID, &icon,
                      &summary, &body, &actions, &hints, &notification.expireTimeout);
        notification.applicationName = application;
        notification.icon = icon;
        notification.summary = summary;
        notification.body = body;
        for (const char* action = nullptr; g_variant_iter_next(actions, "&s", &action);) {
            notification.actions.emplace_back(action);
        }
        const char* key = nullptr;
        GVariant* value = nullptr;
        // The key is borrowed, but each value is a new reference that has to be released on every
        // pass.
        while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
            // Hints of any type are kept as GVariant text without type annotations: a boolean
            // becomes true, while a string keeps its quotes, as in 'im.received'.
            char* printed = g_variant_print(value, FALSE);
            notification.hints[key] = printed;
            g_free(printed);
            g_variant_unref(value);
        }
        g_variant_iter_free(actions);
        g_variant_iter_free(hints);
        // A replacement keeps the id it replaces and uses up no new one. With lastID_ at 1, a new
        // notification gets 2, and one that replaces 1 gets 1 and leaves lastID_ at 2. Both are
        // appended to received_, so a replacement does not overwrite the earlier entry.
        notification.id = notification.replacesID != 0 ? notification.replacesID : ++self->lastID_;
        self->received_.push_back(notification);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notification.id));
    } else if (name == "CloseNotification") {
        // Answers with an empty reply only; no NotificationClosed signal follows and received_
        // keeps its entry.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
        // Of the four declared methods only GetServerInformation is left for this branch. Its
        // reply gives name, vendor, version and the version of the notification specification.
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(ssss)", "ostrel-tests", "Ostrel", "1", "1.2"));
    }
}

} // namespace ostrel::testing
