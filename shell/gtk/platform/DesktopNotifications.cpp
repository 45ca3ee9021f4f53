/*
 * Sends notifications over D-Bus in two asynchronous steps and maps the service's signals back to
 * conversations. add asks for the capabilities, that reply leads to send, and the reply to Notify
 * brings the ID that shown records. From then on shown_ decides which signals count, since the
 * service also reports on other applications' notifications. Each pending call has its own
 * Delivery, and all of them share one cancellable, which keeps late replies away from a destroyed
 * object.
 */
#include "gtk/platform/DesktopNotifications.hpp"

#include "gtk/platform/GLibPtr.hpp"

#include <cstring>
#include <memory>

namespace ostrel {

namespace {

constexpr const char* serviceName = "org.freedesktop.Notifications";
constexpr const char* servicePath = "/org/freedesktop/Notifications";
constexpr const char* serviceInterface = "org.freedesktop.Notifications";

// The sound theme's name for a new message: the desktop's usual notification sound.
constexpr const char* defaultSound = "message-new-instant";

constexpr const char* identifierHint = "x-ostrel-code-identifier";

} // namespace

// One notification on its way: first the service's capabilities (which also shows that a service is
// there), then the notification itself.
struct DesktopNotifications::Delivery {
    // Not owned, and valid only once finish has returned a reply.
    DesktopNotifications* self;
    // A reference of its own, so that the cancelled state can still be read after the
    // notifications object is gone.
    GObjectPtr<GCancellable> cancellable;
    NotificationRequest request;

    // The reply to a call, or nothing when the call failed or the notifications object is gone.
    GVariantPtr finish(GObject* source, GAsyncResult* result) const {
        GErrorPtr error;
        // Finished even when cancelled, since this is what collects the reply; GVariantPtr then
        // frees it.
        GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, GErrorOut(error)));
        if (g_cancellable_is_cancelled(cancellable.get())) {
            return nullptr;
        }
        return reply;
    }
};

// The application and its bus connection are borrowed, and the application must outlive this
// object, whose destructor still uses it. On an unregistered application bus_ is null: the action
// is installed all the same, but nothing is subscribed and add does nothing.
DesktopNotifications::DesktopNotifications(GApplication* application,
                                           std::function<void(const std::string&)> openConversation,
                                           std::function<void(const std::string&)> useActivationToken)
    : application_(application),
      bus_(g_application_get_is_registered(application) ? g_application_get_dbus_connection(application)
                                                        : nullptr),
      openAction_(g_simple_action_new(openConversationAction, G_VARIANT_TYPE_STRING)),
      openConversation_(std::move(openConversation)), useActivationToken_(std::move(useActivationToken)),
      cancellable_(g_cancellable_new()) {
    g_signal_connect(openAction_.get(), "activate",
                     G_CALLBACK(+[](GSimpleAction*, GVariant* target, gpointer self) {
                         static_cast<DesktopNotifications*>(self)->openConversation_(
                             g_variant_get_string(target, nullptr));
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(openAction_.get()));
    if (bus_ == nullptr) {
        return;
    }
    actionInvokedSubscription_ = g_dbus_connection_signal_subscribe(
        bus_, serviceName, serviceInterface, "ActionInvoked", servicePath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
            gpointer self) {
            // Checked first because g_variant_get requires the format to match the value.
            if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
                std::uint32_t id = 0;
                // The action's key is skipped: "default" is the only one send offers.
                g_variant_get(parameters, "(u&s)", &id, nullptr);
                static_cast<DesktopNotifications*>(self)->actionInvoked(id);
            }
        },
        this, nullptr);
    activationTokenSubscription_ = g_dbus_connection_signal_subscribe(
        bus_, serviceName, serviceInterface, "ActivationToken", servicePath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
            gpointer self) {
            if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
                std::uint32_t id = 0;
                const char* token = nullptr;
                // The token points into parameters, so activationTokenArrived copies it before the
                // callback returns.
                g_variant_get(parameters, "(u&s)", &id, &token);
                static_cast<DesktopNotifications*>(self)->activationTokenArrived(id, token);
            }
        },
        this, nullptr);
    closedSubscription_ = g_dbus_connection_signal_subscribe(
        bus_, serviceName, serviceInterface, "NotificationClosed", servicePath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
            gpointer self) {
            if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
                std::uint32_t id = 0;
                g_variant_get(parameters, "(uu)", &id, nullptr);
                static_cast<DesktopNotifications*>(self)->closed(id);
            }
        },
        this, nullptr);
}

// Cancels first: callbacks of calls under way still run later to free their Delivery, but finish
// then gives them nothing and they leave self alone. The handler on the action is disconnected
// too, as someone else may still hold the action.
DesktopNotifications::~DesktopNotifications() {
    g_cancellable_cancel(cancellable_.get());
    if (bus_ != nullptr) {
        g_dbus_connection_signal_unsubscribe(bus_, actionInvokedSubscription_);
        g_dbus_connection_signal_unsubscribe(bus_, closedSubscription_);
        g_dbus_connection_signal_unsubscribe(bus_, activationTokenSubscription_);
    }
    g_action_map_remove_action(G_ACTION_MAP(application_), openConversationAction);
    g_signal_handlers_disconnect_by_data(openAction_.get(), this);
}

void DesktopNotifications::add(const NotificationRequest& request) {
    if (bus_ == nullptr) {
        return;
    }
    // Handed to the C callback as a raw pointer; capabilitiesArrived runs once, whether the call
    // succeeds, fails or is cancelled, and takes it back into a unique_ptr.
    auto* delivery = new Delivery{
        this, GObjectPtr<GCancellable>(G_CANCELLABLE(g_object_ref(cancellable_.get()))), request};
    // A service that is installed but not running is started by the bus for this call.
    g_dbus_connection_call(bus_, serviceName, servicePath, serviceInterface, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
                           capabilitiesArrived, delivery);
}

void DesktopNotifications::capabilitiesArrived(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
    const auto reply = delivery->finish(source, result);
    if (!reply) {
        return; // no notification service: nothing is shown, and nobody is asked
    }
    // The call demanded the type (as), so a reply has this child.
    const GVariantPtr capabilities(g_variant_get_child_value(reply.get(), 0));
    // The array is the caller's, its strings the variant's.
    const GMallocPtr<const char*> names(g_variant_get_strv(capabilities.get(), nullptr));
    bool bodyIsMarkup = false;
    for (const char** name = names.get(); *name != nullptr; ++name) {
        bodyIsMarkup = bodyIsMarkup || std::strcmp(*name, "body-markup") == 0;
    }
    delivery->self->send(delivery->request, bodyIsMarkup);
}

// Escapes the body only for a service that reads markup, which would take an ampersand as syntax;
// any other would show the escaped form literally. The title goes out as it is either way.
void DesktopNotifications::send(const NotificationRequest& request, bool bodyIsMarkup) {
    // A title of a conversation must show as written, not as markup.
    const GCharPtr body(bodyIsMarkup ? g_markup_escape_text(request.body.c_str(), -1)
                                     : g_strdup(request.body.c_str()));
    // 0 asks for a new notification. If the conversation's latest has ID 7, 7 is sent and the
    // service replaces that one.
    std::uint32_t replaces = 0;
    if (request.conversationID) {
        if (auto latest = latestByConversation_.find(*request.conversationID);
            latest != latestByConversation_.end()) {
            replaces = latest->second;
        }
    }
    const char* applicationID = g_application_get_application_id(application_);

    // g_variant_new consumes both builders below, so neither is cleared here.
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // "default" is what a click on the notification invokes; servers need not show its label.
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(defaultSound));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(applicationID));
    // The protocol has no identifiers of its own; a vendor hint carries ours to services and scripts
    // that tell notifications apart by it.
    g_variant_builder_add(&hints, "{sv}", identifierHint, g_variant_new_string(request.identifier.c_str()));

    // A second Delivery, because capabilitiesArrived frees the first on return; this one carries
    // the conversation to notifyAnswered.
    auto* delivery = new Delivery{
        this, GObjectPtr<GCancellable>(G_CANCELLABLE(g_object_ref(cancellable_.get()))), request};
    g_dbus_connection_call(bus_, serviceName, servicePath, serviceInterface, "Notify",
                           g_variant_new("(susssasa{sv}i)", "Ostrel Code", replaces, applicationID,
                                         request.title.c_str(), body.get(), &actions, &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_.get(),
                           notifyAnswered, delivery);
}

// The ID is known only from this reply on. After a failure nothing is recorded, so no later signal
// matches.
void DesktopNotifications::notifyAnswered(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Delivery> delivery(static_cast<Delivery*>(data));
    if (const auto reply = delivery->finish(source, result)) {
        std::uint32_t id = 0;
        g_variant_get(reply.get(), "(u)", &id);
        delivery->self->shown(id, delivery->request.conversationID);
    }
}

// A replacement that keeps its ID overwrites its entry; under a new ID the conversation's latest
// moves on, while the older entry stays until it is closed.
void DesktopNotifications::shown(std::uint32_t id, const std::optional<std::string>& conversationID) {
    shown_[id] = conversationID;
    if (conversationID) {
        latestByConversation_[*conversationID] = id;
    }
}

void DesktopNotifications::activationTokenArrived(std::uint32_t id, const char* token) {
    if (shown_.contains(id)) {
        activationTokens_[id] = token;
    }
}

// The entry stays in shown_ after a click and goes only in closed.
void DesktopNotifications::actionInvoked(std::uint32_t id) {
    const auto notification = shown_.find(id);
    if (notification == shown_.end()) {
        return; // another application's notification
    }
    if (const auto token = activationTokens_.find(id); token != activationTokens_.end()) {
        // Passed on before the activation below, since the window that this presents is what needs
        // the token; erased as it serves one click.
        useActivationToken_(token->second);
        activationTokens_.erase(token);
    }
    if (const auto& conversationID = notification->second) {
        g_action_group_activate_action(G_ACTION_GROUP(application_), openConversationAction,
                                       g_variant_new_string(conversationID->c_str()));
    } else {
        g_application_activate(application_);
    }
}

void DesktopNotifications::closed(std::uint32_t id) {
    const auto notification = shown_.find(id);
    if (notification == shown_.end()) {
        return;
    }
    if (const auto& conversationID = notification->second) {
        // Only if this is still the latest: when 8 has followed 7, the closing of 7 must leave 8
        // to be replaced next.
        if (auto latest = latestByConversation_.find(*conversationID);
            latest != latestByConversation_.end() && latest->second == id) {
            latestByConversation_.erase(latest);
        }
    }
    // Last, because conversationID refers into this entry. A token whose click never came goes
    // too.
    shown_.erase(notification);
    activationTokens_.erase(id);
}

} // namespace ostrel
