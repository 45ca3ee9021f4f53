#pragma once

#include <string_view>

namespace ostrel::PipeWrite {

// Writes all of bytes to fd: one write(2) unless the kernel takes less, retrying after EINTR. A pipe whose
// reader has gone fails with EPIPE instead of raising SIGPIPE, on any thread, without touching the
// process's signal dispositions. Returns whether every byte was written; never throws.
bool writeAll(int fd, std::string_view bytes) noexcept;

} // namespace ostrel::PipeWrite
