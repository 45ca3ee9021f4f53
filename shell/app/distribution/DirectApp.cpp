/*
 * Passes commands from the menu, the settings page and the delegate on to the distribution
 * services, and merges the services' change callbacks into one notification. start() hooks updates
 * and reviews to changed(), which refreshes the bound menu and then tells the listener. The
 * switches and the language are kept in the settings, not here; this object itself holds only the
 * listener, the menu pointer and the review window.
 */
#include "app/distribution/DirectApp.hpp"

#include "app/runtime/ShellLog.hpp"
#include "base/Localized.hpp"
#include "base/URL.hpp"
#include "launch/ShellLanguage.hpp"
#include "settings/SettingsKey.hpp"
#include "site/FamilySite.hpp"

namespace ostrel {

DirectApp::DirectApp(Services services, std::optional<std::string> language)
    : services_(std::move(services)), language_(std::move(language)) {}

// The callbacks that start() installs capture a bare this, so they are emptied before the members
// go; a later update or review change would otherwise call into a destroyed object.
DirectApp::~DirectApp() {
    services_.updates.setOnChange({});
    services_.review.setOnSentChange({});
}

void DirectApp::setOnChange(std::function<void()> onChange) {
    onChange_ = std::move(onChange);
}

// The menu comes first, so the listener runs when the items already show the new state. Either may
// be absent: showMenuState() checks for the menu, and the listener is tested here.
void DirectApp::changed() const {
    showMenuState();
    if (onChange_) {
        onChange_();
    }
}

void DirectApp::bindMenu(MenuActions& menu) {
    // Only a pointer is kept, and each later change writes through it, so the menu must stay alive
    // as long as this object reports changes.
    menu_ = &menu;
    menu.bind(MenuCommand::showUpdateAvailable, [this] { showUpdateAvailable(); });
    menu.bind(MenuCommand::checkForUpdates, [this] { checkForUpdates(CheckOrigin::menu); });
    menu.bind(MenuCommand::writeReview, [this] { writeReview(); });
    menu.bind(MenuCommand::suggestFeature, [this] { suggestFeature(); });
    menu.bind(MenuCommand::openHelp, [this] { help(); });
    menu.bind(MenuCommand::openWhatsNew, [this] { whatsNew(); });
    menu.bind(MenuCommand::reviewOnWeb, [this] { reviewOnWeb(); });
    menu.bind(MenuCommand::buyCoffee, [this] { open(FamilySite::coffee()); });
    menu.bind(MenuCommand::contactSupport, [this] { open(FamilySite::supportMail()); });
    // Sets the items at once; otherwise they would keep their initial state until the first
    // change.
    showMenuState();
}

void DirectApp::showMenuState() const {
    if (!menu_) {
        return;
    }
    // Read once, so that the item's enabled state and its title agree: a sent review gives a
    // disabled "Review Sent", an unsent one an enabled "Write a Review…".
    const bool sent = services_.review.reviewSent();
    menu_->setEnabled(MenuCommand::showUpdateAvailable, services_.updates.available().has_value());
    menu_->setEnabled(MenuCommand::writeReview, !sent);
    menu_->setTitle(MenuCommand::writeReview,
                    sent ? localizable("Review Sent") : localizable("Write a Review…"));
}

void DirectApp::start() {
    if (services_.removeUpdateLeftovers) {
        services_.removeUpdateLeftovers();
    }
    // Both callbacks are in place before the schedules start, so a change from the very first
    // update check already reaches the menu and the listener.
    services_.updates.setOnChange([this] { changed(); });
    services_.review.setOnSentChange([this] { changed(); });
    services_.installCount.start();
    services_.updates.start();
}

std::optional<DirectState> DirectApp::state() {
    const Updates& updates = services_.updates;
    // The values are matched to DirectState's fields by position, so their order must follow the
    // struct. Reading the state can also write a setting: install() stores a new number when the
    // machine has no identifier and no valid number is stored.
    return DirectState{
        services_.installCount.isOn(),
        services_.installCount.install(),
        updates.checksAutomatically(),
        updates.status(),
        updates.available().has_value(),
        services_.review.reviewSent(),
        updates.isChecking(),
    };
}

void DirectApp::set(std::optional<bool> countInstallation, std::optional<bool> checkUpdates) {
    if (countInstallation) {
        // Stored before start(), because each tick reads the switch again. Switching on when
        // counting is already on restarts the schedule, so the next tick comes after the first
        // delay, not the hourly interval.
        services_.settings.set(SettingsKey::countInstallation, *countInstallation);
        if (*countInstallation) {
            services_.installCount.start();
        } else {
            services_.installCount.cancel();
        }
    }
    if (checkUpdates) {
        // The schedule reads the switch at its next tick; it is not restarted.
        services_.settings.set(SettingsKey::checkForUpdates, *checkUpdates);
    }
    // Runs even when both arguments are absent or equal to the stored values; listeners must cope
    // with a call that brings nothing new.
    changed();
}

void DirectApp::setLanguage(const std::string& code) {
    // An unknown code leaves the setting alone. The empty code is a known one and stands for the
    // system's language.
    const auto known = ShellLanguage::known(code);
    if (!known) {
        return;
    }
    const auto current = services_.settings.texts(SettingsKey::appleLanguages);
    const auto desired = ShellLanguage::appleLanguages(*known);
    // Both sides may be absent, which also counts as equal: choosing the system's language when no
    // override is stored writes and logs nothing.
    if (desired == current) {
        return;
    }
    if (desired) {
        services_.settings.set(SettingsKey::appleLanguages, *desired);
    } else {
        services_.settings.remove(SettingsKey::appleLanguages);
    }
    ShellLog::info("the shell's language from the next start: " + (known->empty() ? "the system's" : *known));
}

void DirectApp::checkForUpdates(CheckOrigin origin) {
    services_.updates.check(origin == CheckOrigin::menu ? Updates::Origin::menu : Updates::Origin::settings);
}

bool DirectApp::updateAvailable() {
    return services_.updates.available().has_value();
}

void DirectApp::showUpdateAvailable() {
    services_.updates.showAvailable();
}

void DirectApp::installUpdate() {
    if (const auto& update = services_.updates.available()) {
        services_.selfUpdate.install(*update);
    }
}

bool DirectApp::reviewSent() {
    return services_.review.reviewSent();
}

void DirectApp::writeReview() {
    // Made at most once and then kept, so a review begun earlier is shown again by the same
    // window.
    if (!reviewWindow_) {
        reviewWindow_ = services_.makeReviewWindow();
    }
    reviewWindow_->show();
}

// The callers pass only links built by FamilySite, not text the user typed, which is why mustParse
// is enough here.
void DirectApp::open(const std::string& link) {
    services_.desktop.open(URL::mustParse(link));
}

void DirectApp::suggestFeature() {
    // The same number that the count and the review send, made on the spot if this is its first
    // use.
    open(FamilySite::idea(services_.installCount.install(), language_));
}

void DirectApp::reviewOnWeb() {
    open(FamilySite::reviewPage(services_.installCount.install(), language_));
}

void DirectApp::help() {
    open(FamilySite::help(language_));
}

void DirectApp::whatsNew() {
    open(FamilySite::whatsNew(language_));
}

} // namespace ostrel
