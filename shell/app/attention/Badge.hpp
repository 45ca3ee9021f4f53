#pragma once

namespace ostrel {

// The attention count that the desktop's dock or launcher shows on the app's icon.
class Badge {
public:
    virtual ~Badge() = default;
    // Shows count, which is 1 or more.
    virtual void show(int count) = 0;
    virtual void clear() = 0;
};

} // namespace ostrel
