#include "AppDelegate.hpp"
#include "BasicDirectServices.hpp"
#include "DesktopNotifications.hpp"
#include "GLibTimer.hpp"
#include "GioDesktop.hpp"
#include "GtkShell.hpp"
#include "LauncherEntryBadge.hpp"
#include "LibsecretStore.hpp"
#include "Localized.hpp"
#include "MainThreadQueue.hpp"
#include "Notifier.hpp"
#include "PlatformWorkarounds.hpp"
#include "SettingsWriter.hpp"
#include "ShellLog.hpp"
#include "base/BundleIdentifier.hpp"

#include <libintl.h>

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
        return nullptr;
    }
    return std::make_shared<SettingsStore>(*file,
                                           [](const std::string& message) { ShellLog::error(message); });
}

} // namespace

int main(int argc, char** argv) {
    // Before anything else changes it: the core inherits this environment, not the workarounds below.
    const Environment environment = currentEnvironment();
    PlatformWorkarounds::apply(environment);

    const auto prefix = installationPrefix();
    const std::optional<fs::path> resources =
        prefix ? std::optional<fs::path>(*prefix / "lib" / "ostrel-code") : std::nullopt;
    if (prefix) {
        bindtextdomain(textDomain, (*prefix / "share" / "locale").c_str());
        bind_textdomain_codeset(textDomain, "UTF-8");
    }
    // The desktop matches the window to the app's desktop entry by this name on X11.
    g_set_prgname(std::string(bundleIdentifier).c_str());
    g_set_application_name("Code");

    GtkShell shell;
    SettingsWriter settings(openSettings(environment));
    GioDesktop desktop;
    LauncherEntryBadge badge(shell.application());
    BasicDirectServices direct(desktop, settings, appLocalization());
    GLibTimer timer;
    const auto mainThread = std::make_shared<MainThreadQueue>();
    const auto coreCalls = std::make_shared<ThreadPerCall>();
    AppDelegate::Services services{shell, mainThread, coreCalls, badge, desktop, settings, direct};
    // Made at launch, once the app is registered on the session bus that carries the notifications.
    services.makeNotifier = [&shell, &timer, mainThread,
                             coreCalls](std::function<void(const std::string&)> openConversation) {
        return Notifier::create(
            {std::make_shared<DesktopNotifications>(shell.application(), std::move(openConversation)),
             mainThread, coreCalls, timer});
    };
    services.secretStore = std::make_shared<LibsecretStore>();
    services.keyringCalls = std::make_shared<SerialCalls>(std::string(bundleIdentifier) + ".keyring");
    services.makeSelfTestDriver = [&shell] { return shell.makeSelfTestDriver(); };
    auto delegate = AppDelegate::make(environment, resources, std::move(services));
    return shell.run(*delegate, resources.value_or(fs::path()) / "web-extension", argc, argv);
}
