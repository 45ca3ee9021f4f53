#pragma once

#include "app/runtime/Desktop.hpp"

namespace ostrel {

// The desktop's default handlers through GIO (through the portal inside a sandbox), and the display's
// clipboard.
class GioDesktop final : public Desktop {
public:
    void open(const URL& url) override;
    void openFolder(const URL& url) override;
    void copyText(const std::string& text) override;
};

} // namespace ostrel
