#pragma once

#include "app/runtime/MenuActions.hpp"
#include "page/DirectState.hpp"

#include <functional>
#include <optional>
#include <string>

namespace ostrel {

// The services of the directly distributed app as the delegate, the settings page and the menu use
// them: update checks and installs, the installation count, reviews, the shell's language and the
// links into the maker's site. One seam, so that the delegate's tests run it with a fake. Main thread only.
class DirectServices {
public:
    // Where an update check was asked for; it decides which outcomes the user is told about.
    enum class CheckOrigin { menu, settings };

    virtual ~DirectServices() = default;

    // Called whenever the state, the known update or the review flag changes; set once at launch,
    // before start().
    virtual void setOnChange(std::function<void()> onChange) = 0;
    // Starts the installation count's and the update checks' schedules; once, at launch.
    virtual void start() = 0;

    // The state the settings page shows; nothing while the app has no such services.
    virtual std::optional<DirectState> state() = 0;
    // The settings page's switches; an absent one stays as it is.
    virtual void set(std::optional<bool> countInstallation, std::optional<bool> checkUpdates) = 0;
    // The shell's own language from the next start: a canonical code, "" for the system's.
    virtual void setLanguage(const std::string& code) = 0;

    virtual void checkForUpdates(CheckOrigin origin) = 0;
    // Installs the known update in place; nothing without one.
    virtual void installUpdate() = 0;
    virtual void writeReview() = 0;

    // Binds the menu's items about updates, reviews and the maker's site, and from now on keeps the
    // state of those that follow the services' state (the known update, the review sent).
    virtual void bindMenu(MenuActions& menu) = 0;
};

} // namespace ostrel
