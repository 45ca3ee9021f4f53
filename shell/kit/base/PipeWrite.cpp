#include "base/PipeWrite.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace ostrel::PipeWrite {

bool writeAll(int fd, std::string_view bytes) noexcept {
    const int savedErrno = errno;
    bool written = true;
    while (!bytes.empty()) {
        const ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(count));
        } else if (errno != EINTR) {
            written = false;
            break;
        }
    }
    errno = savedErrno;
    return written;
}

bool writeAllWithoutSigpipe(int fd, std::string_view bytes) noexcept {
    // SIGPIPE from write(2) goes to the writing thread: blocked here for the call, the one the call
    // raised stays pending and is taken back before the mask is restored.
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    const bool written = writeAll(fd, bytes);
    // A caller that had SIGPIPE blocked already keeps whatever is pending.
    if (!written && sigismember(&previous, SIGPIPE) == 0) {
        const int savedErrno = errno;
        const timespec now{};
        while (sigtimedwait(&pipeOnly, nullptr, &now) == -1 && errno == EINTR) {
        }
        errno = savedErrno;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return written;
}

} // namespace ostrel::PipeWrite
