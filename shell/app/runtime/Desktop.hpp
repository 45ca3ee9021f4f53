#pragma once

#include "base/URL.hpp"

#include <string>

namespace ostrel {

// The desktop's own programs (the browser, the mail program, the file manager) and its clipboard.
class Desktop {
public:
    virtual ~Desktop() = default;
    // Hands the address to the desktop's default handler for its scheme. Never loads it in the app.
    virtual void open(const URL& url) = 0;
    // Shows a folder, given as a file URL, in the file manager. Anything but a folder on this machine
    // is refused with a log line.
    virtual void openFolder(const URL& url) = 0;
    // Replaces the clipboard's content with the text.
    virtual void copyText(const std::string& text) = 0;
};

} // namespace ostrel
