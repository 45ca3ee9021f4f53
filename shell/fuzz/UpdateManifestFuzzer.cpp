// Decodes random bytes as an update manifest: must never crash, hang or overflow, whatever the site sends.
#include "UpdateManifest.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto manifest = ostrel::UpdateManifest::decode(text)) {
        (void)manifest->isNewer(1, {14, 0, 0});
        (void)manifest->downloadURL();
        // A decoded manifest re-decodes from its own minimum_os text without trouble.
        (void)ostrel::OperatingSystemVersion::parse(manifest->minimumOS.value_or(""));
    }
    (void)ostrel::OperatingSystemVersion::parse(text);
    return 0;
}
