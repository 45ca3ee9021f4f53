#pragma once

#include "base/FileHandle.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel {

// Turns a byte stream into lines: split at line feeds, a line without one cut once it passes the
// limit (maxPendingBytes unless given), each decoded as UTF-8 with invalid sequences as U+FFFD.
class LineSplitter {
public:
    // Takes each line as its own, so that it can keep it without a copy.
    using LineHandler = std::function<void(std::string line)>;

    static constexpr std::size_t maxPendingBytes = 1'048'576;

    // A smaller limit serves tests that need the cut without megabytes of input.
    explicit LineSplitter(LineHandler onLine, std::size_t limit = maxPendingBytes)
        : onLine_(std::move(onLine)), limit_(limit) {}

    void append(std::string_view bytes);
    // Delivers what is left as a last line, if anything.
    void finish();

private:
    LineHandler onLine_;
    std::size_t limit_;
    std::string pending_;
};

// Reads a pipe on a thread of its own and hands each line to onLine, then calls onEnd once.
// The reader keeps itself and the handle alive until onEnd has returned; it never closes the handle.
class LineReader : public std::enable_shared_from_this<LineReader> {
public:
    static constexpr std::size_t readSize = 16'384;

    static std::shared_ptr<LineReader> make(std::shared_ptr<FileHandle> handle,
                                            LineSplitter::LineHandler onLine,
                                            std::function<void()> onEnd = {});

    // Starts the reading thread, named for debuggers and ps (at most 15 characters are kept).
    void start(const std::string& name);

private:
    LineReader(std::shared_ptr<FileHandle> handle, LineSplitter::LineHandler onLine,
               std::function<void()> onEnd);
    void run();

    std::shared_ptr<FileHandle> handle_;
    LineSplitter splitter_;
    std::function<void()> onEnd_;
};

} // namespace ostrel
