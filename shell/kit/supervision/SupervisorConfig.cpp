/*
 * Fills in the launch settings that follow from the environment and computes the retry delay.
 */
#include "supervision/SupervisorConfig.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel {

// boot reads the member, not the already moved-from parameter, so baseEnvironment must stay
// declared before it.
SupervisorConfig::SupervisorConfig(CoreSource source_, Environment baseEnvironment_,
                                   std::function<ProviderKeys()> secrets_)
    : source(std::move(source_)), baseEnvironment(std::move(baseEnvironment_)), secrets(std::move(secrets_)),
      boot(forcedBootProtocol(baseEnvironment)) {}

SupervisorConfig::Seconds SupervisorConfig::defaultBackoff(int failures) {
    return Seconds{std::min(0.5 * std::exp2(failures - 1), 8.0)};
}

} // namespace ostrel
