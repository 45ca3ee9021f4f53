#pragma once

#include "base/URL.hpp"

namespace ostrel {

// The desktop's own programs: the browser, the mail program, the file manager.
class Desktop {
public:
    virtual ~Desktop() = default;
    // Hands the address to the desktop's default handler for its scheme. Never loads it in the app.
    virtual void open(const URL& url) = 0;
};

} // namespace ostrel
