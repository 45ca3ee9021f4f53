/*
 * Runs the app on a GtkApplication and turns its signals into calls on the delegate. The first
 * activation sets up icons, focus watch and renderer and then launches; later ones only reopen.
 * Window views belong to whoever asked for them, while the shell keeps a bare pointer to the main
 * window for its other methods. makeMainWindowView() therefore has to come before
 * makeSelfTestDriver(), which uses that pointer unchecked.
 */
#include "gtk/GtkShell.hpp"

#include "app/runtime/ShellLog.hpp"
#include "base/BundleIdentifier.hpp"
#include "gtk/MenuBar.hpp"
#include "gtk/platform/GLibPtr.hpp"
#include "gtk/platform/ShellApplication.hpp"
#include "gtk/web/DisplayRenderer.hpp"
#include "gtk/web/PageDialogs.hpp"
#include "gtk/web/WebEngine.hpp"
#include "gtk/windows/GtkSelfTestDriver.hpp"
#include "gtk/windows/MainWindow.hpp"
#include "gtk/windows/SettingsWindow.hpp"

#include <adwaita.h>
#include <glib-unix.h>
#include <signal.h>

#include <string>

namespace ostrel {

namespace {

const std::string applicationID(bundleIdentifier);

// The process that owns the app's name on the session bus, as the bus itself reports it.
std::optional<pid_t> ownerOfApplicationName() {
    // Without a bus or an answer there is no pid to tell; why makes no difference.
    const GObjectPtr<GDBusConnection> bus{g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)};
    if (!bus) {
        return std::nullopt;
    }
    // Blocks for up to 5000 milliseconds. The call takes over the floating parameter variant, so
    // nothing has to free it here.
    const GVariantPtr reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", applicationID.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    if (!reply) {
        return std::nullopt;
    }
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return static_cast<pid_t>(pid);
}

} // namespace

GtkShell::GtkShell(const std::optional<std::string>& activationToken)
    : application_(ShellApplication::make(applicationID, activationToken)) {}

GtkShell::~GtkShell() {
    if (about_) {
        // Closing this window only hides it, and GTK holds its own reference to a toplevel, so it
        // has to be destroyed explicitly.
        gtk_window_destroy(about_);
    }
    for (const guint source : signalSources_) {
        // The sources point back at this shell, so they must not outlive it. Removing one also
        // frees its Watch.
        g_source_remove(source);
    }
}

int GtkShell::run(AppDelegate& delegate, const Setup& setup, int argc, char** argv) {
    delegate_ = &delegate;
    icons_ = setup.icons;
    // When the delegate declines, the run ends with status 0 before any signal is connected or web
    // setting is made.
    if (!delegate.willFinishLaunching()) {
        return 0;
    }
    // Set before the application runs, because the first activation already launches the delegate.
    useWebExtensionDirectory(setup.webExtensions);
    WebEngine::usePageLanguage(setup.pageLanguage);
    g_signal_connect(application_.get(), "activate",
                     G_CALLBACK(+[](GApplication*, GtkShell* self) { self->activated(); }), this);
    g_signal_connect(application_.get(), "shutdown",
                     G_CALLBACK(+[](GApplication*, GtkShell* self) { self->shuttingDown(); }), this);
    return g_application_run(application(), argc, argv);
}

GtkWindow* GtkShell::mainWindow() const {
    return mainWindow_ ? mainWindow_->window() : nullptr;
}

void GtkShell::activated() {
    // Another start of the app activates this instance again. The flag keeps the setup below from
    // running twice.
    if (launched_) {
        delegate_->reopen();
        return;
    }
    launched_ = true;
    // Wherever the app is installed, its windows show its icon: the theme may not look in its share/icons.
    gtk_icon_theme_add_search_path(gtk_icon_theme_get_for_display(gdk_display_get_default()), icons_.c_str());
    gtk_window_set_default_icon_name(applicationID.c_str());
    inFront_ = std::make_unique<InFrontWatch>([this](bool inFront) { delegate_->appActiveChanged(inFront); });
    DisplayRenderer::choose(gdk_display_get_default());
    delegate_->didFinishLaunching();
}

void GtkShell::shuttingDown() {
    // The core may take seconds to stop: the window goes at once rather than hang on the screen.
    for (GList* window = gtk_application_get_windows(application_.get()); window; window = window->next) {
        gtk_widget_set_visible(GTK_WIDGET(window->data), FALSE);
    }
    // GDK buffers its requests, and no event loop turns before willTerminate() blocks. Without the
    // flush the hidden windows could stay on the screen until it returns.
    gdk_display_flush(gdk_display_get_default());
    delegate_->willTerminate();
}

std::optional<Application::OtherInstance> GtkShell::otherInstance() {
    GErrorPtr error;
    // Registering takes the app's name on the session bus, or finds that another process has it.
    if (!g_application_register(application(), nullptr, GErrorOut(error))) {
        ShellLog::error(std::string("could not register with the session bus: ") + error->message);
        return std::nullopt;
    }
    // Not remote means that this process now holds the name itself. The caller gets the same empty
    // answer as after a failed registration.
    if (!g_application_get_is_remote(application())) {
        return std::nullopt;
    }
    // The other instance is reported even when its pid could not be found; only the pid inside is
    // then empty.
    return OtherInstance{ownerOfApplicationName()};
}

void GtkShell::activateOtherInstance() {
    // For a remote instance, running the application activates the first one, waits until the message
    // has left, and unregisters from the bus; no event loop runs here.
    g_application_run(application(), 0, nullptr);
}

void GtkShell::watchTerminationSignals(SignalHandler handler) {
    // Stored before the sources are added, since each of them calls it through the shell.
    onSignal_ = std::move(handler);
    for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
        struct Watch {
            GtkShell* shell;
            int number;
        };
        // GLib calls back from the main loop, not from inside the signal handler, so the work is
        // not limited to async-signal-safe functions. Each source owns its own Watch.
        signalSources_.push_back(g_unix_signal_add_full(
            G_PRIORITY_DEFAULT, number,
            +[](gpointer data) -> gboolean {
                const auto* watch = static_cast<Watch*>(data);
                watch->shell->onSignal_(watch->number);
                // Keeps the source in place, so a second signal of the same kind is reported too.
                return G_SOURCE_CONTINUE;
            },
            new Watch{this, number}, +[](gpointer data) { delete static_cast<Watch*>(data); }));
    }
}

void GtkShell::terminate() {
    // Makes the main loop return. GApplication then emits "shutdown", which leads to
    // shuttingDown() and the delegate's willTerminate().
    g_application_quit(application());
}

bool GtkShell::isInFront() const {
    // The watch is made on the first activation; until then the app counts as not in front.
    return inFront_ && inFront_->inFront();
}

std::unique_ptr<MainWindowView> GtkShell::makeMainWindowView(MainWindowController& controller) {
    // The window gets a way to end the app without knowing the shell. The lambda holds this shell
    // by pointer, so the shell must outlive the window.
    auto window = std::make_unique<MainWindow>(application_.get(), controller, [this] { terminate(); });
    mainWindow_ = window.get();
    // The menu's full-screen item follows the window's full screen, the page's own included.
    g_signal_connect(window->window(), "notify::fullscreened",
                     G_CALLBACK(+[](GtkWindow* shown, GParamSpec*, MainWindowController* owner) {
                         owner->fullScreenShown(gtk_window_is_fullscreen(shown));
                     }),
                     &controller);
    return window;
}

std::unique_ptr<SettingsWindowView> GtkShell::makeSettingsWindowView(SettingsWindowController& controller) {
    return std::make_unique<SettingsWindow>(application_.get(), mainWindow_ ? mainWindow_->window() : nullptr,
                                            controller);
}

std::unique_ptr<SelfTestDriver> GtkShell::makeSelfTestDriver() {
    return std::make_unique<GtkSelfTestDriver>(application_.get(), *mainWindow_);
}

MenuActions& GtkShell::installMenuBar(const std::vector<MainMenu::Menu>& menus) {
    // The main window is looked up when the callback runs, not now, so the menu bar may be
    // installed before there is a window.
    menuBar_ = std::make_unique<MenuBar>(application_.get(), menus, [this] {
        if (mainWindow_) {
            mainWindow_->focusPage();
        }
    });
    // The reference is good until the next call replaces the menu bar or the shell goes.
    return *menuBar_;
}

void GtkShell::pickFolder(const std::string& prompt,
                          std::function<void(std::optional<std::string> path)> done) {
    PageDialogs::chooseFolder(nullptr, prompt, std::move(done));
}

void GtkShell::showAbout(const std::string& name, const std::string& version) {
    // Built on the first call and then kept, so the name and version of that call stay, whatever
    // later calls pass. The main window becomes its parent only if it exists by that first call.
    if (about_ == nullptr) {
        about_ = GTK_WINDOW(gtk_about_dialog_new());
        gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(about_), name.c_str());
        gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(about_), version.c_str());
        gtk_about_dialog_set_logo_icon_name(GTK_ABOUT_DIALOG(about_), applicationID.c_str());
        gtk_window_set_hide_on_close(about_, TRUE);
        if (mainWindow_) {
            gtk_window_set_transient_for(about_, mainWindow_->window());
        }
    }
    gtk_window_present(about_);
}

} // namespace ostrel
