#include "app/AppDelegate.hpp"
#include "app/attention/Notifier.hpp"
#include "app/distribution/DirectApp.hpp"
#include "app/distribution/InstallCount.hpp"
#include "app/distribution/Review.hpp"
#include "app/distribution/SiteClient.hpp"
#include "app/runtime/AppInfo.hpp"
#include "app/runtime/InterfaceLanguage.hpp"
#include "app/runtime/SettingsWriter.hpp"
#include "app/runtime/ShellLog.hpp"
#include "base/BundleIdentifier.hpp"
#include "base/Localized.hpp"
#include "gtk/GtkShell.hpp"
#include "gtk/distribution/GtkReviewWindow.hpp"
#include "gtk/distribution/GtkUpdates.hpp"
#include "gtk/platform/ActivationToken.hpp"
#include "gtk/platform/DesktopNotifications.hpp"
#include "gtk/platform/GLibTimer.hpp"
#include "gtk/platform/GioDesktop.hpp"
#include "gtk/platform/LauncherEntryBadge.hpp"
#include "gtk/platform/LibsecretStore.hpp"
#include "gtk/platform/MainThreadQueue.hpp"
#include "gtk/web/PlatformWorkarounds.hpp"
#include "settings/SettingsKey.hpp"
#include "site/InstallPing.hpp"
#include "update/Relaunch.hpp"

#include <gtk/gtk.h>
#include <libintl.h>

#include <chrono>
#include <clocale>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

using namespace ostrel;
namespace fs = std::filesystem;

namespace {

// <prefix>/bin/ostrel-code, found through the running executable, whether staged or installed.
std::optional<fs::path> installationPrefix() {
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    return executable.parent_path().parent_path();
}

std::shared_ptr<SettingsStore> openSettings(const Environment& environment) {
    const auto file = SettingsStore::standardFile(environment);
    if (!file) {
        ShellLog::error("no home folder: settings are not kept");
        return std::make_shared<SettingsStore>(fs::path(), nullptr);
    }
    return std::make_shared<SettingsStore>(*file,
                                           [](const std::string& message) { ShellLog::error(message); });
}

// The language chosen in the app takes effect at this start: gettext looks in LANGUAGE first. Only this
// process and its web views see the change; the core got the environment as it was.
void applyChosenLanguage(const std::optional<std::vector<std::string>>& appleLanguages) {
    if (const auto chosen = InterfaceLanguage::chosen(appleLanguages)) {
        g_setenv("LANGUAGE", InterfaceLanguage::gettextName(*chosen).c_str(), TRUE);
        // gettext ignores LANGUAGE under the C locale (no locale configured, or one that is not installed);
        // C.UTF-8 lets the choice through and changes nothing else.
        const std::string messages = std::setlocale(LC_MESSAGES, nullptr);
        if (messages == "C" || messages == "POSIX") {
            std::setlocale(LC_MESSAGES, "C.UTF-8");
        }
    }
}

// The app from start to quit. Everything it made is gone when this returns, the single-instance name on
// the session bus included.
int runApp(const Environment& environment, const std::optional<fs::path>& prefix, int argc, char** argv) {
    const std::optional<fs::path> resources =
        prefix ? std::optional<fs::path>(*prefix / "lib" / "ostrel-code") : std::nullopt;
    const auto store = openSettings(environment);
    const auto appleLanguages = store->texts(SettingsKey::appleLanguages);
    // Before any text is looked up.
    applyChosenLanguage(appleLanguages);
    const std::string language = InterfaceLanguage::preferred(appleLanguages, environment);

    GtkShell shell(ActivationToken::fromEnvironment(environment));
    SettingsWriter settings(store);
    GioDesktop desktop;
    LauncherEntryBadge badge(shell.application());
    const auto mainThread = std::make_shared<MainThreadQueue>();
    const auto blockingCalls = std::make_shared<ThreadPerCall>();

    GtkUpdates updates(settings, {mainThread, [&shell] { return shell.mainWindow(); },
                                  [&desktop](const std::string& url) {
                                      if (const auto parsed = URL::parse(url)) {
                                          desktop.open(*parsed);
                                      }
                                  },
                                  [&shell] {
                                      shell.terminate();
                                      return true;
                                  }});
    GLibTimer timer;
    SiteClient site(blockingCalls, mainThread);
    const auto system = OperatingSystemVersion::running().value_or(OperatingSystemVersion{});
    const auto installCount =
        InstallCount::make({AppInfo::version(), system, AppInfo::talksToOstrel(), InstallPing::machineID()},
                           {site, timer, settings, [] { return std::chrono::system_clock::now(); }},
                           InstallCount::schedule(environment));
    const auto review = Review::make({AppInfo::version(), system, language},
                                     {site, settings, [installCount] { return installCount->install(); }});
    DirectApp direct({updates.updates(), updates.selfUpdate(), *installCount, *review,
                      [&shell, review]() -> std::unique_ptr<ReviewWindow> {
                          return std::make_unique<GtkReviewWindow>(shell.gtkApplication(), review,
                                                                   [&shell] { return shell.mainWindow(); });
                      },
                      &GtkUpdates::removeLeftovers, settings, desktop},
                     language);

    AppDelegate::Services services{shell, mainThread, blockingCalls, badge, desktop, settings, direct};
    // Made at launch, once the app is registered on the session bus that carries the notifications.
    services.makeNotifier = [&shell, &timer, mainThread,
                             blockingCalls](std::function<void(const std::string&)> openConversation) {
        return Notifier::make({std::make_shared<DesktopNotifications>(
                                   shell.application(), std::move(openConversation), &ActivationToken::use),
                               mainThread, blockingCalls, timer});
    };
    services.secretStore = std::make_shared<LibsecretStore>();
    services.keyringCalls = std::make_shared<SerialCalls>(std::string(bundleIdentifier) + ".keyring");
    services.makeSelfTestDriver = [&shell] { return shell.makeSelfTestDriver(); };
    auto delegate = AppDelegate::make(environment, resources, std::move(services));
    return shell.run(*delegate,
                     {resources.value_or(fs::path()) / "web-extension",
                      prefix.value_or(fs::path()) / "share" / "icons", language},
                     argc, argv);
}

} // namespace

int main(int argc, char** argv) {
    // Before anything else changes it: the core inherits this environment, not the workarounds below.
    const Environment environment = currentEnvironment();
    PlatformWorkarounds::apply(environment);
    // The locale is set here rather than by GTK, so that the language chosen in the app can adjust it.
    std::setlocale(LC_ALL, "");
    gtk_disable_setlocale();

    const auto prefix = installationPrefix();
    if (prefix) {
        bindtextdomain(textDomain, (*prefix / "share" / "locale").c_str());
        bind_textdomain_codeset(textDomain, "UTF-8");
    }
    // The desktop matches the window to the app's desktop entry by this name on X11.
    g_set_prgname(std::string(bundleIdentifier).c_str());
    g_set_application_name("Code");

    const int status = runApp(environment, prefix, argc, argv);
    // Armed only by the updater, once the new build is in place: it starts in this process's place now
    // that the core has stopped and the app's name on the session bus is free.
    if (const int error = Relaunch::execIfArmed()) {
        ShellLog::error(std::string("could not start the updated app: ") + std::strerror(error));
    }
    return status;
}
