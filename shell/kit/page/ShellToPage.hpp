#pragma once

#include "page/DirectState.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <variant>

namespace ostrel {

// A message from the shell to a core page, delivered through the page's window.__ostrelShell.
struct ShellToPage {
    // The answer to "pick_folder"; no path when the user cancelled.
    struct PickedFolder {
        std::string requestID;
        std::optional<std::string> path;
        bool operator==(const PickedFolder&) const = default;
    };
    struct Command {
        std::string name;
        std::optional<std::string> conversationID;
        std::optional<std::string> path;
        std::optional<std::string> section;
        bool operator==(const Command&) const = default;
    };

    // Something the shell could not do for the page, in words for the user.
    struct ShellError {
        std::string message;
        bool operator==(const ShellError&) const = default;
    };

    std::variant<PickedFolder, Command, DirectState, ShellError> value;
    bool operator==(const ShellToPage&) const = default;

    nlohmann::json json() const;

    // A script that calls window.__ostrelShell with the message and yields true, or yields false when
    // the page has not defined that function (yet).
    std::string javaScript() const;
};

} // namespace ostrel
