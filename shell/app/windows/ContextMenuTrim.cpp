/*
 * Filters the menu in one pass and then tidies the separators the removals leave behind; it
 * returns positions and leaves the menu itself as it was.
 */
#include "app/windows/ContextMenuTrim.hpp"

namespace ostrel::ContextMenuTrim {

namespace {

bool isRemoved(ContextMenuEntry entry) {
    return entry != ContextMenuEntry::separator && entry != ContextMenuEntry::other;
}

} // namespace

std::vector<std::size_t> kept(std::span<const ContextMenuEntry> menu) {
    std::vector<std::size_t> positions;
    for (std::size_t position = 0; position < menu.size(); ++position) {
        if (!isRemoved(menu[position])) {
            positions.push_back(position);
        }
    }
    const auto isSeparator = [&menu](std::size_t position) {
        return menu[position] == ContextMenuEntry::separator;
    };
    while (!positions.empty() && isSeparator(positions.front())) {
        positions.erase(positions.begin());
    }
    while (!positions.empty() && isSeparator(positions.back())) {
        positions.pop_back();
    }
    std::vector<std::size_t> result;
    // Comparing with the last position kept collapses a whole run: other, separator, reload,
    // separator, other leaves 0, 1, 3, 4 and then 0, 1, 4.
    for (const auto position : positions) {
        if (!(isSeparator(position) && !result.empty() && isSeparator(result.back()))) {
            result.push_back(position);
        }
    }
    return result;
}

} // namespace ostrel::ContextMenuTrim
