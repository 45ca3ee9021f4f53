#include "GioDesktop.hpp"

#include "ShellLog.hpp"
#include "WebSession.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace ostrel {

void GioDesktop::open(const URL& url) {
    // Asynchronous: starting a browser must not hold up the window.
    g_app_info_launch_default_for_uri_async(
        url.text().c_str(), nullptr, nullptr,
        +[](GObject*, GAsyncResult* result, gpointer data) {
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
