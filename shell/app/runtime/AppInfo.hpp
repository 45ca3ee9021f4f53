#pragma once

#include "base/Environment.hpp"

#include <cstdint>
#include <string>
#include <string_view>

// What the directly distributed build needs to know about the running app.
namespace ostrel::AppInfo {

// The version and build number compiled in from the build; "0.0.0" and 0 when the build gives none.
std::string version();
std::int64_t build();

// The Ed25519 public key (base64 of 32 bytes) that release archives must be signed with; empty when the
// build carries none and so never updates itself in place.
std::string_view updatePublicKey();

// A build number as text: an optional sign and decimal digits only, within 64 bits; 0 otherwise.
std::int64_t parseBuild(std::string_view text);

// Whether the app may contact the maker's site, decided from the environment as it was at the first call.
bool talksToOstrel();
// The rule itself: not in a self test, not with the installation count switched off, not with a data
// folder of its own (OSTREL_CODE_DATA_DIR, even empty) and not under a test runner.
bool talksToOstrel(const Environment& environment);

} // namespace ostrel::AppInfo
