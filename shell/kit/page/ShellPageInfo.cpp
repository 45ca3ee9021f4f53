/*
 * Builds what a page needs to know about the shell and the address of the settings page, checking
 * section names against one fixed list.
 */
#include "page/ShellPageInfo.hpp"

#include "page/ScriptJSON.hpp"

#include <algorithm>

namespace ostrel::ShellPageInfo {

std::optional<std::string> section(std::optional<std::string_view> name) {
    if (!name || std::find(sections.begin(), sections.end(), *name) == sections.end()) {
        return std::nullopt;
    }
    return std::string(*name);
}

std::string script(std::string_view version, bool direct) {
    const nlohmann::json info = {
        {"settingsWindow", true},
        {"version", version},
        {"direct", direct},
        {"closeButton", false},
    };
    // Serialized rather than pasted in, so quotes in the version cannot end the string early.
    return "window.__ostrelShellInfo = Object.freeze(" + ScriptJSON::serialize(info) + ");";
}

URL settingsURL(int port, std::optional<std::string_view> name) {
    std::string text = "http://127.0.0.1:" + std::to_string(port) + "/settings";
    // An unknown name is dropped, not reported: port 8080 with "privacy" ends in
    // ":8080/settings#privacy", with "x" in ":8080/settings".
    if (const auto known = section(name)) {
        text += "#" + *known;
    }
    return URL::mustParse(text);
}

} // namespace ostrel::ShellPageInfo
