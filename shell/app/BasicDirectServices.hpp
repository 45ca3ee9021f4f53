#pragma once

#include "Desktop.hpp"
#include "DirectServices.hpp"
#include "SettingsWriter.hpp"

#include <functional>
#include <optional>
#include <string>

namespace ostrel {

// The direct-distribution services as far as this build has them: the site's help and What's New
// pages in the user's language, and the stored review flag. Update checks, the installation count
// (with the installation number that some links carry), reviews and the shell's language come with
// their own services, which replace the parts below that say so in one info line and change nothing.
class BasicDirectServices final : public DirectServices {
public:
    // language is the app's localization, as the site links want it (none for English).
    BasicDirectServices(Desktop& desktop, const SettingsWriter& settings,
                        std::optional<std::string> language);

    void setOnChange(std::function<void()> onChange) override;
    std::optional<DirectState> state() override;
    void set(std::optional<bool> countInstallation, std::optional<bool> checkUpdates) override;
    void setLanguage(const std::string& code) override;
    void checkForUpdates(CheckOrigin origin) override;
    bool updateAvailable() override;
    void showUpdateAvailable() override;
    void installUpdate() override;
    bool reviewSent() override;
    void writeReview() override;
    void suggestFeature() override;
    void reviewOnWeb() override;
    void help() override;
    void whatsNew() override;

private:
    Desktop& desktop_;
    const SettingsWriter& settings_;
    std::optional<std::string> language_;
};

} // namespace ostrel
