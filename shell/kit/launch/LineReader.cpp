/*
 * Reads a descriptor on a detached thread and turns its bytes into decoded lines. LineReader::run
 * feeds each chunk to the LineSplitter, which calls the line handler on that same thread; after
 * the last read it flushes the rest and then calls onEnd. No lock guards the splitter, so start
 * must be called only once for a reader.
 */
#include "launch/LineReader.hpp"

#include "base/UnicodeText.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

namespace ostrel {

void LineSplitter::append(std::string_view bytes) {
    // Only the new bytes can hold a line feed: the pending ones were searched before.
    auto searchFrom = pending_.size();
    pending_.append(bytes);
    std::size_t lineStart = 0;
    for (auto lineFeed = pending_.find('\n', searchFrom); lineFeed != std::string::npos;
         lineFeed = pending_.find('\n', lineStart)) {
        // Decoding waits for the whole line, so a character whose bytes arrive in two reads is
        // joined first.
        onLine_(UnicodeText::toValidUTF8(std::string_view(pending_).substr(lineStart, lineFeed - lineStart)));
        lineStart = lineFeed + 1;
    }
    pending_.erase(0, lineStart);
    // A line without an end would otherwise grow without bound.
    if (pending_.size() > limit_) {
        // Delivers everything pending, which can be longer than the limit, and the bytes that
        // follow begin a new line.
        finish();
    }
}

void LineSplitter::finish() {
    if (pending_.empty()) {
        return;
    }
    auto line = UnicodeText::toValidUTF8(pending_);
    pending_.clear();
    onLine_(std::move(line));
}

std::shared_ptr<LineReader> LineReader::make(std::shared_ptr<FileHandle> handle,
                                             LineSplitter::LineHandler onLine, std::function<void()> onEnd) {
    // The constructor is private, out of reach of make_shared. start needs a shared owner for
    // shared_from_this.
    return std::shared_ptr<LineReader>(
        new LineReader(std::move(handle), std::move(onLine), std::move(onEnd)));
}

LineReader::LineReader(std::shared_ptr<FileHandle> handle, LineSplitter::LineHandler onLine,
                       std::function<void()> onEnd)
    : handle_(std::move(handle)), splitter_(std::move(onLine)), onEnd_(std::move(onEnd)) {}

void LineReader::start(const std::string& name) {
    std::thread([self = shared_from_this(), name = name.substr(0, 15)] {
        ::pthread_setname_np(::pthread_self(), name.c_str());
        self->run();
    }).detach();
}

void LineReader::run() {
    std::vector<char> buffer(readSize);
    for (;;) {
        // Zero means that the stream has ended. An interrupted read is tried again, and any other
        // error ends the loop just as the end of the stream does.
        const auto got = ::read(handle_->descriptor(), buffer.data(), buffer.size());
        if (got > 0) {
            splitter_.append(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    splitter_.finish();
    if (onEnd_) {
        onEnd_();
    }
}

} // namespace ostrel
