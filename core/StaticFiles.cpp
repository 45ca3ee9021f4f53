/*
 * Looks up files under a root folder and returns their whole contents with a MIME type. A request
 * path is first checked as text, then resolved on disk, and the resolved file must still lie below
 * the root. Anything that fails on the way gives an empty result.
 */
#include "StaticFiles.hpp"

#include <fstream>
#include <map>
#include <sstream>

namespace ostrel::core {

namespace {

std::string mimeTypeFor(const std::filesystem::path& file) {
    static const std::map<std::string, std::string> types{
        {".html", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
    };
    // The match is case-sensitive, so ".PNG" gets the fallback type.
    const auto found = types.find(file.extension().string());
    return found == types.end() ? "application/octet-stream" : found->second;
}

bool isSafe(const std::string& requestPath) {
    if (requestPath.empty() || requestPath.front() != '/' || requestPath.find('\0') != std::string::npos ||
        requestPath.find('\\') != std::string::npos) {
        return false;
    }
    // Whole segments are compared: "/a/../b" is refused, while "/a..b" passes.
    for (const auto& segment : std::filesystem::path(requestPath.substr(1))) {
        if (segment == ".." || segment == ".") {
            return false;
        }
    }
    return true;
}

} // namespace

StaticFiles::StaticFiles(std::filesystem::path root) : root_(std::move(root)) {
    std::error_code error;
    // find() compares resolved paths with this one as text, so links in the root must be resolved
    // too. If that fails, the path stays as given.
    if (auto canonical = std::filesystem::canonical(root_, error); !error) {
        root_ = canonical;
    }
}

std::filesystem::path StaticFiles::locate(const char* configured,
                                          const std::filesystem::path& executableFolder,
                                          const std::filesystem::path& checkoutWebFolder) {
    // A configured folder wins without a check that it exists; an empty string counts as unset.
    if (configured && *configured) {
        return configured;
    }
    if (std::filesystem::is_regular_file(executableFolder / "web" / "index.html")) {
        return executableFolder / "web";
    }
    return checkoutWebFolder;
}

bool StaticFiles::available() const {
    return std::filesystem::is_regular_file(root_ / "index.html");
}

std::optional<StaticFiles::File> StaticFiles::find(const std::string& requestPath) const {
    if (!isSafe(requestPath)) {
        return std::nullopt;
    }
    std::error_code error;
    const auto file = std::filesystem::canonical(root_ / requestPath.substr(1), error);
    // A folder isn't served, so "/" finds nothing and the caller has to ask for "/index.html".
    if (error || !std::filesystem::is_regular_file(file, error)) {
        return std::nullopt;
    }
    // Resolving may have followed a link out of the root, and "//x" makes the joined path
    // absolute, which drops the root altogether. Both show up here as a relative path starting
    // with "..".
    const auto relative = file.lexically_relative(root_);
    if (relative.empty() || *relative.begin() == "..") {
        return std::nullopt;
    }
    std::ifstream input(file, std::ios::binary);
    if (!input) {
        return std::nullopt;
    }
    std::stringstream contents;
    contents << input.rdbuf();
    return File{contents.str(), mimeTypeFor(file)};
}

} // namespace ostrel::core
