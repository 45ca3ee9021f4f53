#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ostrel {

// A message from the core's standard output; any other line is log text.
struct CoreMessage {
    enum class NotifyKind { approval, finished, failed };

    struct Ready {
        int port = 0;
        bool operator==(const Ready&) const = default;
    };
    struct StoreSecret {
        std::string provider;
        std::string value;
        bool operator==(const StoreSecret&) const = default;
    };
    struct DeleteSecret {
        std::string provider;
        bool operator==(const DeleteSecret&) const = default;
    };
    struct Notify {
        NotifyKind kind = NotifyKind::approval;
        std::string title;
        std::string body;
        std::optional<std::string> projectID;
        std::optional<std::string> conversationID;
        bool operator==(const Notify&) const = default;
    };
    struct Attention {
        int count = 0;
        bool operator==(const Attention&) const = default;
    };
    struct Language {
        std::string code; // canonical, or "" for the system's language
        bool operator==(const Language&) const = default;
    };
    struct Unknown {
        std::string type;
        bool operator==(const Unknown&) const = default;
    };

    std::variant<Ready, StoreSecret, DeleteSecret, Notify, Attention, Language, Unknown> value;
    bool operator==(const CoreMessage&) const = default;

    // Nothing when the line is not a message (the caller logs it as core output). A known type with
    // bad members becomes Unknown with that type. Never throws.
    static std::optional<CoreMessage> parse(std::string_view line);
};

std::string_view rawValue(CoreMessage::NotifyKind kind);
std::optional<CoreMessage::NotifyKind> notifyKindFromRaw(std::string_view raw);

namespace ReadyLine {

// The port of a line that parses as a ready message.
std::optional<int> parse(std::string_view line);

} // namespace ReadyLine

} // namespace ostrel
