#include "base/FileHandle.hpp"

#include <unistd.h>

namespace ostrel {

void FileHandle::close() noexcept {
    const int descriptor = descriptor_.exchange(-1);
    if (descriptor >= 0) {
        // Linux releases the descriptor even when close reports EINTR, so it is never retried.
        ::close(descriptor);
    }
}

} // namespace ostrel
