/*
 * Turns a posted JSON value into a typed command, or into nothing when it does not hold up. parse
 * takes the member "t", looks it up in the parsers table and hands the whole object to the
 * function found there, which checks the members it needs and builds the matching variant
 * alternative. The small readers treat a member of the wrong type like a missing one, and the
 * parser then decides whether its absence matters. Members that no parser asks for are ignored.
 */
#include "page/PageMessage.hpp"

#include "base/UnicodeText.hpp"
#include "launch/ShellLanguage.hpp"
#include "page/ShellPageInfo.hpp"

#include <array>
#include <filesystem>
#include <utility>

namespace ostrel {

namespace {

using json = nlohmann::json;
using Result = std::optional<PageMessage>;

// These limits count characters, not bytes, so a request ID of 128 two-byte letters passes
// although it takes 256 bytes.
constexpr std::size_t maxRequestIDLength = 128;
constexpr std::size_t maxExternalURLLength = 8192;
constexpr std::size_t maxFolderPathLength = 4096;

// Read in both directions: settingsChanged turns a name into the enumerator and rawValue turns it
// back. A new enumerator needs a row here, or rawValue returns an empty view for it.
constexpr std::array<std::pair<std::string_view, PageMessage::SettingsChange>, 3> settingsChanges{{
    {"providers", PageMessage::SettingsChange::providers},
    {"library", PageMessage::SettingsChange::library},
    {"show_columns", PageMessage::SettingsChange::showColumns},
}};

// The pointer leads into the given object and is valid only while that object lives unchanged, so
// parsers copy what they keep.
const std::string* stringMember(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

// Only a JSON boolean counts; 0, 1, "true" and null read as absent.
std::optional<bool> flagMember(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_boolean() ? std::optional<bool>(found->get<bool>())
                                                        : std::nullopt;
}

// Lengths count user-perceived characters.
bool fitsLength(const std::string& text, std::size_t maxCharacters) {
    // A character takes at least one byte, so short texts need no counting.
    return UnicodeText::isValidUTF8(text) &&
           (text.size() <= maxCharacters || UnicodeText::graphemeCount(text) <= maxCharacters);
}

Result pickFolder(const json& message) {
    const std::string* requestID = stringMember(message, "request_id");
    if (!requestID || requestID->empty() || !fitsLength(*requestID, maxRequestIDLength)) {
        return std::nullopt;
    }
    return PageMessage{PageMessage::PickFolder{*requestID}};
}

Result openExternal(const json& message) {
    const std::string* text = stringMember(message, "url");
    if (!text || !fitsLength(*text, maxExternalURLLength)) {
        return std::nullopt;
    }
    auto url = URL::parse(*text);
    // Other schemes, such as file:, stop here, so code that receives an OpenExternal can rely on
    // its scheme.
    if (!url || (url->scheme() != "http" && url->scheme() != "https" && url->scheme() != "mailto")) {
        return std::nullopt;
    }
    return PageMessage{PageMessage::OpenExternal{std::move(*url)}};
}

// Lexically: empty and "." components dropped, ".." resolved, no trailing "/".
std::string standardizedPath(const std::string& path) {
    // Works on the text alone: "/a/./b/../c/" becomes "/a/c", and a symbolic link before ".." is
    // not followed. The loop stops at one character so that "/" survives.
    std::string standardized = std::filesystem::path(path).lexically_normal().string();
    while (standardized.size() > 1 && standardized.back() == '/') {
        standardized.pop_back();
    }
    return standardized;
}

Result openFolder(const json& message) {
    const std::string* path = stringMember(message, "path");
    // The text is checked before the file system is asked. A NUL has to be refused because system
    // calls end a path there and would look at a different, shorter one.
    if (!path || path->empty() || path->front() != '/' || !fitsLength(*path, maxFolderPathLength) ||
        path->find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const std::string standardized = standardizedPath(*path);
    // With an error code passed in, a missing or unreachable path reads as "not a directory"
    // instead of throwing.
    std::error_code error;
    if (!std::filesystem::is_directory(standardized, error)) {
        return std::nullopt;
    }
    auto url = URL::fromFilePath(standardized);
    if (!url) {
        return std::nullopt;
    }
    return PageMessage{PageMessage::OpenFolder{std::move(*url)}};
}

// Does not fail: a missing or unknown section leaves the section empty, and the window is still
// requested.
Result openSettingsWindow(const json& message) {
    const std::string* section = stringMember(message, "section");
    return PageMessage{PageMessage::OpenSettingsWindow{
        ShellPageInfo::section(section ? std::optional<std::string_view>(*section) : std::nullopt)}};
}

Result settingsChanged(const json& message) {
    const std::string* what = stringMember(message, "what");
    for (const auto& [raw, change] : settingsChanges) {
        if (what && *what == raw) {
            return PageMessage{PageMessage::SettingsChanged{change}};
        }
    }
    return std::nullopt;
}

// One usable switch is enough. A message whose only switch is "check_updates": 1 carries none and
// is refused.
Result setDirect(const json& message) {
    PageMessage::SetDirect direct{flagMember(message, "count_installation"),
                                  flagMember(message, "check_updates")};
    if (!direct.countInstallation && !direct.checkUpdates) {
        return std::nullopt;
    }
    return PageMessage{direct};
}

// Both codes must be present and known. Since "" is a valid code, the tests look at whether the
// optional holds a value, not at whether the text is empty.
Result language(const json& message) {
    const std::string* chosenText = stringMember(message, "chosen");
    const auto chosen = chosenText ? ShellLanguage::known(*chosenText) : std::nullopt;
    if (!chosen) {
        return std::nullopt;
    }
    const std::string* languageText = stringMember(message, "language");
    auto known = languageText ? ShellLanguage::known(*languageText) : std::nullopt;
    if (!known) {
        return std::nullopt;
    }
    return PageMessage{PageMessage::Language{*chosen, std::move(*known)}};
}

// Serves commands that carry no data; the parameter is there only to fit the signature that the
// parsers table expects.
template <typename Command>
Result always(const json&) {
    return PageMessage{Command{}};
}

// In the order in which the type names are compared.
const std::array<std::pair<std::string_view, Result (*)(const json&)>, 12> parsers{{
    {"pick_folder", pickFolder},
    {"open_external", openExternal},
    {"open_folder", openFolder},
    {"open_settings_window", openSettingsWindow},
    {"close_window", always<PageMessage::CloseWindow>},
    {"settings_changed", settingsChanged},
    {"get_direct", always<PageMessage::GetDirect>},
    {"set_direct", setDirect},
    {"check_updates", always<PageMessage::CheckUpdates>},
    {"install_update", always<PageMessage::InstallUpdate>},
    {"write_review", always<PageMessage::WriteReview>},
    {"language", language},
}};

} // namespace

std::optional<PageMessage> PageMessage::parse(const nlohmann::json& posted) noexcept {
    try {
        if (!posted.is_object()) {
            return std::nullopt;
        }
        const std::string* type = stringMember(posted, "t");
        if (!type) {
            return std::nullopt;
        }
        for (const auto& [name, parser] : parsers) {
            if (*type == name) {
                return parser(posted);
            }
        }
        return std::nullopt;
    } catch (const std::exception&) {
        // Only running out of memory gets here; a message that cannot be read is no message.
        return std::nullopt;
    }
}

std::string_view rawValue(PageMessage::SettingsChange change) {
    for (const auto& [raw, known] : settingsChanges) {
        if (known == change) {
            return raw;
        }
    }
    return {};
}

} // namespace ostrel
