/*
 * Fills a string with random bytes from the kernel, retrying when a signal interrupts the call.
 */
#include "base/RandomBytes.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace ostrel {

std::string randomBytes(std::size_t count) {
    std::string bytes(count, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            std::abort();
        }
        // getrandom may deliver fewer bytes than asked, so the next call continues behind those
        // already filled.
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

} // namespace ostrel
