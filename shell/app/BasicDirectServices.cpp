/*
 * Opens the site's help and What's New pages through the desktop and reads the stored review flag.
 * The other calls either write an info line or do nothing, so a caller finds no direct state and
 * no available update.
 */
#include "BasicDirectServices.hpp"

#include "ShellLog.hpp"
#include "settings/SettingsKey.hpp"
#include "site/FamilySite.hpp"

namespace ostrel {

// The desktop and the settings are held by reference and must outlive this object.
BasicDirectServices::BasicDirectServices(Desktop& desktop, const SettingsWriter& settings,
                                         std::optional<std::string> language)
    : desktop_(desktop), settings_(settings), language_(std::move(language)) {}

// The callback is not stored, so it never runs.
void BasicDirectServices::setOnChange(std::function<void()>) {
    // Nothing here changes while the app runs.
}

std::optional<DirectState> BasicDirectServices::state() {
    ShellLog::info("the update and installation count settings are not available in this build");
    return std::nullopt;
}

// Both values are dropped; state() still returns nothing afterwards.
void BasicDirectServices::set(std::optional<bool>, std::optional<bool>) {
    ShellLog::info("the update and installation count settings are not available in this build");
}

void BasicDirectServices::setLanguage(const std::string&) {
    ShellLog::info("choosing the shell's language is not available in this build");
}

void BasicDirectServices::checkForUpdates(CheckOrigin) {
    ShellLog::info("update checks are not available in this build");
}

bool BasicDirectServices::updateAvailable() {
    return false;
}

void BasicDirectServices::showUpdateAvailable() {
    // No update is ever known here.
}

void BasicDirectServices::installUpdate() {
    // No update is ever known here.
}

// A flag that was never stored counts as not sent.
bool BasicDirectServices::reviewSent() {
    return settings_.boolean(SettingsKey::reviewSent).value_or(false);
}

void BasicDirectServices::writeReview() {
    ShellLog::info("reviews are not available in this build");
}

void BasicDirectServices::suggestFeature() {
    ShellLog::info("links with the installation number are not available in this build");
}

void BasicDirectServices::reviewOnWeb() {
    ShellLog::info("links with the installation number are not available in this build");
}

// Uses the language given at construction, which setLanguage leaves unchanged.
void BasicDirectServices::help() {
    desktop_.open(URL::mustParse(FamilySite::help(language_)));
}

void BasicDirectServices::whatsNew() {
    desktop_.open(URL::mustParse(FamilySite::whatsNew(language_)));
}

} // namespace ostrel
