/*
 * Turns the remembered window frame into text and back. text() writes what parse() accepts, and
 * parse() reads strictly from left to right, each step consuming its part of the view.
 */
#include "WindowFrame.hpp"

#include <algorithm>
#include <charconv>

namespace ostrel {

namespace {

constexpr int largestSize = 32768;

// A decimal size followed by the end of the text or one space.
std::optional<int> takeSize(std::string_view& text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports a number too large for int as an error, and takes neither leading spaces
    // nor a plus sign, so a doubled space between the sizes is refused.
    if (error != std::errc{} || end == text.data() || value <= 0 || value > largestSize) {
        return std::nullopt;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

} // namespace

std::string WindowFrame::text() const {
    std::string text = std::to_string(width) + " " + std::to_string(height);
    if (maximized) {
        text += " maximized";
    }
    return text;
}

std::optional<WindowFrame> WindowFrame::parse(std::string_view text) {
    const auto width = takeSize(text);
    if (!width || !text.starts_with(' ')) {
        return std::nullopt;
    }
    text.remove_prefix(1);
    const auto height = takeSize(text);
    if (!height || (!text.empty() && text != " maximized")) {
        return std::nullopt;
    }
    // What is left can only be " maximized" or nothing. "600 400 maximized" becomes 720 by 480,
    // maximized.
    return WindowFrame{std::max(*width, minimumWidth), std::max(*height, minimumHeight), !text.empty()};
}

} // namespace ostrel
