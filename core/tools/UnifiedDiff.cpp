/*
 * Splits both texts into lines, sets aside the lines they share at the start and at the end, and
 * prints what lies between as one hunk. Removed lines come first, then added ones, framed by at
 * most three shared lines on each side. Nothing is matched inside the middle, so an unchanged line
 * between two changes is printed as removed and added again.
 */
#include "UnifiedDiff.hpp"

#include <algorithm>
#include <vector>

namespace ostrel::core {

namespace {

constexpr std::size_t context = 3;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> list;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        // The marker becomes part of the last line's string, so "a" and "a\n" compare as different
        // lines.
        list.push_back(text.substr(at, end - at) +
                       (end < text.size() ? "" : "\n\\ No newline at end of file"));
        at = end + 1;
    }
    return list;
}

// Takes a zero-based start and prints it one-based, except for an empty side: a new file of two
// lines gives "-0,0 +1,2".
std::string range(std::size_t start, std::size_t count) {
    return std::to_string(count == 0 ? start : start + 1) + "," + std::to_string(count);
}

} // namespace

std::string unifiedDiff(const std::string& path, const std::string& before, const std::string& after,
                        bool created) {
    const auto old = lines(before);
    const auto next = lines(after);
    std::size_t prefix = 0;
    while (prefix < old.size() && prefix < next.size() && old[prefix] == next[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    // Lines already in the prefix are out of bounds here; from "a a" to "a" the prefix is 1 and
    // the suffix stays 0.
    while (suffix < old.size() - prefix && suffix < next.size() - prefix &&
           old[old.size() - 1 - suffix] == next[next.size() - 1 - suffix]) {
        ++suffix;
    }
    // Taking the smaller value first keeps the unsigned subtraction from wrapping when fewer than
    // three lines precede the change.
    const std::size_t start = prefix - std::min(prefix, context);
    const std::size_t oldEnd = std::min(old.size(), old.size() - suffix + context);
    const std::size_t newEnd = std::min(next.size(), next.size() - suffix + context);
    std::string diff =
        (created ? std::string("--- /dev/null\n") : "--- a/" + path + "\n") + "+++ b/" + path + "\n";
    diff += "@@ -" + range(start, oldEnd - start) + " +" + range(start, newEnd - start) + " @@\n";
    for (std::size_t i = start; i < prefix; ++i) {
        diff += " " + old[i] + "\n";
    }
    for (std::size_t i = prefix; i < old.size() - suffix; ++i) {
        diff += "-" + old[i] + "\n";
    }
    for (std::size_t i = prefix; i < next.size() - suffix; ++i) {
        diff += "+" + next[i] + "\n";
    }
    for (std::size_t i = old.size() - suffix; i < oldEnd; ++i) {
        diff += " " + old[i] + "\n";
    }
    return diff;
}

} // namespace ostrel::core
