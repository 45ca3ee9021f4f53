#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ostrel::core {

// The web UI's folder, served read-only. Only regular files inside the folder are ever read: ".."
// segments are refused and symbolic links that lead outside do not count.
class StaticFiles {
public:
    struct File {
        std::string contents;
        std::string mimeType;
    };

    explicit StaticFiles(std::filesystem::path root);

    // OSTREL_CODE_WEB_DIR when set; else `<executable's folder>/web`; else the checkout's web/dist.
    static std::filesystem::path locate(const char* configured, const std::filesystem::path& executableFolder,
                                        const std::filesystem::path& checkoutWebFolder);

    const std::filesystem::path& root() const noexcept { return root_; }
    bool available() const;

    // `requestPath` is the decoded path of the request, beginning with "/".
    std::optional<File> find(const std::string& requestPath) const;

private:
    std::filesystem::path root_;
};

} // namespace ostrel::core
