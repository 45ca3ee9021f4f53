#include "gtk/web/WebEngine.hpp"

namespace ostrel {

void useWebExtensionDirectory(const std::filesystem::path& folder) {
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_set_web_process_extensions_directory(context, folder.c_str());
    // The web processes run in a sandbox that sees only the system's folders; a staged or unpacked
    // installation elsewhere would be silently left out.
    webkit_web_context_add_path_to_sandbox(context, folder.c_str(), TRUE);
}

namespace WebEngine {

void usePageLanguage(const std::string& language) {
    // Pages read it as navigator.language, and it goes out as Accept-Language.
    const char* const languages[] = {language.c_str(), nullptr};
    webkit_web_context_set_preferred_languages(webkit_web_context_get_default(), languages);
}

WebKitNetworkSession* networkSession() {
    // Lives as long as the process, like the web processes that use it.
    static WebKitNetworkSession* const session = webkit_network_session_new_ephemeral();
    return session;
}

} // namespace WebEngine

} // namespace ostrel
