#pragma once

#include "Desktop.hpp"

namespace ostrel {

// The desktop's default handlers through GIO (through the portal inside a sandbox).
class GioDesktop final : public Desktop {
public:
    void open(const URL& url) override;
};

} // namespace ostrel
