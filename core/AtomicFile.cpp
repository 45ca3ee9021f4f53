/*
 * Writes the contents to a temporary file beside the target, flushes and closes it, renames it
 * over the target and then flushes the folder. The order matters: renaming before the flush could
 * leave the target's name on incomplete data after a crash. An error up to the rename removes the
 * temporary file and is passed on.
 */
#include "AtomicFile.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace ostrel::core {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }
    // close() reports write-back errors on some file systems, so its result counts.
    void close(const std::string& what) {
        const int descriptor = descriptor_;
        // Cleared before the close, so that the destructor does not close the same number again
        // when fail() throws.
        descriptor_ = -1;
        if (::close(descriptor) != 0) {
            fail(what);
        }
    }

private:
    int descriptor_;
};

void writeAll(int descriptor, const std::string& contents, const std::string& what) {
    std::size_t written = 0;
    while (written < contents.size()) {
        // A write may take fewer bytes than asked: if 6 of 10 are taken, the next round starts at
        // offset 6 with 4 left.
        const ssize_t count = ::write(descriptor, contents.data() + written, contents.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            fail(what);
        }
        written += static_cast<std::size_t>(count);
    }
}

} // namespace

void writeFileAtomically(const std::filesystem::path& path, const std::string& contents) {
    const std::filesystem::path folder = path.parent_path();
    // It must share the target's folder, because rename() does not cross file systems. For
    // "/a/b.json" the pattern is "/a/.b.json.XXXXXX"; mkostemp fills in the X's in place, so this
    // string then holds the real name.
    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0) {
        fail("creating a temporary file in " + folder.string());
    }
    try {
        writeAll(file.get(), contents, "writing " + temporary);
        if (::fsync(file.get()) != 0) {
            fail("flushing " + temporary);
        }
        file.close("closing " + temporary);
        if (::rename(temporary.c_str(), path.c_str()) != 0) {
            fail("replacing " + path.string());
        }
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    // The rename itself lives in the folder; without this a crash may forget it.
    Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0 || ::fsync(directory.get()) != 0) {
        fail("flushing the folder " + folder.string());
    }
}

} // namespace ostrel::core
