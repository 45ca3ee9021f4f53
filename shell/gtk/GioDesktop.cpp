/*
 * Hands addresses, folders and text to the desktop. A folder becomes a local path and then a URL
 * again before it goes through open() like other addresses. The outcome of open() arrives later in
 * a callback, which logs a failure.
 */
#include "GioDesktop.hpp"

#include "LocalFolder.hpp"
#include "ShellLog.hpp"
#include "WebSession.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>
#include <string>

namespace ostrel {

void GioDesktop::openFolder(const URL& url) {
    const auto path = localFolderPath(url.text().c_str());
    if (!path) {
        return;
    }
    // The folder exactly as checked, encoded anew.
    gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
    // The conversion gives null when it fails, and g_free() accepts null, so one call below serves
    // both cases.
    if (const auto checked = uri ? URL::parse(uri) : std::nullopt) {
        open(*checked);
    }
    g_free(uri);
}

void GioDesktop::copyText(const std::string& text) {
    if (GdkDisplay* display = gdk_display_get_default()) {
        gdk_clipboard_set_text(gdk_display_get_clipboard(display), text.c_str());
    }
}

void GioDesktop::open(const URL& url) {
    // Asynchronous: starting a browser must not hold up the window.
    g_app_info_launch_default_for_uri_async(
        url.text().c_str(), nullptr, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
            // The callback takes over the string allocated for it below, which frees it on success
            // and on failure.
            const std::unique_ptr<std::string> address(static_cast<std::string*>(data));
            GError* error = nullptr;
            if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
                ShellLog::error("could not open " + *address + ": " + error->message);
                g_error_free(error);
            }
        },
        new std::string(WebSession::describe(url)));
}

} // namespace ostrel
