#include "gtk/platform/GioDesktop.hpp"

#include "app/runtime/ShellLog.hpp"
#include "app/windows/WebSession.hpp"
#include "gtk/platform/GLibPtr.hpp"
#include "gtk/platform/GObjectPtr.hpp"
#include "gtk/platform/LocalFolder.hpp"
#include "page/MailtoLink.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <csignal>
#include <memory>
#include <string>

namespace ostrel {

void GioDesktop::openFolder(const URL& url) {
    const auto path = localFolderPath(url.text().c_str());
    if (!path) {
        return;
    }
    // The folder exactly as checked, encoded anew.
    const GCharPtr uri(g_filename_to_uri(path->c_str(), nullptr, nullptr));
    if (const auto checked = uri ? URL::parse(uri.get()) : std::nullopt) {
        open(*checked);
    }
}

void GioDesktop::copyText(const std::string& text) {
    if (GdkDisplay* display = gdk_display_get_default()) {
        gdk_clipboard_set_text(gdk_display_get_clipboard(display), text.c_str());
    }
}

namespace {

// Runs in the started program between fork and exec. The app ignores SIGPIPE (its standard error may
// lead nowhere), and the programs it starts must not inherit that.
void restoreDefaultSignals(gpointer) {
    signal(SIGPIPE, SIG_DFL);
}

// The desktop's program for the address: the file manager for a folder, else the scheme's handler.
GAppInfo* handlerFor(const URL& address) {
    if (address.scheme() == "file") {
        const GObjectPtr<GFile> file{g_file_new_for_uri(address.text().c_str())};
        return g_file_query_default_handler(file.get(), nullptr, nullptr);
    }
    return g_app_info_get_default_for_uri_scheme(address.scheme().c_str());
}

} // namespace

void GioDesktop::open(const URL& url) {
    // A mail link goes without the fields that make mail programs attach local files.
    const URL address = MailtoLink::kept(url).value_or(url);
    const GObjectPtr<GAppInfo> handler{handlerFor(address)};
    if (handler && G_IS_DESKTOP_APP_INFO(handler.get())) {
        GList uris{const_cast<char*>(address.text().c_str()), nullptr, nullptr};
        GErrorPtr error;
        if (!g_desktop_app_info_launch_uris_as_manager(G_DESKTOP_APP_INFO(handler.get()), &uris, nullptr,
                                                       G_SPAWN_SEARCH_PATH, restoreDefaultSignals, nullptr,
                                                       nullptr, nullptr, GErrorOut(error))) {
            ShellLog::error("could not open " + WebSession::describe(address) + ": " + error->message);
        }
        return;
    }
    // No program of the desktop's own (inside a sandbox, say): GIO finds the way, the portal's included.
    // Asynchronous: that may take a while, and must not hold up the window.
    g_app_info_launch_default_for_uri_async(
        address.text().c_str(), nullptr, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            const std::unique_ptr<std::string> described(static_cast<std::string*>(data));
            GErrorPtr error;
            if (!g_app_info_launch_default_for_uri_finish(result, GErrorOut(error))) {
                ShellLog::error("could not open " + *described + ": " + error->message);
            }
        },
        new std::string(WebSession::describe(address)));
}

} // namespace ostrel
