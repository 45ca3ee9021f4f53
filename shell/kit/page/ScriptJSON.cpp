#include "page/ScriptJSON.hpp"

#include <string_view>

namespace ostrel::ScriptJSON {

namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

} // namespace

std::string serialize(const nlohmann::json& value) {
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Outside strings JSON is plain ASCII without "/", so these only ever touch string contents.
    replaceAll(text, "\u2028", "\\u2028");
    replaceAll(text, "\u2029", "\\u2029");
    replaceAll(text, "</", "<\\/");
    return text;
}

} // namespace ostrel::ScriptJSON
