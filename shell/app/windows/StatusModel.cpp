/*
 * Holds the overlay's current phase and builds its texts; setPhase stores a new phase before
 * calling the one change handler, so the handler reads the new value through phase().
 */
#include "app/windows/StatusModel.hpp"

#include "base/Localized.hpp"

#include <charconv>

namespace ostrel {

StatusModel::StatusModel() : phase_(Starting{startingTitle(false), std::nullopt}) {}

void StatusModel::setPhase(Phase phase) {
    if (phase == phase_) {
        return;
    }
    phase_ = std::move(phase);
    if (onChange_) {
        onChange_();
    }
}

std::string StatusModel::startingTitle(bool restart) {
    return restart ? localized("Restarting Code…") : localized("Starting Code…");
}

std::string StatusModel::restartDetail(double seconds) {
    // to_chars, unlike printf, writes a point whatever the locale says.
    char number[32];
    // One digit is written even for whole numbers: 2 becomes "2.0". The result is not
    // null-terminated, hence the view bounded by written.ptr.
    const auto written = std::to_chars(number, number + sizeof number, seconds, std::chars_format::fixed, 1);
    return localized("Trying again in %1 seconds.", std::string_view(number, written.ptr));
}

std::string StatusModel::logText(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        // Compares addresses, not texts, so repeated lines keep their separator: "a", "a" gives
        // "a", a line feed, "a".
        if (&line != &lines.front()) {
            text.push_back('\n');
        }
        text.append(line);
    }
    return text;
}

} // namespace ostrel
