#pragma once

#include "base/OperatingSystemVersion.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The anonymous daily installation count: its request and the installation number.
namespace ostrel::InstallPing {

std::string endpoint();

// The compact JSON request body with sorted keys; empty if it cannot be written.
std::string body(std::string_view install, std::string_view version, const OperatingSystemVersion& os);

// major.minor, and .patch when patch is 1 or more.
std::string systemVersion(const OperatingSystemVersion& os);

// The UTC calendar day as YYYY-MM-DD.
std::string day(std::chrono::system_clock::time_point time);

// Due unless a count was delivered on the same UTC day; any other stored day, earlier or later, is due.
bool isDue(const std::optional<std::string>& lastSentDay, std::chrono::system_clock::time_point now);

// The installation number for a machine identifier: a version 4 UUID text made from a SHA-256 digest of
// the site name, the product and the identifier. Case and surrounding white space of the identifier do
// not matter; the identifier itself cannot be recovered from the number.
std::string installationID(std::string_view product, std::string_view machineID);

// A new random installation number (a version 4 UUID), for a machine without an identifier.
std::string randomInstallationID();

// 36 characters in the lower-case 8-4-4-4-12 hexadecimal form of a UUID.
bool isValid(std::string_view installationNumber);

// The machine's stable identifier, trimmed and lower-case; nothing when it cannot be read or is empty.
std::optional<std::string> machineID(const std::filesystem::path& file = "/etc/machine-id");

} // namespace ostrel::InstallPing
