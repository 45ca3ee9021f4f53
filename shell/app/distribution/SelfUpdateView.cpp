/*
 * Maps a phase of the in-place update to the values the progress window draws, and a button kind
 * to its title. Nothing is kept between calls, so the same phase gives the same content.
 */
#include "app/distribution/SelfUpdateView.hpp"

#include "base/Localized.hpp"

#include <algorithm>

namespace ostrel::SelfUpdateView {

Content content(const SelfUpdateProgress::Phase& phase) {
    using Kind = SelfUpdateProgress::Phase::Kind;
    switch (phase.kind) {
    case Kind::downloading:
        // A fraction of 1.2 fills the bar at 1.0. Without a fraction the bar is indeterminate and
        // its 0 is only a filler.
        return {localized("Downloading…"),
                phase.fraction ? Bar{Bar::Kind::determinate, std::clamp(*phase.fraction, 0.0, 1.0)}
                               : Bar{Bar::Kind::indeterminate, 0},
                Button::cancel};
    case Kind::preparing:
        return {localized("Getting ready…"), {Bar::Kind::indeterminate, 0}, Button::cancel};
    case Kind::installing:
        // With no button here, this phase offers neither cancel nor quit.
        return {localized("Installing. Ostrel Code opens again in a moment."),
                {Bar::Kind::indeterminate, 0},
                Button::none};
    case Kind::waitingToQuit:
        return {localized("Ostrel Code needs to quit to finish. Then click Restart Code."),
                {Bar::Kind::hidden, 0},
                Button::restart};
    }
    // Reached only by a value outside the enumeration.
    return {};
}

std::string buttonTitle(Button button) {
    switch (button) {
    case Button::cancel:
        return localized("Cancel");
    case Button::restart:
        return localized("Restart Code");
    case Button::none:
        break;
    }
    return {};
}

} // namespace ostrel::SelfUpdateView
