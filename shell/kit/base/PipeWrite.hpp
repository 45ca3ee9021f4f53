#pragma once

#include <string_view>

namespace ostrel::PipeWrite {

// Writes all of bytes to fd: one write(2) unless the kernel takes less, retrying after EINTR. Returns
// whether every byte was written; never throws and leaves errno as it was. The caller decides what a
// pipe without a reader does (SIGPIPE, unless the process ignores it).
bool writeAll(int fd, std::string_view bytes) noexcept;

// The same, but a pipe whose reader has gone fails with EPIPE instead of raising SIGPIPE, on any thread,
// without touching the process's signal dispositions.
bool writeAllWithoutSigpipe(int fd, std::string_view bytes) noexcept;

} // namespace ostrel::PipeWrite
