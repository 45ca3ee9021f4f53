/*
 * Turns a window frame into one short text and back. Parsing walks a single view from left to
 * right, and each helper cuts what it has read off the front, so fields must be taken in the order
 * in which text() writes them. Anything left over at the end refuses the whole frame.
 */
#include "app/windows/WindowFrame.hpp"

#include <algorithm>
#include <charconv>

namespace ostrel {

namespace {

constexpr int largestSize = 32768;

// A decimal number from the start of the text, within the limits.
std::optional<int> takeNumber(std::string_view& text, int lowest, int highest) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars skips no spaces and takes no plus sign, so "1280  820" with two spaces is
    // refused. A number too big for an int sets the error.
    if (error != std::errc{} || end == text.data() || value < lowest || value > highest) {
        return std::nullopt;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

std::optional<int> takeSize(std::string_view& text) {
    return takeNumber(text, 1, largestSize);
}

// " at X Y" at the start of the text.
std::optional<ScreenPoint> takePlace(std::string_view& text) {
    constexpr std::string_view marker = " at ";
    if (!text.starts_with(marker)) {
        return std::nullopt;
    }
    text.remove_prefix(marker.size());
    const auto x = takeNumber(text, -largestSize, largestSize);
    if (!x || !text.starts_with(' ')) {
        return std::nullopt;
    }
    text.remove_prefix(1);
    const auto y = takeNumber(text, -largestSize, largestSize);
    if (!y) {
        return std::nullopt;
    }
    return ScreenPoint{*x, *y};
}

} // namespace

std::string WindowFrame::text() const {
    std::string text = std::to_string(width) + " " + std::to_string(height);
    if (maximized) {
        text += " maximized";
    }
    if (place) {
        text += " at " + std::to_string(place->x) + " " + std::to_string(place->y);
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
    if (!height) {
        return std::nullopt;
    }
    constexpr std::string_view maximizedMarker = " maximized";
    const bool maximized = text.starts_with(maximizedMarker);
    if (maximized) {
        text.remove_prefix(maximizedMarker.size());
    }
    std::optional<ScreenPoint> place;
    // Whatever is left here must be a place: "1280 820 max" has no " at " and is refused.
    if (!text.empty() && !(place = takePlace(text))) {
        return std::nullopt;
    }
    if (!text.empty()) {
        return std::nullopt;
    }
    // Raised only after the range check: "300 200" becomes 720 by 480, while "0 200" has already
    // been refused.
    return WindowFrame{std::max(*width, minimumWidth), std::max(*height, minimumHeight), maximized, place};
}

} // namespace ostrel
