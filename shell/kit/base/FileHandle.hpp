#pragma once

#include <atomic>

namespace ostrel {

// Owns one file descriptor and closes it exactly once: on close() or when released.
class FileHandle {
public:
    explicit FileHandle(int descriptor) noexcept : descriptor_(descriptor) {}
    ~FileHandle() { close(); }

    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    // -1 once closed.
    int descriptor() const noexcept { return descriptor_.load(); }

    // Safe to call from any thread and more than once.
    void close() noexcept;

private:
    std::atomic<int> descriptor_;
};

} // namespace ostrel
