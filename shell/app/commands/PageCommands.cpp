/*
 * Turns page messages and menu choices into shell actions. A page's request enters through
 * pageMessage, which visits it with PageMessageAction; menu choices enter through bindMenu and
 * call the same object. Folder pickers, commands to the main page and core calls answer later, so
 * their callbacks hold a weak pointer and do nothing to this object once it is gone. Adding a
 * project goes picker first, then the main page, then the core's API if the page did not take it.
 * Opening the settings window and adding a project through the API both need client_ to be set.
 */
#include "app/commands/PageCommands.hpp"

#include "app/runtime/ShellLog.hpp"
#include "base/Localized.hpp"
#include "client/CoreAPIError.hpp"

#include <exception>
#include <utility>
#include <variant>

namespace ostrel {

namespace {

using Page = WebSession::Page;

// Both stay in English here: showAlert looks the title up itself, while its callers pass this text
// through localized first.
constexpr const char* startingTitle = localizable("Starting Code…");
constexpr const char* startingText = localizable("Try again in a moment.");

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// one is added. The empty name is reached only by a value outside those listed.
std::string mainPageCommand(PageMessage::SettingsChange change) {
    switch (change) {
    case PageMessage::SettingsChange::providers:
        return "providers_changed";
    case PageMessage::SettingsChange::library:
        return "library_changed";
    case PageMessage::SettingsChange::showColumns:
        return "show_columns";
    }
    return {};
}

ShellToPage command(std::string name) {
    ShellToPage::Command command;
    command.name = std::move(name);
    return {command};
}

} // namespace

// One page message, carried out for the page it came from.
struct PageMessageAction {
    // A plain reference is enough because the visitor lives only as long as the std::visit call in
    // pageMessage. Whatever answers later must capture a weak pointer and copies instead, as
    // PickFolder does.
    PageCommands& commands;
    Page from;

    void operator()(const PageMessage::PickFolder& pick) const {
        // The request's id goes back with the answer, so the page can tell which request it
        // belongs to. An empty path is sent too, for instance when a second picker is refused.
        commands.pickFolder(from, [weak = commands.weak_from_this(), from = from,
                                   requestID = pick.requestID](std::optional<std::string> path) {
            if (const auto self = weak.lock()) {
                self->send({ShellToPage::PickedFolder{requestID, std::move(path)}}, from);
            }
        });
    }
    void operator()(const PageMessage::OpenExternal& open) const {
        commands.services_.desktop.open(open.url);
    }
    void operator()(const PageMessage::OpenFolder& open) const {
        commands.services_.desktop.openFolder(open.url);
    }
    void operator()(const PageMessage::OpenSettingsWindow& open) const {
        commands.openSettingsWindow(open.section);
    }
    void operator()(const PageMessage::SettingsChanged& changed) const {
        // Only the settings page speaks of its own changes.
        if (from == Page::settings) {
            commands.services_.mainWindow.send(command(mainPageCommand(changed.what)));
        }
    }
    void operator()(const PageMessage::SetDirect& direct) const {
        commands.services_.direct.set(direct.countInstallation, direct.checkUpdates);
    }
    void operator()(const PageMessage::Language& language) const {
        commands.services_.direct.setLanguage(language.chosen);
    }
    void operator()(const PageMessage::CloseWindow&) const {
        // Only the settings page speaks for its own window.
        if (from == Page::settings) {
            commands.closeSettingsWindow();
        }
    }
    // Answers only the page that asked, whereas sendDirectState tells both. Without a state no
    // answer is sent.
    void operator()(const PageMessage::GetDirect&) const {
        if (auto state = commands.services_.direct.state()) {
            commands.send({std::move(*state)}, from);
        }
    }
    void operator()(const PageMessage::CheckUpdates&) const {
        commands.services_.direct.checkForUpdates(DirectServices::CheckOrigin::settings);
    }
    void operator()(const PageMessage::InstallUpdate&) const { commands.services_.direct.installUpdate(); }
    void operator()(const PageMessage::WriteReview&) const { commands.services_.direct.writeReview(); }
};

// The constructor is private, so std::make_shared cannot reach it. The object has to be owned by a
// shared_ptr, since its callbacks rely on weak_from_this.
std::shared_ptr<PageCommands> PageCommands::make(Services services) {
    return std::shared_ptr<PageCommands>(new PageCommands(std::move(services)));
}

PageCommands::PageCommands(Services services) : services_(std::move(services)) {}

std::string PageCommands::folderPrompt() {
    return localized("Choose a project folder (a Git repository or any folder with code)");
}

void PageCommands::setClient(std::optional<CoreClient> client) {
    if (!client) {
        // The settings window shows a page of the core that is gone.
        closeSettingsWindow();
    }
    client_ = std::move(client);
}

void PageCommands::pageMessage(const PageMessage& message, Page from) {
    // PageMessageAction needs an overload for every alternative of the message: a new kind without
    // one does not compile.
    std::visit(PageMessageAction{*this, from}, message.value);
}

void PageCommands::send(const ShellToPage& message, Page to) {
    if (to == Page::main) {
        services_.mainWindow.send(message);
    } else if (settingsWindow_) {
        settingsWindow_->send(message);
    }
}

void PageCommands::sendDirectState() {
    if (auto state = services_.direct.state()) {
        const ShellToPage message{std::move(*state)};
        send(message, Page::main);
        send(message, Page::settings);
    }
}

// Wraps done so that the answer, whatever it is, first lifts the page's mark in picking_ and then
// goes on to the caller. The marks are per page: while the main page's picker is open, a second
// request from it gets no folder, but the settings page can still open its own.
void PageCommands::pickFolder(Page in, std::function<void(std::optional<std::string> path)> done) {
    // One picker per page: a page that asks again while its picker is open (a hundred times, say) gets no
    // folder at once instead of another picker.
    if (picking_.contains(in)) {
        done(std::nullopt);
        return;
    }
    // Marked before the picker opens, so that even an answer given at once finds the mark to
    // remove.
    picking_.insert(in);
    // The mark goes before done runs, so done may ask for another folder. done is called even when
    // this object is gone; the callbacks passed in check that for themselves.
    done = [weak = weak_from_this(), in, done = std::move(done)](std::optional<std::string> path) {
        if (const auto self = weak.lock()) {
            self->picking_.erase(in);
        }
        done(std::move(path));
    };
    if (in == Page::main) {
        services_.mainWindow.view().pickFolder(folderPrompt(), std::move(done));
    } else if (settingsWindow_) {
        settingsWindow_->pickFolder(folderPrompt(), std::move(done));
    } else {
        // A request of the settings page with no settings window held goes to the application
        // instead of being dropped.
        services_.application.pickFolder(folderPrompt(), std::move(done));
    }
}

void PageCommands::openSettingsWindow(std::optional<std::string> section) {
    if (!client_) {
        showAlert(startingTitle, localized(startingText));
        return;
    }
    // There is at most one settings window held: a second request presents it again with the new
    // section.
    if (settingsWindow_) {
        settingsWindow_->present(std::move(section));
        return;
    }
    const std::weak_ptr<PageCommands> weak = weak_from_this();
    auto window = std::make_shared<SettingsWindowController>(
        [this](SettingsWindowController& controller) {
            return services_.application.makeSettingsWindowView(controller);
        },
        *client_, std::move(section), services_.mainWindow.view(), services_.desktop,
        [weak](const PageMessage& message) {
            // The sender is fixed here by the shell, not stated by the message. The checks in
            // PageMessageAction for the settings page rest on it.
            if (const auto self = weak.lock()) {
                self->pageMessage(message, Page::settings);
            }
        });
    // The raw pointer is only compared, never followed: a late close of an earlier window must not
    // drop the one that replaced it. Capturing the shared_ptr instead would make the window own
    // itself. Moving settingsWindow_ out leaves it null, so the next request makes a new window.
    window->setOnClose([weak, closing = window.get()] {
        const auto self = weak.lock();
        if (!self || self->settingsWindow_.get() != closing) {
            return;
        }
        // The window reports its close from inside its own call: it goes on the next turn of the
        // main loop, while this object forgets it at once.
        self->services_.mainThread->post([doomed = std::move(self->settingsWindow_)] {});
    });
    // Stored before it is presented, because the close callback acts only on the window held here.
    settingsWindow_ = std::move(window);
    // The section went to the window as it was made.
    settingsWindow_->present(std::nullopt);
}

// Leaves settingsWindow_ alone: the callback set in openSettingsWindow releases it when the window
// reports its close.
void PageCommands::closeSettingsWindow() {
    if (settingsWindow_) {
        settingsWindow_->close();
    }
}

void PageCommands::bindMenu(MenuActions& menu) {
    const std::weak_ptr<PageCommands> weak = weak_from_this();
    // run is a plain function pointer, so the actions below cannot capture anything. They reach
    // the object only through the weak pointer, and the menu does not keep it alive.
    const auto bind = [&menu, weak](MenuCommand command, void (*run)(PageCommands&)) {
        menu.bind(command, [weak, run] {
            if (const auto self = weak.lock()) {
                run(*self);
            }
        });
    };
    bind(MenuCommand::showSettings, [](PageCommands& self) { self.openSettingsWindow(std::nullopt); });
    bind(MenuCommand::newConversation, [](PageCommands& self) { self.newConversation(); });
    bind(MenuCommand::openProject, [](PageCommands& self) { self.openProject(); });
}

void PageCommands::newConversation() {
    services_.mainWindow.showMainWindow();
    // A page that does not take the command only leaves a log line; unlike openProject, there is
    // no other way to carry it out.
    services_.mainWindow.send(command("new_conversation"), [](bool taken) {
        if (!taken) {
            ShellLog::info("the page does not take shell commands yet (new_conversation)");
        }
    });
}

void PageCommands::openProject() {
    services_.mainWindow.showMainWindow();
    // Shares the main page's single picker. With one already open, or no folder chosen, the path
    // is empty and the command ends quietly.
    pickFolder(Page::main, [weak = weak_from_this()](std::optional<std::string> path) {
        const auto self = weak.lock();
        if (!self || !path) {
            return;
        }
        ShellToPage::Command add;
        add.name = "add_project";
        add.path = *path;
        // A page that has not loaded, or does not take the command, leaves it to the core's API.
        self->services_.mainWindow.send({add}, [weak, path = *path](bool taken) {
            if (const auto commands = weak.lock(); commands && !taken) {
                commands->addProjectDirectly(path);
            }
        });
    });
}

// Checks for the core on the main thread, calls it through blockingCalls, and posts the outcome
// back. The job uses only its captured copies; the weak pointer is locked on the main thread.
void PageCommands::addProjectDirectly(const std::string& path) {
    if (!client_) {
        showAlert(startingTitle, localized(startingText));
        return;
    }
    // With its own copy of the client: a core that restarts meanwhile makes the call fail, visibly.
    services_.blockingCalls->run(
        [weak = weak_from_this(), mainThread = services_.mainThread, client = *client_, path] {
            // One of two outcomes: project is set when the call succeeded, otherwise failure holds
            // the error's text. Catching here turns an error into the alert below.
            std::optional<ProjectInfo> project;
            std::string failure;
            try {
                project = client.addProject(path);
            } catch (const CoreAPIError& error) {
                failure = error.message();
            } catch (const std::exception& error) {
                failure = error.what();
            }
            mainThread->post([weak, project = std::move(project), failure = std::move(failure)] {
                const auto self = weak.lock();
                if (!self) {
                    return;
                }
                if (!project) {
                    self->showAlert(localizable("The folder could not be opened as a project."), failure);
                    return;
                }
                ShellLog::info("added project " + project->name);
                self->services_.mainWindow.projectsChanged();
            });
        });
}

// Only the title is looked up here. The text must come localized already, or be an error's
// message.
void PageCommands::showAlert(const char* title, const std::string& text) {
    services_.mainWindow.view().showAlert(localized(title), text);
}

} // namespace ostrel
