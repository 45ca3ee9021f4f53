#include "PipeWrite.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace ostrel::PipeWrite {

namespace {

// SIGPIPE from write(2) is sent to the writing thread, so blocking it on this thread for the call and
// taking back the one that the call raised keeps it from the process without a global disposition.
class SigpipeBlock {
public:
    SigpipeBlock() noexcept {
        sigemptyset(&pipeOnly_);
        sigaddset(&pipeOnly_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly_, &previous_);
    }
    ~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

    void discardRaised() const noexcept {
        if (alreadyPending_) {
            return;
        }
        const timespec now{};
        while (sigtimedwait(&pipeOnly_, nullptr, &now) == -1 && errno == EINTR) {
        }
    }

private:
    sigset_t pipeOnly_;
    sigset_t previous_;
    bool alreadyPending_ = false;
};

} // namespace

bool writeAll(int fd, std::string_view bytes) noexcept {
    const int savedErrno = errno;
    SigpipeBlock block;
    bool written = true;
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(count));
        } else if (errno != EINTR) {
            if (errno == EPIPE) {
                block.discardRaised();
            }
            written = false;
            break;
        }
    }
    errno = savedErrno;
    return written;
}

} // namespace ostrel::PipeWrite
