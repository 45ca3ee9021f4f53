#pragma once

#include "app/distribution/DirectServices.hpp"
#include "app/distribution/InstallCount.hpp"
#include "app/distribution/Review.hpp"
#include "app/distribution/ReviewWindow.hpp"
#include "app/distribution/SelfUpdate.hpp"
#include "app/distribution/Updates.hpp"
#include "app/runtime/Desktop.hpp"
#include "app/runtime/SettingsWriter.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ostrel {

// The direct-distribution services of the running app behind the one seam the delegate, the pages and
// the menu use: the state the settings page shows and its switches, the shell's language from the next
// start, update checks and the in-place update, the review window, and the links into the maker's site.
// Main thread only.
class DirectApp final : public DirectServices {
public:
    struct Services {
        Updates& updates;
        SelfUpdate& selfUpdate;
        InstallCount& installCount;
        Review& review;
        // Makes the review window over review; called on the first writeReview().
        std::function<std::unique_ptr<ReviewWindow>()> makeReviewWindow;
        // Removes what an earlier update left beside the installation; called by start(), which only the
        // primary instance reaches.
        std::function<void()> removeUpdateLeftovers;
        SettingsWriter& settings;
        Desktop& desktop;
    };

    // language is this run's interface language, as the site's links and the review carry it.
    DirectApp(Services services, std::optional<std::string> language);
    // The services may outlive this object: they call back into it no more.
    ~DirectApp() override;
    DirectApp(const DirectApp&) = delete;
    DirectApp& operator=(const DirectApp&) = delete;

    void setOnChange(std::function<void()> onChange) override;
    void start() override;

    std::optional<DirectState> state() override;
    void set(std::optional<bool> countInstallation, std::optional<bool> checkUpdates) override;
    void setLanguage(const std::string& code) override;

    void checkForUpdates(CheckOrigin origin) override;
    void installUpdate() override;
    void writeReview() override;
    void bindMenu(MenuActions& menu) override;

    // Whether an update is known (the menu shows "Update Available…" only then).
    bool updateAvailable();
    // Shows the known update's alert again; nothing without one.
    void showUpdateAvailable();
    bool reviewSent();

    // Links into the maker's site, opened in the desktop's browser.
    void suggestFeature();
    void reviewOnWeb();
    void help();
    void whatsNew();

private:
    void changed() const;
    void showMenuState() const;
    void open(const std::string& link);

    Services services_;
    const std::optional<std::string> language_;
    std::function<void()> onChange_;
    MenuActions* menu_ = nullptr;
    std::unique_ptr<ReviewWindow> reviewWindow_;
};

} // namespace ostrel
