/*
 * Turns the text of a .gitignore file into an ordered list of rules and then tests paths against
 * it. The parser strips each marker from a line into a flag, so matching only compares a bare
 * glob.
 */
#include "Gitignore.hpp"

#include <fnmatch.h>

#include <sstream>

namespace ostrel::core {

Gitignore::Gitignore(const std::string& text) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (line.empty() || line.front() == '#') {
            continue;
        }
        Rule rule;
        if (line.front() == '!') {
            rule.negated = true;
            line.erase(0, 1);
        }
        if (line.ends_with('/')) {
            rule.foldersOnly = true;
            line.pop_back();
        }
        if (line.starts_with("**/")) {
            line.erase(0, 3);
        } else if (line.find('/') != std::string::npos) {
            rule.anchored = true;
            if (line.front() == '/') {
                line.erase(0, 1);
            }
        }
        if (!line.empty()) {
            rule.glob = line;
            rules_.push_back(std::move(rule));
        }
    }
}

std::optional<bool> Gitignore::decides(const std::string& path, bool folder) const {
    const std::string name = path.substr(path.rfind('/') + 1);
    std::optional<bool> ignored;
    // There is no early exit: after "*.log" and "!keep.log", the path "keep.log" ends up false,
    // not true.
    for (const auto& rule : rules_) {
        if (rule.foldersOnly && !folder) {
            continue;
        }
        const bool matches = rule.anchored ? ::fnmatch(rule.glob.c_str(), path.c_str(), FNM_PATHNAME) == 0
                                           : ::fnmatch(rule.glob.c_str(), name.c_str(), 0) == 0;
        if (matches) {
            ignored = !rule.negated;
        }
    }
    return ignored;
}

} // namespace ostrel::core
