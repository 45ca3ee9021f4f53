#pragma once

#include "base/URL.hpp"
#include "page/NavigationPolicy.hpp"
#include "page/PageMessage.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// How the shell's web views treat what their pages post: every value is vetted before the shell acts.
namespace ostrel::WebSession {

// Which window's page a message came from or is meant for.
enum class Page { main, settings };

// One value posted by a page, with what the engine (never the page) says about the posting frame.
struct PostedMessage {
    std::string handlerName; // "ostrel" for the app's handler
    bool isMainFrame = false;
    std::string originProtocol;    // the posting frame's security origin, e.g. "http"
    std::string originHost;        // e.g. "127.0.0.1"
    std::optional<int> originPort; // explicit or default port as the engine reports it
    nlohmann::json body;           // the posted value, already turned into JSON once
};

// The page message, or nothing when the message is not for the "ostrel" handler, does not come from
// the main frame of http://127.0.0.1 on the policy's port, does not parse, or asks to open an address
// the policy keeps inside the app. Without a policy nothing is accepted. Logs why it drops a message,
// except for other handlers and subframes.
std::optional<PageMessage> accept(const PostedMessage& message,
                                  const std::optional<NavigationPolicy>& policy);

// Scheme, host and port of an address, for logs: never its path, query, fragment or credentials.
// "(no address)" for none.
std::string describe(const std::optional<URL>& url);

// The message as the page bridge reports it: the posted value as JSON text (empty when the value has
// no JSON form), the frame's main-frame flag and its security origin as the engine serializes it
// ("http://127.0.0.1:4100", "null" for an opaque origin). Text that is not JSON, or nested deeper than
// any page message, becomes a null body, which no page message parses from.
PostedMessage bridgedMessage(std::string_view bodyJSON, bool isMainFrame, std::string_view origin);

} // namespace ostrel::WebSession
