#pragma once

#include "base/URL.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ostrel {

// A command that a core page posts to the shell through the script message handler.
struct PageMessage {
    // The name under which pages post: window.webkit.messageHandlers.ostrel.postMessage(value).
    static constexpr std::string_view handlerName = "ostrel";

    enum class SettingsChange { providers, library, showColumns };

    struct PickFolder {
        std::string requestID;
        bool operator==(const PickFolder&) const = default;
    };
    struct OpenExternal {
        URL url; // http, https or mailto
        bool operator==(const OpenExternal&) const = default;
    };
    struct OpenFolder {
        URL url; // a file URL of an existing directory, standardized
        bool operator==(const OpenFolder&) const = default;
    };
    struct OpenSettingsWindow {
        std::optional<std::string> section; // one of ShellPageInfo::sections
        bool operator==(const OpenSettingsWindow&) const = default;
    };
    struct SettingsChanged {
        SettingsChange what = SettingsChange::providers;
        bool operator==(const SettingsChanged&) const = default;
    };
    // An absent switch stays as it is.
    struct SetDirect {
        std::optional<bool> countInstallation;
        std::optional<bool> checkUpdates;
        bool operator==(const SetDirect&) const = default;
    };
    // Both codes canonical; "" means the system's language.
    struct Language {
        std::string chosen;
        std::string language;
        bool operator==(const Language&) const = default;
    };
    struct CloseWindow {
        bool operator==(const CloseWindow&) const = default;
    };
    struct GetDirect {
        bool operator==(const GetDirect&) const = default;
    };
    struct CheckUpdates {
        bool operator==(const CheckUpdates&) const = default;
    };
    struct InstallUpdate {
        bool operator==(const InstallUpdate&) const = default;
    };
    struct WriteReview {
        bool operator==(const WriteReview&) const = default;
    };

    std::variant<PickFolder, OpenExternal, OpenFolder, OpenSettingsWindow, SettingsChanged, SetDirect,
                 Language, CloseWindow, GetDirect, CheckUpdates, InstallUpdate, WriteReview>
        value;
    bool operator==(const PageMessage&) const = default;

    // Nothing for a value that is not a valid message. Reads the file system for "open_folder" only.
    // Never throws.
    static std::optional<PageMessage> parse(const nlohmann::json& posted) noexcept;
};

std::string_view rawValue(PageMessage::SettingsChange change);

} // namespace ostrel
