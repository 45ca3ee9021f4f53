#include "gtk/platform/PortalFileChooser.hpp"

#include "app/runtime/ShellLog.hpp"
#include "gtk/platform/GLibPtr.hpp"
#include "gtk/platform/GObjectPtr.hpp"

#include <gdk/x11/gdkx.h>
#include <gio/gio.h>

#include <memory>
#include <utility>

namespace ostrel::PortalFileChooser {

namespace {

constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* chooserInterface = "org.freedesktop.portal.FileChooser";
// Folders can be asked for from this version of the interface on.
constexpr guint32 directoryVersion = 3;

// One question to the portal, from the version check to the answer, which comes once.
struct Call {
    GObjectPtr<GDBusConnection> bus;
    GObjectPtr<GtkWindow> parent;
    Request request;
    Done done;
    std::string token;
    guint subscription = 0;

    void finish(std::optional<std::vector<std::string>> uris) {
        if (!done) {
            return;
        }
        if (subscription != 0) {
            g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
            subscription = 0;
        }
        const Done finished = std::move(done);
        done = nullptr;
        finished(std::move(uris));
    }
};
using Shared = std::shared_ptr<Call>;

// The portal names the windows of X11 clients by their id; elsewhere the picker stands alone.
std::string parentHandle(GtkWindow* window) {
    if (window == nullptr || !gtk_widget_get_realized(GTK_WIDGET(window))) {
        return {};
    }
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (!GDK_IS_X11_SURFACE(surface)) {
        return {};
    }
    char handle[32];
    g_snprintf(handle, sizeof handle, "x11:%lx",
               static_cast<unsigned long>(gdk_x11_surface_get_xid(surface)));
    return handle;
}

// Where the portal will answer: the request object is named by the caller's unique name and the token,
// so the answer can be listened for before the question goes out.
std::string requestPath(GDBusConnection* bus, const std::string& token) {
    std::string sender = g_dbus_connection_get_unique_name(bus);
    sender.erase(0, 1);
    for (char& c : sender) {
        if (c == '.') {
            c = '_';
        }
    }
    return std::string(portalPath) + "/request/" + sender + "/" + token;
}

void answered(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
              gpointer data) {
    const Shared call = *static_cast<Shared*>(data);
    guint32 response = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    const GVariantPtr ownedResults(results);
    std::vector<std::string> uris;
    const char** chosen = nullptr;
    // 0: chosen; 1: cancelled; 2: ended otherwise.
    if (response == 0 && g_variant_lookup(results, "uris", "^a&s", &chosen)) {
        // The array is ours, its strings the results'.
        const GMallocPtr<const char*> ownedChosen(chosen);
        for (const char** uri = chosen; *uri != nullptr; ++uri) {
            uris.emplace_back(*uri);
        }
    }
    call->finish(std::move(uris));
}

void asked(GObject* bus, GAsyncResult* result, gpointer data) {
    const std::unique_ptr<Shared> call(static_cast<Shared*>(data));
    GErrorPtr error;
    // The reply only names the request: the answer comes as the request's Response signal.
    const GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, GErrorOut(error)));
    if (!reply) {
        ShellLog::error(std::string("the desktop's file chooser failed: ") + error->message);
        (*call)->finish(std::nullopt);
    }
}

void ask(const Shared& call) {
    GDBusConnection* bus = call->bus.get();
    static unsigned counter = 0;
    call->token = "ostrel" + std::to_string(++counter);
    // Listened for before the question goes out. The portal answers from its unique name; the request's
    // path is this call's alone.
    call->subscription = g_dbus_connection_signal_subscribe(
        bus, nullptr, "org.freedesktop.portal.Request", "Response", requestPath(bus, call->token).c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, answered, new Shared(call),
        [](gpointer data) { delete static_cast<Shared*>(data); });

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(call->token.c_str()));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(TRUE));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(call->request.multiple));
    if (call->request.directory) {
        g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(TRUE));
    }
    const std::string parent = parentHandle(call->parent.get());
    g_dbus_connection_call(bus, portalName, portalPath, chooserInterface, "OpenFile",
                           g_variant_new("(ssa{sv})", parent.c_str(), call->request.title.c_str(), &options),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, nullptr, asked,
                           new Shared(call));
}

} // namespace

void open(GtkWindow* parent, const Request& request, Done done) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) {
        done(std::nullopt);
        return;
    }
    auto call = std::make_shared<Call>();
    call->bus.reset(bus);
    call->parent.reset(parent ? GTK_WINDOW(g_object_ref(parent)) : nullptr);
    call->request = request;
    call->done = std::move(done);
    // Which version of the file chooser runs, if one does: without auto-start, a portal that is only
    // installed is not started for this.
    g_dbus_connection_call(
        bus, portalName, portalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", chooserInterface, "version"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<Shared> asked(static_cast<Shared*>(data));
            const GVariantPtr reply(
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
            guint32 version = 0;
            if (reply) {
                GVariant* value = nullptr;
                g_variant_get(reply.get(), "(v)", &value);
                const GVariantPtr ownedValue(value);
                if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
                    version = g_variant_get_uint32(value);
                }
            }
            if (version == 0 || ((*asked)->request.directory && version < directoryVersion)) {
                (*asked)->finish(std::nullopt);
                return;
            }
            ask(*asked);
        },
        new Shared(std::move(call)));
}

} // namespace ostrel::PortalFileChooser
