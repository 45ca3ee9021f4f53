/*
 * Wires the shared update logic to this desktop: one object checks for updates, the other installs
 * them in place. A check fetches the manifest, and accepting its offer hands that manifest to the
 * installer, which makes its updater and its window through the two factories given here. Both
 * share the alerts, the link opener and the main window lookup in services_.
 */
#include "gtk/distribution/GtkUpdates.hpp"

#include "app/runtime/AppInfo.hpp"
#include "app/runtime/ShellLog.hpp"
#include "gtk/distribution/SelfUpdateWindow.hpp"
#include "site/FamilySite.hpp"
#include "update/ManifestFetch.hpp"
#include "update/Updater.hpp"

namespace ostrel {

namespace {

// Resolves Linux's link to the program's own binary, and is empty when that is no installation
// that can be recognised.
std::optional<Installation> runningInstallation() {
    return Installation::ofExecutable("/proc/self/exe");
}

} // namespace

// alerts_ reads services_, not the parameter, which has been moved from by then.
GtkUpdates::GtkUpdates(SettingsWriter& settings, Services services)
    : services_(std::move(services)), alerts_(services_.mainWindow) {
    const auto system = OperatingSystemVersion::running();
    // Made before updates_, whose install callback takes a weak pointer to it.
    selfUpdate_ = SelfUpdate::make({
        [this, system](std::weak_ptr<UpdaterDriver> driver) -> std::shared_ptr<InPlaceUpdater> {
            return Updater::make(
                {UpdateManifest::url(), AppInfo::build(), system, std::string(AppInfo::updatePublicKey()),
                 runningInstallation()},
                std::move(driver),
                [mainThread = services_.mainThread](std::function<void()> task) {
                    // The updater's tasks hop to the main thread, where GTK may be used; the
                    // captured shared pointer keeps that queue alive without this object.
                    mainThread->post(std::move(task));
                },
                services_.quitApp);
        },
        [this](SelfUpdate::Actions actions) -> std::unique_ptr<SelfUpdate::Window> {
            return std::make_unique<SelfUpdateWindow>(std::move(actions), services_.mainWindow());
        },
        alerts_,
        services_.openURL,
        std::string(FamilySite::siteName()),
        Installation::kindOf(runningInstallation()),
    });
    updates_ = Updates::make({AppInfo::version(), AppInfo::build(), system, AppInfo::talksToOstrel(),
                              std::string(FamilySite::siteName()), std::string(FamilySite::supportAddress())},
                             {[this] { return ManifestFetch::fetch(UpdateManifest::url(), &closing_); },
                              fetcher_, services_.mainThread, timer_, alerts_, settings, services_.openURL,
                              [weak = std::weak_ptr<SelfUpdate>(selfUpdate_)](const UpdateManifest& update) {
                                  // The weak pointer keeps the checker from prolonging the
                                  // installer's life; an offer accepted after it has gone does
                                  // nothing.
                                  if (const auto self = weak.lock()) {
                                      self->install(update);
                                  }
                              },
                              [] { return std::chrono::system_clock::now(); }});
}

GtkUpdates::~GtkUpdates() {
    // Set before any member is destroyed, so a fetch still running on the worker can see it and
    // give up.
    closing_ = true;
}

void GtkUpdates::removeLeftovers() {
    const auto installation = runningInstallation();
    if (!installation) {
        return;
    }
    if (const std::size_t removed = installation->removeLeftovers()) {
        ShellLog::info("removed " + std::to_string(removed) + " folders an earlier update left behind");
    }
}

} // namespace ostrel
