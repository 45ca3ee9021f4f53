/*
 * Makes the daily count's request body and the number that stands for this installation in it.
 * machineID reads the system's identifier, installationID hashes it into a number that comes out
 * the same each time, and randomInstallationID serves when there is no identifier. A random number
 * differs on each call, so it has to be stored to stay the same. isDue compares the stored day of
 * the last count with today's.
 */
#include "site/InstallPing.hpp"

#include "base/FileContents.hpp"
#include "base/RandomBytes.hpp"
#include "base/UTCTime.hpp"
#include "base/UnicodeText.hpp"
#include "site/FamilySite.hpp"

#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <span>

namespace ostrel::InstallPing {

namespace {

std::string normalizedMachineID(std::string_view text) {
    return UnicodeText::toLower(UnicodeText::trimmed(text, UnicodeText::isWhiteSpaceOrNewline));
}

// The text of a version 4, variant 1 UUID made of the first 16 bytes.
std::string uuidText(std::span<unsigned char, 16> bytes) {
    // The top four bits of byte 6 become the version and the top two of byte 8 the variant: 0xAB
    // turns into 0x4B and 0xFF into 0xBF. The caller's bytes are changed in place.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += hex;
    }
    return text;
}

} // namespace

std::string endpoint() {
    return FamilySite::root() + "api/v1/installs";
}

std::string body(std::string_view install, std::string_view version, const OperatingSystemVersion& os) {
    try {
        const nlohmann::json object{
            {"install", install},
            {"os", systemVersion(os)},
            {"platform", FamilySite::platform},
            {"product", FamilySite::product},
            {"version", version},
        };
        return object.dump();
    } catch (const nlohmann::json::exception&) {
        return {}; // text that is not UTF-8
    }
}

std::string systemVersion(const OperatingSystemVersion& os) {
    std::string text = std::to_string(os.major) + "." + std::to_string(os.minor);
    if (os.patch >= 1) {
        text += "." + std::to_string(os.patch);
    }
    return text;
}

std::string day(std::chrono::system_clock::time_point time) {
    return UTCTime::day(time);
}

bool isDue(const std::optional<std::string>& lastSentDay, std::chrono::system_clock::time_point now) {
    return !lastSentDay || *lastSentDay != day(now);
}

std::string installationID(std::string_view product, std::string_view machineID) {
    // The number rests on this exact text: another label, order or separator would make known
    // installations count as new ones. The identifier is normalized here again, so raw and
    // normalized input give the same number.
    const std::string input = std::string(FamilySite::siteName()) + " installation\n" + std::string(product) +
                              "\n" + normalizedMachineID(machineID);
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
    return uuidText(std::span(digest).first<16>());
}

std::string randomInstallationID() {
    std::array<unsigned char, 16> bytes{};
    const std::string random = randomBytes(bytes.size());
    // The copy writes as many bytes as the string holds, which must be no more than the array's
    // 16.
    std::copy(random.begin(), random.end(), bytes.begin());
    return uuidText(bytes);
}

bool isValid(std::string_view installationNumber) {
    if (installationNumber.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < installationNumber.size(); ++i) {
        const char c = installationNumber[i];
        // Dashes follow the 8th, 12th, 16th and 20th digit, which puts them at these positions.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool lowerHex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (dash ? c != '-' : !lowerHex) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> machineID(const std::filesystem::path& file) {
    std::string normalized;
    try {
        normalized = normalizedMachineID(FileContents::read(file, 4096)); // the identifier is 33 bytes
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    // A blank file would otherwise give the same number to all machines that have one.
    if (normalized.empty()) {
        return std::nullopt;
    }
    return normalized;
}

} // namespace ostrel::InstallPing
