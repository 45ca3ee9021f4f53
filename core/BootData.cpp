/*
 * Reads one line from a descriptor and turns it into the launch token and the providers' keys. In
 * shell mode both come from one JSON object; in legacy mode the whole object is the keys and the
 * token is passed in separately. Either way the token goes through the same format check. Unusable
 * input throws BootError, a failed read std::system_error.
 */
#include "BootData.hpp"

#include "TokenCheck.hpp"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ostrel::core {

namespace {

constexpr std::size_t maxLineBytes = 1 << 20;

std::string checkedToken(std::string token) {
    if (!TokenCheck::isWellFormed(token)) {
        throw BootError("the token must be at least " + std::to_string(TokenCheck::minimumLength) +
                        " characters of A-Z, a-z, 0-9, \"-\" and \"_\"");
    }
    return token;
}

// `what` names the object in the error text. A key of the wrong type is reported by its provider's
// name, without its value. An empty object gives an empty map.
std::map<std::string, std::string> parseSecrets(const nlohmann::json& object, const char* what) {
    if (!object.is_object()) {
        throw BootError(std::string(what) + " is not a JSON object");
    }
    std::map<std::string, std::string> secrets;
    for (const auto& [provider, key] : object.items()) {
        if (!key.is_string()) {
            throw BootError("the key of provider \"" + provider + "\" is not a string");
        }
        secrets[provider] = key.get<std::string>();
    }
    return secrets;
}

} // namespace

BootData BootData::parse(BootMode mode, const std::string& line, const char* legacyToken) {
    // Parsed without exceptions, because the library's own error text can quote the input, and the
    // input holds keys.
    const auto json = nlohmann::json::parse(line, nullptr, false);
    if (json.is_discarded()) {
        throw BootError(mode == BootMode::shell ? "the boot line is not valid JSON"
                                                : "the secrets line is not valid JSON");
    }
    BootData data;
    if (mode == BootMode::legacy) {
        data.secrets = parseSecrets(json, "the secrets line");
        if (legacyToken == nullptr || *legacyToken == '\0') {
            throw BootError("OSTREL_CODE_LOCAL_TOKEN is not set");
        }
        data.token = checkedToken(legacyToken);
        return data;
    }
    if (!json.is_object()) {
        throw BootError("the boot line is not a JSON object");
    }
    const auto token = json.find("token");
    if (token == json.end() || !token->is_string() || token->get_ref<const std::string&>().empty()) {
        throw BootError("the boot line has no token");
    }
    data.token = checkedToken(token->get<std::string>());
    const auto secrets = json.find("secrets");
    // Leaving out "secrets" means no keys, but a value that is present must be an object; null is
    // refused.
    if (secrets != json.end()) {
        data.secrets = parseSecrets(*secrets, "the boot line's \"secrets\"");
    }
    return data;
}

std::string BootData::readLine(int descriptor) {
    std::string line;
    char byte = 0;
    // Byte by byte, so that nothing after the line is taken from the descriptor.
    while (true) {
        const ssize_t count = ::read(descriptor, &byte, 1);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw std::system_error(errno, std::generic_category(), "reading standard input");
        }
        if (count == 0) {
            throw BootError("standard input ended before the boot line");
        }
        if (byte == '\n') {
            return line;
        }
        // Checked after the line feed, so a line of exactly 1048576 bytes still passes and one
        // more byte is refused.
        if (line.size() == maxLineBytes) {
            throw BootError("the boot line is too long");
        }
        line.push_back(byte);
    }
}

} // namespace ostrel::core
