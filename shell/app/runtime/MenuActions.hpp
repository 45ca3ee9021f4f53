#pragma once

#include <functional>

namespace ostrel {

// Every command of the menu bar, in the menus' order; MainMenu lists their items.
enum class MenuCommand {
    // Code
    showUpdateAvailable,
    showAbout,
    checkForUpdates,
    writeReview,
    suggestFeature,
    showSettings,
    quit,
    // File
    newConversation,
    openProject,
    closeWindow,
    // Edit
    undo,
    redo,
    cut,
    copy,
    paste,
    pasteAsPlainText,
    deleteSelection,
    selectAll,
    // View
    reloadPage,
    actualSize,
    zoomIn,
    zoomOut,
    toggleFullScreen,
    // Window
    minimize,
    zoom,
    bringAllToFront,
    // Help
    openHelp,
    openWhatsNew,
    reviewOnWeb,
    buyCoffee,
    contactSupport,
    restartCore,
    copyCoreLog,
};

// The menu bar's actions as the parts that own them see it: each part binds its commands to their
// handlers once, and pushes the state of the items that follow its own state whenever that changes.
// An app command that no part binds stays disabled. Handlers run on the main thread while the event
// loop runs, which the owners outlive. Main thread only.
class MenuActions {
public:
    virtual ~MenuActions() = default;

    // From now on choosing command (its item or its keys) runs handler; once per command.
    virtual void bind(MenuCommand command, std::function<void()> handler) = 0;
    // Whether the item can be chosen; an item that is only there while it can is also hidden.
    virtual void setEnabled(MenuCommand command, bool enabled) = 0;
    // The item's title in place of the table's: English, looked up like the table's titles.
    virtual void setTitle(MenuCommand command, const char* englishTitle) = 0;
};

} // namespace ostrel
