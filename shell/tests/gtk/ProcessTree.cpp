#include "gtk/ProcessTree.hpp"

#include <fstream>
#include <sstream>

namespace ostrel::testing {

namespace fs = std::filesystem;

std::string readText(const fs::path& file) {
    // A process that ends while its /proc entry is read makes the read fail with ESRCH, which the
    // stream library reports by throwing.
    try {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    } catch (const std::ios_base::failure&) {
        return {};
    }
}

std::set<pid_t> processTree(pid_t top) {
    std::set<pid_t> tree{top};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) {
                continue;
            }
            // Empty when the process ended since the folder was listed. The name in parentheses may
            // hold spaces: the state and the parent follow the last ")".
            const std::string stat = readText(entry.path() / "stat");
            const auto nameEnd = stat.rfind(')');
            if (nameEnd == std::string::npos) {
                continue;
            }
            std::string state;
            pid_t parent = 0;
            std::istringstream(stat.substr(nameEnd + 1)) >> state >> parent;
            const pid_t pid = std::stoi(name);
            if (tree.contains(parent) && tree.insert(pid).second) {
                grew = true;
            }
        }
    }
    return tree;
}

std::optional<pid_t> webProcessBelow(pid_t app) {
    for (const pid_t pid : processTree(app)) {
        if (readText("/proc/" + std::to_string(pid) + "/comm") == "WebKitWebProces\n") {
            return pid;
        }
    }
    return std::nullopt;
}

} // namespace ostrel::testing
