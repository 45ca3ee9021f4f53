#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrel::core {

// The rules of one ".gitignore" file, as far as the tools need them: globs matched against the name or,
// when they hold a slash, against the path from the file's folder; "!" takes a path back, a trailing "/"
// matches folders only, a leading "**/" matches in any folder. The last rule that matches decides.
class Gitignore {
public:
    Gitignore() = default;
    explicit Gitignore(const std::string& text);

    // Whether `path` (relative to this file's folder) is ignored; nothing when no rule speaks of it.
    std::optional<bool> decides(const std::string& path, bool folder) const;

private:
    struct Rule {
        std::string glob;
        bool negated = false, foldersOnly = false, anchored = false;
    };
    std::vector<Rule> rules_;
};

} // namespace ostrel::core
