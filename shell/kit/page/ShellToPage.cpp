/*
 * Turns a typed message into the script text that delivers it. json visits the variant with
 * JSONOf, which tags each kind with its own "t", and javaScript wraps the serialized result in a
 * guarded call.
 */
#include "page/ShellToPage.hpp"

#include "page/ScriptJSON.hpp"

namespace ostrel {

namespace {

// std::visit needs an overload for each alternative of the variant, so adding a message kind
// without one here does not compile.
struct JSONOf {
    nlohmann::json operator()(const ShellToPage::PickedFolder& message) const {
        return {
            {"t", "picked_folder"},
            {"request_id", message.requestID},
            {"path", message.path ? nlohmann::json(*message.path) : nlohmann::json(nullptr)},
        };
    }

    nlohmann::json operator()(const ShellToPage::Command& message) const {
        nlohmann::json json = {{"t", "command"}, {"name", message.name}};
        const auto addPresent = [&](const char* key, const std::optional<std::string>& value) {
            if (value) {
                json[key] = *value;
            }
        };
        addPresent("conversation_id", message.conversationID);
        addPresent("path", message.path);
        addPresent("section", message.section);
        return json;
    }

    nlohmann::json operator()(const DirectState& state) const {
        return {
            {"t", "direct_state"},
            {"count_installation", state.countInstallation},
            {"installation_id", state.installationID},
            {"check_updates", state.checkUpdates},
            {"update_status", state.updateStatus},
            {"update_available", state.updateAvailable},
            {"review_sent", state.reviewSent},
            {"checking", state.checking},
        };
    }

    nlohmann::json operator()(const ShellToPage::ShellError& error) const {
        return {{"t", "shell_error"}, {"message", error.message}};
    }
};

} // namespace

nlohmann::json ShellToPage::json() const {
    return std::visit(JSONOf{}, value);
}

// The typeof test keeps an undefined function from raising an error. The comma expression then
// yields true whatever the page's function returns, so the result tells only whether it was
// called.
std::string ShellToPage::javaScript() const {
    return "(typeof window.__ostrelShell === 'function') ? (window.__ostrelShell(" +
           ScriptJSON::serialize(json()) + "), true) : false";
}

} // namespace ostrel
