/*
 * Fills a fixed head first, then a sliding tail whose overflow is only counted, and joins both on
 * request.
 */
#include "OutputCap.hpp"

#include "../Utf8.hpp"

namespace ostrel::core {

void OutputCap::add(std::string_view bytes) {
    // The head never exceeds its limit, so this subtraction cannot wrap.
    const std::size_t toHead = std::min(bytes.size(), headBytes_ - head_.size());
    head_.append(bytes.substr(0, toHead));
    bytes.remove_prefix(toHead);
    if (bytes.empty()) {
        return;
    }
    tail_.append(bytes);
    if (tail_.size() > tailBytes_) {
        const std::size_t excess = tail_.size() - tailBytes_;
        leftOut_ += excess;
        tail_.erase(0, excess);
    }
}

std::string OutputCap::text() const {
    std::string text = Utf8::valid(head_);
    if (leftOut_ > 0) {
        text += (text.ends_with('\n') || text.empty() ? "" : "\n");
        text += "[… " + withThousands(leftOut_) + " bytes left out …]\n";
    }
    return text + Utf8::valid(tail_);
}

// Inserts from the right so earlier positions stay valid: "1234567" gets commas at 4, then at 1;
// three digits get none.
std::string withThousands(std::size_t value) {
    std::string digits = std::to_string(value);
    for (auto at = static_cast<long>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

} // namespace ostrel::core
