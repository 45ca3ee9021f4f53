#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::core {

// Keeps the head and the tail of a stream of bytes and counts what falls between them, so that a command
// that floods its output costs a fixed amount of memory and the model still sees how it began and ended.
class OutputCap {
public:
    explicit OutputCap(std::size_t headBytes = 32 * 1024, std::size_t tailBytes = 32 * 1024)
        : headBytes_(headBytes), tailBytes_(tailBytes) {}

    void add(std::string_view bytes);
    std::size_t leftOut() const { return leftOut_; }
    // The head, a line saying how many bytes were left out (when any were), and the tail.
    std::string text() const;

private:
    std::size_t headBytes_, tailBytes_;
    std::string head_, tail_;
    std::size_t leftOut_ = 0;
};

// "1,234,567"
std::string withThousands(std::size_t value);

} // namespace ostrel::core
