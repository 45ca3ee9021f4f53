#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel {

// An absolute URL as the web engine hands it over ("http://127.0.0.1:4100/#/c/x", "about:blank",
// "mailto:a@b.example", "blob:http://127.0.0.1:4100/uuid"). The text is kept exactly as given, so that what
// is opened or loaded is what was asked for; the parts, which decisions use, keep percent-encoding as
// written, with scheme and host lower-cased and dot segments of the path resolved.
class URL {
public:
    // Nothing unless the text is an absolute URL: a scheme (a letter, then letters, digits, "+", "-",
    // "."), ":", and, after "//", an authority libcurl accepts. Control characters never pass.
    static std::optional<URL> parse(std::string_view text);

    // For addresses the shell builds itself: a text that does not parse is a programming error and
    // stops the program.
    static URL mustParse(std::string_view text);

    // A "file" URL for an absolute path, each byte that needs it percent-encoded.
    static std::optional<URL> fromFilePath(std::string_view absolutePath);

    // The whole address, exactly as given.
    const std::string& text() const { return text_; }
    const std::string& scheme() const { return scheme_; }
    // Present, though perhaps empty, whenever the authority holds an "@" ("http://@host/").
    const std::optional<std::string>& user() const { return user_; }
    const std::optional<std::string>& password() const { return password_; }
    // Lower-cased; empty without an authority ("mailto:", "about:", "file:///").
    const std::string& host() const { return host_; }
    // Only a port written in the address.
    std::optional<int> port() const { return port_; }
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    // An http or https address with a host and no user or password, the only kind the shell opens or
    // fetches when it comes from outside. Credentials are refused because "https://site@elsewhere/"
    // reads as one host and goes to another.
    bool isWebAddress() const;

    bool operator==(const URL&) const = default;

private:
    URL() = default;
    static std::optional<URL> parseWithAuthority(std::string_view text);
    static std::optional<URL> parseWithoutAuthority(std::string_view text, std::size_t schemeLength);

    std::string text_;
    std::string scheme_;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
    std::string host_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

} // namespace ostrel
