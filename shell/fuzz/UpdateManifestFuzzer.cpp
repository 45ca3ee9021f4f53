// Decodes random bytes as an update manifest: whatever the site sends must never crash, hang or overflow.
#include "site/UpdateManifest.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

void decode(std::string_view text) {
    if (const auto manifest = ostrel::UpdateManifest::decode(text)) {
        (void)manifest->isNewer(1, ostrel::OperatingSystemVersion{14, 0, 0});
        (void)manifest->downloadURL();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    decode(text);
    (void)ostrel::OperatingSystemVersion::parse(text);

    // Random bytes seldom make a whole manifest: also put them, as a JSON value and as the text of a JSON
    // string, into an otherwise valid one, in the member that the first byte picks.
    if (size == 0) {
        return 0;
    }
    constexpr std::array<const char*, 7> keys{"version", "build",      "download", "file",
                                              "notes",   "minimum_os", "critical"};
    const std::string key = keys[data[0] % keys.size()];
    const std::string_view value = text.substr(1);
    const std::string base =
        R"({"version": "1.4", "build": 140, "download": "https://ostrel.example/code", ")";
    decode(base + key + "\": " + std::string(value) + "}");
    decode(base + key + "\": \"" + std::string(value) + "\"}");
    return 0;
}
