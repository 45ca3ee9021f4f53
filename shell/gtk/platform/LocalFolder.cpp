/*
 * Turns a file URI into a path and passes it on only if it is local, valid UTF-8 and an existing
 * directory, checked in that order. The first check that fails logs its reason and leaves the
 * result empty.
 */
#include "gtk/platform/LocalFolder.hpp"

#include "app/runtime/ShellLog.hpp"
#include "gtk/platform/GLibPtr.hpp"

#include <glib.h>

namespace ostrel {

std::optional<std::string> localFolderPath(const char* uri) {
    gchar* host = nullptr;
    const GCharPtr ownedPath(g_filename_from_uri(uri, &host, nullptr));
    const GCharPtr ownedHost(host);
    const gchar* path = ownedPath.get();
    // A host other than this machine's is a folder elsewhere, whatever its path says.
    const bool local = path != nullptr && (host == nullptr || g_strcmp0(host, "localhost") == 0);
    std::optional<std::string> result;
    if (!local) {
        ShellLog::info("refused a folder that is not on this machine");
    } else if (!g_utf8_validate(path, -1, nullptr)) {
        ShellLog::info("refused a folder whose path is not UTF-8");
    } else if (!g_file_test(path, G_FILE_TEST_IS_DIR)) {
        ShellLog::info("refused a folder that does not exist");
    } else {
        result = path;
    }
    return result;
}

} // namespace ostrel
