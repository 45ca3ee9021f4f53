/*
 * Finds the system's release in an os-release file. running() picks the file, read() loads it,
 * fromOSRelease() takes the first VERSION_ID line and removes its quoting, and parse() makes three
 * numbers of it. An unreadable file and a missing value both end as nothing, while text that is
 * not a number becomes 0.
 */
#include "base/OperatingSystemVersion.hpp"

#include "base/FileContents.hpp"
#include "base/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>
#include <system_error>

namespace ostrel {

namespace {

// A number too large for 64 bits is not a number here either.
std::int64_t decimalOrZero(std::string_view piece) {
    // std::from_chars alone would take "-1" as -1 and "10rc" as 10; the digit check makes both 0.
    const bool allDigits = !piece.empty() && piece.find_first_not_of("0123456789") == std::string_view::npos;
    std::int64_t value = 0;
    if (!allDigits || std::from_chars(piece.data(), piece.data() + piece.size(), value).ec != std::errc()) {
        return 0;
    }
    return value;
}

// Removes one pair of enclosing quotes and the shell escapes that os-release allows inside them.
std::string unquoted(std::string_view value) {
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') ||
        value.back() != value.front()) {
        return std::string(value);
    }
    std::string result;
    const std::string_view inner = value.substr(1, value.size() - 2);
    for (std::size_t i = 0; i < inner.size(); ++i) {
        // A backslash gives way to the character after it, whatever that is; one at the very end
        // has nothing to escape and stays.
        if (inner[i] == '\\' && i + 1 < inner.size()) {
            ++i;
        }
        result.push_back(inner[i]);
    }
    return result;
}

} // namespace

OperatingSystemVersion OperatingSystemVersion::parse(std::string_view dotted) {
    std::array<std::int64_t, 3> numbers{};
    const auto pieces = UnicodeText::nonEmptyPieces(dotted, '.');
    // "22.04" fills 22 and 4 and leaves the patch at 0.
    for (std::size_t i = 0; i < std::min(pieces.size(), numbers.size()); ++i) {
        numbers[i] = decimalOrZero(pieces[i]);
    }
    return {numbers[0], numbers[1], numbers[2]};
}

std::optional<OperatingSystemVersion> OperatingSystemVersion::fromOSRelease(std::string_view contents) {
    constexpr std::string_view key = "VERSION_ID=";
    std::size_t start = 0;
    while (start < contents.size()) {
        // Without a final newline find() gives npos, which becomes the size, so the last line is
        // read too and the next start lies past the end.
        const std::size_t end = std::min(contents.find('\n', start), contents.size());
        std::string_view line = contents.substr(start, end - start);
        if (line.starts_with(key)) {
            line.remove_prefix(key.size());
            // Trailing blanks and a carriage return must go first, since unquoted() expects the
            // closing quote as the last character.
            while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
                line.remove_suffix(1);
            }
            const std::string value = unquoted(line);
            return value.empty() ? std::nullopt : std::optional(parse(value));
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<OperatingSystemVersion> OperatingSystemVersion::read(const std::filesystem::path& osRelease) {
    try {
        return fromOSRelease(FileContents::read(osRelease, 64 * 1024)); // a few hundred bytes in practice
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

std::optional<OperatingSystemVersion> OperatingSystemVersion::running() {
    // With an error code, a failing exists() counts as false instead of throwing, and the second
    // path is tried.
    std::error_code error;
    const std::filesystem::path primary = "/etc/os-release";
    return read(std::filesystem::exists(primary, error) ? primary
                                                        : std::filesystem::path("/usr/lib/os-release"));
}

} // namespace ostrel
