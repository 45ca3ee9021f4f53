#pragma once

#include <webkit/webkit.h>

#include <filesystem>
#include <string>

namespace ostrel {

// Where WebKit finds the page bridge, the web process module that gives every frame its
// window.webkit.messageHandlers.ostrel. Main thread, once, before the first web view.
void useWebExtensionDirectory(const std::filesystem::path& folder);

namespace WebEngine {

// The language pages are told the user reads ("de", "pt-BR", "zh-Hant"): the shell's own. Main thread,
// before the first web view.
void usePageLanguage(const std::string& language);

// The one network session of the process, in memory only: cookies, storage and caches last for the
// run and are shared by every web view. Made on first use, on the main thread.
WebKitNetworkSession* networkSession();

} // namespace WebEngine

} // namespace ostrel
