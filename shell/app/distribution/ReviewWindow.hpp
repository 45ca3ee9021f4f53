#pragma once

namespace ostrel {

// The review window over the one shared review: made on first use, then brought to the front, keeping
// what was typed while it was closed.
class ReviewWindow {
public:
    virtual ~ReviewWindow() = default;
    virtual void show() = 0;
};

} // namespace ostrel
