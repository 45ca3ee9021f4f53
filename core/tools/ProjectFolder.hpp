#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace ostrel::core {

// A tool's request that cannot be carried out as asked; its text goes back to the model and is shown to
// the person as it is.
class ToolRefusal : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An open file descriptor, closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int descriptor = -1) : descriptor_(descriptor) {}
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    int get() const { return descriptor_; }
    int release() { return std::exchange(descriptor_, -1); }

private:
    int descriptor_;
};

// The project's folder as the tools see it. Every path a model names is resolved inside it: absolute
// paths, ".." and symbolic links that lead outside are refused, and so is anything under ".git". Files
// are then opened one folder at a time without following links, so that a link swapped in after the check
// is refused instead of followed.
class ProjectFolder {
public:
    explicit ProjectFolder(const std::filesystem::path& root);

    const std::filesystem::path& root() const { return root_; }

    // The path inside the project that `requested` names ("" for the project folder itself), with every
    // symbolic link inside it resolved. Throws ToolRefusal.
    std::string resolve(const std::string& requested) const;

    // The folder at `relative` (as resolve() gives it). Throws ToolRefusal.
    Descriptor openFolder(const std::string& relative) const;

    struct FileContents {
        bool exists = false;
        std::string bytes;
        mode_t mode = 0;
    };
    // The file at `relative` in full, at most `limit` bytes (ToolRefusal beyond). Throws ToolRefusal.
    FileContents load(const std::string& relative, std::size_t limit) const;

    // Replaces the file at `relative` with `bytes` so that it holds either the old bytes or the new ones in
    // full: a temporary file in the same folder, flushed, given `mode`, and renamed over the old one.
    // Throws ToolRefusal (with the system's reason) and leaves the file as it was.
    void replace(const std::string& relative, const std::string& bytes, mode_t mode) const;
    // Removes the file at `relative`. Throws ToolRefusal.
    void remove(const std::string& relative) const;

private:
    // The folder that holds `relative` and the last part of it.
    std::pair<Descriptor, std::string> openParent(const std::string& relative) const;

    std::filesystem::path root_;
};

// The SHA-256 of `bytes` in hexadecimal: what "the file as it was read" means for an edit.
std::string contentHash(const std::string& bytes);

} // namespace ostrel::core
