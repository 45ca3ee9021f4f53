#pragma once

#include "app/attention/Badge.hpp"

#include <gio/gio.h>

#include <optional>

namespace ostrel {

// The count that docks and launchers show on the app's icon: the launcher-entry signal
// (com.canonical.Unity.LauncherEntry "Update") for application://app.ostrel.Code.desktop on the
// session bus, which docks of several desktops listen to.
class LauncherEntryBadge final : public Badge {
public:
    // The application's own bus connection is used once it is registered.
    explicit LauncherEntryBadge(GApplication* application) : application_(application) {}

    void show(int count) override { update(count); }
    void clear() override { update(std::nullopt); }

private:
    void update(std::optional<int> count);

    GApplication* application_;
    // What the docks were last told; the same again is not sent.
    std::optional<std::optional<int>> sent_;
};

} // namespace ostrel
