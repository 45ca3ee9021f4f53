/*
 * Confines file access to one root folder and reads, replaces and removes files there. A requested
 * path first goes through resolve(), whose result the other methods take as `relative`. They walk
 * to the parent folder descriptor by descriptor and act on the last name relative to it, so the
 * path is not looked up again as a whole. Failures surface as ToolRefusal.
 */
#include "ProjectFolder.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace ostrel::core {

namespace {

// Reads errno, so it has to run before another system call can overwrite it.
std::string reason() {
    return std::strerror(errno);
}

// Compares whole path components rather than characters: "/a/bc" is not inside "/a/b", though its
// text starts the same. The root itself counts as inside.
bool inside(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto part = path.begin();
    for (auto rootPart = root.begin(); rootPart != root.end(); ++rootPart, ++part) {
        if (part == path.end() || *part != *rootPart) {
            return false;
        }
    }
    return true;
}

// write() may accept only part of the bytes, so the loop goes on from where the last call stopped;
// an interrupted call is simply repeated.
void writeAll(int descriptor, const std::string& bytes) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw ToolRefusal("could not write: " + reason());
        }
        written += static_cast<std::size_t>(count);
    }
}

std::string temporaryName(const std::string& name) {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    return "." + name + ".ostrel-" + std::to_string(generator() % 1000000000);
}

} // namespace

Descriptor::~Descriptor() {
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

// The root is stored with its links resolved because inside() compares it with resolved paths.
// canonical() throws if the folder does not exist.
ProjectFolder::ProjectFolder(const std::filesystem::path& root) : root_(std::filesystem::canonical(root)) {}

std::string ProjectFolder::resolve(const std::string& requested) const {
    if (requested.find('\0') != std::string::npos) {
        throw ToolRefusal("The path holds a NUL character.");
    }
    if (requested.starts_with("/") || requested.starts_with("~")) {
        throw ToolRefusal("“" + requested + "” is not a path inside the project; give it relative to " +
                          root_.string() + ".");
    }
    const std::filesystem::path asked(requested);
    for (const auto& part : asked) {
        if (part == "..") {
            throw ToolRefusal("“" + requested + "” uses “..”; paths stay inside the project.");
        }
    }
    std::error_code error;
    // The weak form accepts a path whose last parts do not exist yet, which a file about to be
    // created needs.
    const auto resolved = std::filesystem::weakly_canonical(root_ / asked, error);
    if (error) {
        throw ToolRefusal("“" + requested + "” cannot be resolved: " + error.message() + ".");
    }
    if (!inside(resolved, root_)) {
        throw ToolRefusal("“" + requested + "” leads outside the project (to " + resolved.string() + ").");
    }
    const auto relative = resolved.lexically_relative(root_);
    // Checked on the resolved path, so a link elsewhere in the project that points into .git is
    // refused too.
    for (const auto& part : relative) {
        if (part == ".git") {
            throw ToolRefusal("“" + requested + "” is inside .git, which the tools leave alone.");
        }
    }
    return relative == "." ? std::string() : relative.string();
}

Descriptor ProjectFolder::openFolder(const std::string& relative) const {
    Descriptor folder(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        throw ToolRefusal("The project folder " + root_.string() + " cannot be opened: " + reason() + ".");
    }
    // For "a/b" this opens "a" under the root, then "b" under that descriptor. O_NOFOLLOW applies
    // only to the last component of a call, hence one call per part.
    for (const auto& part : std::filesystem::path(relative)) {
        if (part.empty() || part == ".") {
            continue;
        }
        Descriptor next(
            ::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            throw ToolRefusal(
                errno == ELOOP || errno == ENOTDIR
                    ? relative + " is not a folder inside the project (a link or a file is in its way)."
                    : relative + " cannot be opened: " + reason() + ".");
        }
        // The move assignment closes the parent's descriptor, so only one folder stays open during
        // the walk.
        folder = std::move(next);
    }
    return folder;
}

std::pair<Descriptor, std::string> ProjectFolder::openParent(const std::string& relative) const {
    const std::filesystem::path path(relative);
    if (relative.empty() || !path.has_filename()) {
        throw ToolRefusal("That names the project folder, not a file.");
    }
    return {openFolder(path.parent_path().string()), path.filename().string()};
}

ProjectFolder::FileContents ProjectFolder::load(const std::string& relative, std::size_t limit) const {
    auto [folder, name] = openParent(relative);
    // O_NONBLOCK keeps the open from waiting on a named pipe that has no writer; the type is only
    // checked afterwards, on the open descriptor.
    Descriptor file(::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0) {
        // A missing file is a normal result with `exists` false, but a missing parent folder has
        // already been refused by openParent().
        if (errno == ENOENT) {
            return {};
        }
        throw ToolRefusal(errno == ELOOP ? relative + " became a symbolic link; it was left alone."
                                         : relative + " cannot be opened: " + reason() + ".");
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        throw ToolRefusal(relative + " cannot be read: " + reason() + ".");
    }
    if (!S_ISREG(status.st_mode)) {
        throw ToolRefusal(relative + " is not a regular file.");
    }
    if (static_cast<std::size_t>(status.st_size) > limit) {
        throw ToolRefusal(relative + " is " + std::to_string(status.st_size) + " bytes, more than the " +
                          std::to_string(limit) + " bytes the tools handle.");
    }
    FileContents contents{true, {}, status.st_mode & 07777};
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            throw ToolRefusal(relative + " cannot be read: " + reason() + ".");
        }
        if (count == 0) {
            break;
        }
        contents.bytes.append(buffer, static_cast<std::size_t>(count));
        // The size from fstat() is only a first check, since the file can grow during the read;
        // this one bounds what is held in memory.
        if (contents.bytes.size() > limit) {
            throw ToolRefusal(relative + " grew past the " + std::to_string(limit) +
                              " bytes the tools handle while it was read.");
        }
    }
    return contents;
}

// The order matters: contents, mode and fsync() come before the rename, so the name never points
// to a half-written file. The last fsync() is on the folder, to flush the new entry, and its
// result is ignored.
void ProjectFolder::replace(const std::string& relative, const std::string& bytes, mode_t mode) const {
    auto [folder, name] = openParent(relative);
    const std::string temporary = temporaryName(name);
    // O_EXCL makes a name clash fail instead of overwriting another file. The file is private to
    // its owner until fchmod() sets `mode`, which, unlike a mode given at creation, the umask does
    // not reduce.
    Descriptor file(::openat(folder.get(), temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) {
        throw ToolRefusal("could not create a temporary file beside " + relative + ": " + reason());
    }
    try {
        writeAll(file.get(), bytes);
        if (::fchmod(file.get(), mode) != 0 || ::fsync(file.get()) != 0) {
            throw ToolRefusal("could not flush " + relative + ": " + reason());
        }
        // release() gives up ownership first, so the destructor does not close the same number
        // again, and a failing close() can still be reported.
        if (::close(file.release()) != 0) {
            throw ToolRefusal("could not close " + relative + ": " + reason());
        }
        // Renaming replaces whatever is at the name now, a link included, and never writes through it.
        if (::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
            throw ToolRefusal("could not replace " + relative + ": " + reason());
        }
    } catch (...) {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        throw;
    }
    ::fsync(folder.get());
}

// With no flags unlinkat() does not remove folders, and a symbolic link is removed itself, not its
// target.
void ProjectFolder::remove(const std::string& relative) const {
    auto [folder, name] = openParent(relative);
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0) {
        throw ToolRefusal("could not remove " + relative + ": " + reason());
    }
    ::fsync(folder.get());
}

std::string contentHash(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    // Each byte gives two digits, high half first: 175 is 10 and 15, so "af". SHA-256's 32 bytes
    // make 64 characters.
    for (unsigned int i = 0; i < length; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

} // namespace ostrel::core
