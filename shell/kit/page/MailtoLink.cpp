/*
 * Rebuilds a mailto: address from the parts that may reach a mail program. kept cuts off the
 * fragment, copies everything before the first "?" unchanged, then walks the "&"-separated fields
 * and appends those that isKeptField accepts. Names are decoded and lowercased only for that
 * comparison, while the output takes each field as written. The result is parsed again, so the
 * caller gets a URL or nothing.
 */
#include "page/MailtoLink.hpp"

#include "base/UnicodeText.hpp"

#include <array>
#include <string>
#include <string_view>

namespace ostrel::MailtoLink {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The name with its percent-escapes decoded; nothing when an escape is broken.
std::optional<std::string> decodedName(std::string_view name) {
    std::string decoded;
    for (std::size_t at = 0; at < name.size(); ++at) {
        if (name[at] != '%') {
            decoded.push_back(name[at]);
            continue;
        }
        // Both hex digits must lie inside the name: "%4" ends too early and is refused, while
        // "%73" gives 7 * 16 + 3 = 115, the letter "s".
        if (at + 2 >= name.size()) {
            return std::nullopt;
        }
        const int high = hexValue(name[at + 1]);
        const int low = hexValue(name[at + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        decoded.push_back(static_cast<char>(high * 16 + low));
        at += 2;
    }
    return decoded;
}

bool isKeptField(std::string_view field) {
    static constexpr std::array<std::string_view, 5> keptNames{"to", "cc", "bcc", "subject", "body"};
    const auto equals = field.find('=');
    // A field without "=" is dropped, which also covers the empty field between two "&".
    if (equals == std::string_view::npos) {
        return false;
    }
    const auto name = decodedName(field.substr(0, equals));
    if (!name) {
        return false;
    }
    const std::string lowered = UnicodeText::asciiLowercased(*name);
    for (const auto kept : keptNames) {
        if (lowered == kept) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<URL> kept(const URL& url) {
    if (url.scheme() != "mailto") {
        return std::nullopt;
    }
    std::string_view text = url.text();
    text = text.substr(0, text.find('#'));
    const auto question = text.find('?');
    std::string result(text.substr(0, question));
    if (question != std::string_view::npos) {
        std::string_view fields = text.substr(question + 1);
        // Stays "?" until a field is kept, so dropped leading fields leave no gap:
        // "mailto:x?attach=f&cc=y" becomes "mailto:x?cc=y", and with nothing kept there is no "?"
        // at all.
        char separator = '?';
        while (!fields.empty()) {
            const auto ampersand = fields.find('&');
            const std::string_view field = fields.substr(0, ampersand);
            if (isKeptField(field)) {
                result.push_back(separator);
                result.append(field);
                separator = '&';
            }
            fields = ampersand == std::string_view::npos ? std::string_view() : fields.substr(ampersand + 1);
        }
    }
    return URL::parse(result);
}

} // namespace ostrel::MailtoLink
