#include "FileTools.hpp"

#include "../Utf8.hpp"
#include "Gitignore.hpp"
#include "OutputCap.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace ostrel::core::FileTools {

namespace {

constexpr std::size_t listedEntries = 1000;
constexpr std::size_t visitedEntries = 20000;
constexpr std::size_t readBytes = 64 * 1024;
constexpr long readLines = 2000;
constexpr std::size_t searchMatches = 200;
constexpr std::size_t searchBytes = 64 * 1024;
constexpr std::size_t searchedFileBytes = 8 << 20;
constexpr std::size_t shownLineBytes = 300;
constexpr std::size_t gitignoreBytes = 256 * 1024;

std::string join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// The whole of a small file beside `folder`, or nothing.
std::optional<std::string> smallFile(int folder, const char* name, std::size_t limit) {
    Descriptor file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::size_t>(status.st_size) > limit) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::read(file.get(), bytes.data() + done, bytes.size() - done);
        if (count <= 0) {
            break;
        }
        done += static_cast<std::size_t>(count);
    }
    bytes.resize(done);
    return bytes;
}

struct Entry {
    std::string path; // from the project folder
    std::string name;
    int folder; // the descriptor of the folder that holds it
    bool isFolder = false, isLink = false;
    int depth = 1;
};

// Walks the project from a folder down, one folder at a time without following links, leaving out ".git"
// and what the .gitignore files on the way leave out, and stops after a fixed number of entries.
class Walk {
public:
    Walk(const ProjectFolder& project, const Cancelled& cancelled)
        : project_(project), cancelled_(cancelled) {}

    // Calls `visit` for each entry (sorted by name within a folder) down to `depth`; `visit` returns
    // false to stop the walk.
    void run(const std::string& start, int depth, const std::function<bool(const Entry&)>& visit) {
        // The .gitignore files of the folders above the start apply too.
        std::string above;
        loadIgnores(project_.openFolder("").get(), "");
        for (const auto& part : std::filesystem::path(start)) {
            above = join(above, part.string());
            if (above != start) {
                loadIgnores(project_.openFolder(above).get(), above);
            }
        }
        walk(project_.openFolder(start), start, 1, depth, visit);
    }

    bool capped() const { return capped_; }
    bool cancelled() const { return stopped_; }

private:
    struct Ignores {
        std::string base;
        Gitignore rules;
    };

    void loadIgnores(int folder, const std::string& path) {
        if (const auto text = smallFile(folder, ".gitignore", gitignoreBytes)) {
            ignores_.push_back({path, Gitignore(*text)});
        } else {
            ignores_.push_back({path, Gitignore()});
        }
    }

    bool ignored(const std::string& path, bool isFolder) const {
        for (auto it = ignores_.rbegin(); it != ignores_.rend(); ++it) {
            const std::string relative = it->base.empty() ? path : path.substr(it->base.size() + 1);
            if (const auto decision = it->rules.decides(relative, isFolder)) {
                return *decision;
            }
        }
        return false;
    }

    bool walk(Descriptor folder, const std::string& path, int depth, int maxDepth,
              const std::function<bool(const Entry&)>& visit) {
        const int listing = ::dup(folder.get());
        DIR* directory = listing < 0 ? nullptr : ::fdopendir(listing);
        if (!directory) {
            if (listing >= 0) {
                ::close(listing);
            }
            return true;
        }
        std::vector<std::pair<std::string, unsigned char>> names;
        while (const dirent* entry = ::readdir(directory)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name != ".git") {
                names.emplace_back(name, entry->d_type);
            }
        }
        ::closedir(directory);
        std::ranges::sort(names);
        for (auto& [name, type] : names) {
            if (++visited_ > visitedEntries) {
                capped_ = true;
                return false;
            }
            if (visited_ % 256 == 0 && cancelled_()) {
                stopped_ = true;
                return false;
            }
            if (type == DT_UNKNOWN) {
                struct stat status {};
                if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
                    type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISLNK(status.st_mode) ? DT_LNK : DT_REG;
                }
            }
            Entry entry{join(path, name), name, folder.get(), type == DT_DIR, type == DT_LNK, depth};
            if (ignored(entry.path, entry.isFolder)) {
                continue;
            }
            if (!visit(entry)) {
                return false;
            }
            if (entry.isFolder && depth < maxDepth) {
                Descriptor inner(
                    ::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (inner.get() < 0) {
                    continue;
                }
                loadIgnores(inner.get(), entry.path);
                const bool goOn = walk(std::move(inner), entry.path, depth + 1, maxDepth, visit);
                ignores_.pop_back();
                if (!goOn) {
                    return false;
                }
            }
        }
        return true;
    }

    const ProjectFolder& project_;
    const Cancelled& cancelled_;
    std::vector<Ignores> ignores_;
    std::size_t visited_ = 0;
    bool capped_ = false, stopped_ = false;
};

std::string shown(const std::string& path) {
    return path.empty() ? "the project folder" : path;
}

std::string capNotice(const Walk& walk, const std::string& what) {
    if (walk.cancelled()) {
        return "[stopped]\n";
    }
    if (walk.capped()) {
        return "[… stopped after " + withThousands(visitedEntries) + " entries; " + what + "]\n";
    }
    return "";
}

} // namespace

bool looksBinary(std::string_view bytes) {
    return bytes.substr(0, 8000).find('\0') != std::string_view::npos;
}

std::string listFolder(const ProjectFolder& project, const std::string& relative, int depth,
                       const Cancelled& cancelled) {
    Walk walk(project, cancelled);
    std::string text;
    std::size_t listed = 0;
    bool full = false;
    walk.run(relative, std::clamp(depth, 1, 6), [&](const Entry& entry) {
        if (listed == listedEntries) {
            full = true;
            return false;
        }
        ++listed;
        text += std::string(static_cast<std::size_t>(2 * (entry.depth - 1)), ' ') + entry.name +
                (entry.isFolder ? "/"
                 : entry.isLink ? "@"
                                : "") +
                "\n";
        return true;
    });
    if (listed == 0 && !walk.capped()) {
        return shown(relative) + " is empty.";
    }
    if (full) {
        text += "[… more entries not shown: list a smaller folder or with less depth]\n";
    }
    return text + capNotice(walk, "list a smaller folder or with less depth");
}

Reading readFile(const ProjectFolder& project, const std::string& relative, long firstLine, long lineCount) {
    const auto file = project.load(relative, largestFile);
    if (!file.exists) {
        throw ToolRefusal(relative + " does not exist.");
    }
    if (looksBinary(file.bytes)) {
        throw ToolRefusal(relative + " is a binary file (" + withThousands(file.bytes.size()) +
                          " bytes); only text files can be read.");
    }
    const std::string& bytes = file.bytes;
    const long totalLines =
        static_cast<long>(std::ranges::count(bytes, '\n')) + (bytes.empty() || bytes.ends_with('\n') ? 0 : 1);
    const long first = std::max(1L, firstLine);
    if (first > std::max(totalLines, 1L)) {
        throw ToolRefusal(relative + " has " + std::to_string(totalLines) + " lines; there is no line " +
                          std::to_string(first) + ".");
    }
    const long wanted = std::clamp(lineCount <= 0 ? readLines : lineCount, 1L, readLines);
    std::size_t at = 0;
    for (long line = 1; line < first; ++line) {
        at = bytes.find('\n', at) + 1;
    }
    std::size_t end = at;
    long last = first - 1;
    while (last < first - 1 + wanted && end < bytes.size()) {
        const std::size_t lineEnd = std::min(bytes.find('\n', end), bytes.size() - 1) + 1;
        if (lineEnd - at > readBytes && last >= first) {
            break; // the byte cap ends the reading at a line's end
        }
        end = lineEnd;
        ++last;
    }
    std::string slice = bytes.substr(at, end - at);
    std::string cut;
    if (slice.size() > readBytes) {
        cut = "[… line " + std::to_string(first) + " goes on for " + withThousands(slice.size() - readBytes) +
              " more bytes, left out …]\n";
        slice.resize(readBytes);
    }
    std::string text = relative + " (lines " + std::to_string(first) + "–" + std::to_string(last) + " of " +
                       std::to_string(totalLines) + "):\n" + Utf8::valid(slice);
    if (!text.ends_with('\n')) {
        text += '\n';
    }
    text += cut;
    if (last < totalLines) {
        text += "[… the file goes on: lines " + std::to_string(last + 1) + "–" + std::to_string(totalLines) +
                " (" + withThousands(bytes.size() - end) + " bytes) are not shown; read on with start_line " +
                std::to_string(last + 1) + "]\n";
    }
    return {text, contentHash(bytes)};
}

std::string search(const ProjectFolder& project, const std::string& relative, const std::string& pattern,
                   const Cancelled& cancelled) {
    regex_t compiled;
    if (const int error = ::regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_NEWLINE | REG_NOSUB)) {
        char message[256];
        ::regerror(error, &compiled, message, sizeof message);
        throw ToolRefusal("The pattern “" + pattern + "” is not a valid regular expression: " + message +
                          ".");
    }
    const std::unique_ptr<regex_t, void (*)(regex_t*)> owned(&compiled, ::regfree);
    Walk walk(project, cancelled);
    std::string text;
    std::size_t matches = 0;
    std::string capped;
    walk.run(relative, 64, [&](const Entry& entry) {
        if (entry.isFolder || entry.isLink) {
            return true;
        }
        const auto bytes = smallFile(entry.folder, entry.name.c_str(), searchedFileBytes);
        if (!bytes || looksBinary(*bytes)) {
            return true;
        }
        std::size_t at = 0;
        for (long line = 1; at < bytes->size(); ++line) {
            const std::size_t end = std::min(bytes->find('\n', at), bytes->size());
            const std::string content = bytes->substr(at, end - at);
            at = end + 1;
            if (::regexec(&compiled, content.c_str(), 0, nullptr, 0) != 0) {
                continue;
            }
            std::string shownLine =
                content.size() > shownLineBytes ? content.substr(0, shownLineBytes) + "…" : content;
            const std::string match =
                entry.path + ":" + std::to_string(line) + ": " + Utf8::valid(shownLine) + "\n";
            if (matches == searchMatches || text.size() + match.size() > searchBytes) {
                capped = "[… more matches not shown: narrow the pattern or the folder]\n";
                return false;
            }
            ++matches;
            text += match;
        }
        return true;
    });
    if (matches == 0 && capped.empty()) {
        text = "No line under " + shown(relative) + " matches /" + pattern + "/.\n";
    }
    return text + capped + capNotice(walk, "search a smaller folder");
}

} // namespace ostrel::core::FileTools
