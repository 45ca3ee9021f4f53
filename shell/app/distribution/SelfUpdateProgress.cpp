/*
 * Stores the new phase before telling the observer, and drops a repeat of the current one.
 */
#include "app/distribution/SelfUpdateProgress.hpp"

namespace ostrel {

void SelfUpdateProgress::set(const Phase& phase) {
    if (phase == phase_) {
        return;
    }
    phase_ = phase;
    if (onChange_) {
        onChange_(phase_);
    }
}

} // namespace ostrel
