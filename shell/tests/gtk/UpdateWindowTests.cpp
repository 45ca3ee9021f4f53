// The update alerts and the progress window, drawn for real under Xvfb: their texts, buttons and keys,
// what a screen reader finds in them, and a picture of each in the build folder (update-*.png) to look at.

#include "app/distribution/UpdateAlerts.hpp"
#include "gtk/AccessibilityTree.hpp"
#include "gtk/distribution/GtkAlertPresenter.hpp"
#include "gtk/distribution/SelfUpdateWindow.hpp"
#include "support/ChildOutput.hpp"

#include <adwaita.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <vector>

using namespace ostrel;

namespace {

// Runs the main loop until done() holds; a bound against hanging, not a measure.
bool iterateUntil(const std::function<bool()>& done) {
    // Each turn sleeps for a millisecond, so the wait lasts at least five seconds before it gives
    // up. The iteration does not block: with no event pending, a blocking one could sleep on and
    // never look at done() again.
    for (int i = 0; i < 5000 && !done(); ++i) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    // Asks once more, so that a condition met by the very last turn counts. done() therefore runs
    // again after it has held, and must give the same answer then.
    return done();
}

// Runs the main loop for at least a tenth of a second. It serves where there is no condition to
// wait for: to let a layout finish, or to give an unwanted effect the time to show itself.
void settle() {
    for (int i = 0; i < 100; ++i) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
}

// Lists the widgets below this one depth first, each parent before its own children and siblings
// in order. Hidden widgets are listed too, so a caller that cares must ask isShown.
std::vector<GtkWidget*> descendants(GtkWidget* widget) {
    std::vector<GtkWidget*> all;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        all.push_back(child);
        const auto below = descendants(child);
        all.insert(all.end(), below.begin(), below.end());
    }
    return all;
}

// Returns the first descendant in that order that passes the test, or null. The window itself is
// not tested.
template <class Test>
GtkWidget* find(GtkWindow* window, Test test) {
    for (GtkWidget* widget : descendants(GTK_WIDGET(window))) {
        if (test(widget)) {
            return widget;
        }
    }
    return nullptr;
}

// Takes null as not shown, so a result of find can be passed straight in. Mapped is stricter than
// visible: a widget may have its visible flag set and still be off screen because a parent is
// hidden.
bool isShown(GtkWidget* widget) {
    return widget && gtk_widget_get_mapped(widget);
}

// The message dialog on screen, if one is.
AdwMessageDialog* openDialog() {
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(windows, i));
        // g_list_model_get_item hands over a reference, which is dropped at once. GTK keeps its
        // own on an open toplevel, so the pointer stays good until the window is destroyed, and
        // callers must not unref it.
        g_object_unref(window);
        if (ADW_IS_MESSAGE_DIALOG(window) && gtk_widget_get_mapped(GTK_WIDGET(window))) {
            return ADW_MESSAGE_DIALOG(window);
        }
    }
    return nullptr;
}

// Draws the window as it is now into update-<name>.png in the working folder.
void picture(GtkWindow* window, const std::string& name) {
    // Pending layout and drawing come first, or the picture could show the state before the latest
    // change.
    settle();
    GtkWidget* widget = GTK_WIDGET(window);
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, gtk_widget_get_width(widget), gtk_widget_get_height(widget));
    // Uses up the snapshot, so it needs no unref. The node is null if nothing was drawn, and then
    // no picture is written.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (node != nullptr) {
        GdkTexture* texture =
            gsk_renderer_render_texture(gtk_native_get_renderer(GTK_NATIVE(window)), node, nullptr);
        gdk_texture_save_to_png(texture, ("update-" + name + ".png").c_str());
        g_object_unref(texture);
        gsk_render_node_unref(node);
    }
    g_object_unref(paintable);
}

// Clicks the button with this label.
void click(AdwMessageDialog* dialog, const char* label) {
    // g_strcmp0 accepts the null label of a button that holds only an icon or another child.
    GtkWidget* button = find(GTK_WINDOW(dialog), [&](GtkWidget* widget) {
        return GTK_IS_BUTTON(widget) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), label) == 0;
    });
    // A failed ASSERT returns from this helper only; the calling test runs on and then fails at
    // its own wait for the click's effect.
    ASSERT_TRUE(button);
    g_signal_emit_by_name(button, "clicked");
}

// Presses and releases a key on the X server, as a user would.
void press(const char* key) {
    // xdotool sends the key to whichever window has the X keyboard focus, so the window under test
    // must hold it. The key only reaches GTK when the main loop runs next, so callers iterate
    // afterwards.
    ASSERT_EQ(std::system(("xdotool key --clearmodifiers " + std::string(key)).c_str()), 0);
}

class UpdateWindows : public ::testing::Test {
protected:
    // The derived fixture calls this as well. The static tree is made by the first call and lives
    // until the process ends, and initialising GTK and libadwaita again does nothing.
    static void SetUpTestSuite() {
        // Before GTK starts, so that this process registers with the accessibility registry.
        static ostrel::testing::AccessibilityTree tree;
        tree_ = &tree;
        gtk_init();
        adw_init();
    }

    void SetUp() override {
        parent_ = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(parent_, 800, 500);
        gtk_window_present(parent_);
        // The alerts and progress windows are made transient for this parent, so it has to be on
        // screen before a test opens one.
        ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(parent_)); }));
    }

    void TearDown() override { gtk_window_destroy(parent_); }

    // The controls of this process's window with the title that a screen reader could not name. The tree
    // is read on another thread: this one must keep answering the reader's questions meanwhile.
    static std::vector<std::string> unnamedControlsOf(const std::string& title) {
        // std::launch::async is required: a deferred task would never report ready, and the loop
        // below would not end. The captured reference to title is good because get() is reached
        // before this function returns.
        auto walk = std::async(std::launch::async, [&] {
            const auto window = tree_->window(getpid(), title, std::chrono::seconds(30));
            // A window that was not found becomes an entry in the list, so a test that expects an
            // empty list fails instead of passing for want of anything to check.
            return window ? ostrel::testing::unnamedControls(*window)
                          : std::vector<std::string>{"no window " + title + " in the accessibility tree"};
        });
        while (walk.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            g_main_context_iteration(nullptr, FALSE);
        }
        return walk.get();
    }

    static ostrel::testing::AccessibilityTree* tree_;
    GtkWindow* parent_ = nullptr;
};

ostrel::testing::AccessibilityTree* UpdateWindows::tree_ = nullptr;

} // namespace

TEST_F(UpdateWindows, AlertsAnswerWithTheirButtonsReturnAndEscape) {
    const UpdateManifest update{"1.4",
                                140,
                                "https://ostrel.example/code",
                                std::nullopt,
                                "https://ostrel.example/code/whats-new",
                                std::nullopt,
                                true};
    // expected is the index of the chosen button in alert.buttons. Escape has no fixed index: it
    // answers 2 for an available update, 1 for a failed install and 0 when the app is up to date.
    struct Case {
        const char* name;
        Alert alert;
        std::function<void(AdwMessageDialog*)> answer;
        std::size_t expected;
    };
    const Case cases[] = {
        {"available", UpdateAlerts::available(update, "1.3"),
         [](auto* dialog) { click(dialog, "What's New"); }, 1},
        {"available-return", UpdateAlerts::available(update, "1.3"), [](auto*) { press("Return"); }, 0},
        {"available-escape", UpdateAlerts::available(update, "1.3"), [](auto*) { press("Escape"); }, 2},
        {"install-failed", UpdateAlerts::installFailed("ostrel.example"), [](auto*) { press("Escape"); }, 1},
        {"up-to-date", UpdateAlerts::upToDate("1.3"), [](auto*) { press("Escape"); }, 0},
    };
    GtkAlertPresenter presenter([&] { return parent_; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::size_t> answer;
        // The callback writes to a local of this round, so the round has to see the answer before
        // it ends.
        presenter.show(c.alert, [&](std::size_t button) { answer = button; });
        AdwMessageDialog* dialog = nullptr;
        // Stores the dialog while testing for it. The presenter need not have it mapped by the
        // time show returns.
        ASSERT_TRUE(iterateUntil([&] { return (dialog = openDialog()) != nullptr; }));
        EXPECT_STREQ(adw_message_dialog_get_heading(dialog), c.alert.message.c_str());
        EXPECT_STREQ(adw_message_dialog_get_body(dialog), c.alert.informativeText.c_str());
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), parent_);
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        // The response ids are the button indexes written as text, so button 1 has the id "1".
        for (std::size_t button = 0; button < c.alert.buttons.size(); ++button) {
            EXPECT_STREQ(adw_message_dialog_get_response_label(dialog, std::to_string(button).c_str()),
                         c.alert.buttons[button].c_str());
        }
        // The default answer is the suggested one, also when the update is critical, which the alert
        // says beside a warning sign.
        EXPECT_EQ(adw_message_dialog_get_response_appearance(dialog, "0"), ADW_RESPONSE_SUGGESTED);
        GtkWidget* mark = adw_message_dialog_get_extra_child(dialog);
        // An alert without the warning has no extra child at all, which isShown counts as not
        // shown. This is an ASSERT because the checks below depend on the mark matching the style.
        ASSERT_EQ(isShown(mark), c.alert.style == Alert::Style::critical);
        if (mark) {
            EXPECT_TRUE(isShown(find(GTK_WINDOW(dialog), [](GtkWidget* widget) {
                return GTK_IS_LABEL(widget) &&
                       g_strcmp0(gtk_label_get_text(GTK_LABEL(widget)), "Critical update") == 0;
            })));
            EXPECT_TRUE(find(GTK_WINDOW(dialog), [](GtkWidget* widget) {
                return GTK_IS_IMAGE(widget) &&
                       g_strcmp0(gtk_image_get_icon_name(GTK_IMAGE(widget)), "dialog-warning-symbolic") == 0;
            }));
        }
        // Taken before the answer, which closes the dialog.
        picture(GTK_WINDOW(dialog), c.name);
        c.answer(dialog);
        ASSERT_TRUE(iterateUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(answer, c.expected);
        // The old dialog has to be gone before the next round, or openDialog could return it in
        // place of the new one.
        EXPECT_TRUE(iterateUntil([&] { return openDialog() == nullptr; }));
    }
}

TEST_F(UpdateWindows, AScreenReaderFindsANameAndARoleForEachControlOfTheProgressWindow) {
    SelfUpdateWindow window({[] {}, [] {}}, parent_);
    using Phase = SelfUpdateProgress::Phase;
    const std::pair<const char*, Phase> phases[] = {
        {"preparing", Phase::preparing()},
        {"downloading", Phase::downloading(0.4)},
        {"installing", Phase::installing()},
        {"waiting to quit", Phase::waitingToQuit()},
    };
    for (const auto& [name, phase] : phases) {
        SCOPED_TRACE(name);
        window.show(SelfUpdateView::content(phase));
        ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window.window())); }));
        settle();
        // Comparing with an empty list, rather than testing empty(), makes a failure print the
        // controls that have no name.
        EXPECT_EQ(unnamedControlsOf("Updating Code"), std::vector<std::string>{});
    }
}

TEST_F(UpdateWindows, TheProgressWindowShowsEachPhase) {
    int cancels = 0;
    int quits = 0;
    // The first action is the cancel and the second the quit; the counters tell which of them a
    // key or click reached.
    SelfUpdateWindow window({[&] { ++cancels; }, [&] { ++quits; }}, parent_);
    using Phase = SelfUpdateProgress::Phase;
    // A null button means that no button may be shown. Installing has a bar but nothing to press,
    // and waiting to quit has a button but no bar.
    struct Case {
        const char* name;
        Phase phase;
        bool barShown;
        const char* button;
    };
    const Case cases[] = {
        {"preparing", Phase::preparing(), true, "Cancel"},
        {"downloading", Phase::downloading(0.4), true, "Cancel"},
        {"installing", Phase::installing(), true, nullptr},
        {"waiting-to-quit", Phase::waitingToQuit(), false, "Restart Code"},
    };
    // One window goes through all the phases in order, so each round also checks that what the
    // previous phase showed has been replaced or hidden.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto content = SelfUpdateView::content(c.phase);
        window.show(content);
        ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window.window())); }));
        settle();
        EXPECT_EQ(gtk_widget_get_width(GTK_WIDGET(window.window())), SelfUpdateView::width);
        EXPECT_TRUE(find(window.window(), [](GtkWidget* widget) {
            return GTK_IS_LABEL(widget) &&
                   g_strcmp0(gtk_label_get_text(GTK_LABEL(widget)), "Updating Code") == 0;
        }));
        EXPECT_TRUE(isShown(find(window.window(), [&](GtkWidget* widget) {
            return GTK_IS_LABEL(widget) && gtk_label_get_text(GTK_LABEL(widget)) == content.status;
        })));
        GtkWidget* bar = find(window.window(), [](GtkWidget* widget) { return GTK_IS_PROGRESS_BAR(widget); });
        EXPECT_EQ(isShown(bar), c.barShown);
        // Only a determinate bar has a fraction to compare, and 0.4 is what the downloading case
        // passes in.
        if (content.bar.kind == SelfUpdateView::Bar::Kind::determinate) {
            EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)), 0.4);
        }
        // find also returns a hidden button, so the next check holds whether the window hides its
        // button or has none.
        GtkWidget* button = find(window.window(), [](GtkWidget* widget) { return GTK_IS_BUTTON(widget); });
        EXPECT_EQ(isShown(button), c.button != nullptr);
        if (c.button) {
            EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button)), c.button);
        }
        picture(window.window(), c.name);
    }

    // Keys as a user presses them: Return restarts while the window waits to quit; Escape cancels only
    // while there is something to cancel.
    press("Return");
    // The loop left the window in its last phase, waiting to quit, so Return has the restart
    // button to press.
    EXPECT_TRUE(iterateUntil([&] { return quits == 1; }));
    press("Escape");
    // A cancel that must not come gives nothing to wait for, so the loop runs for a while before
    // the count is checked.
    settle();
    EXPECT_EQ(cancels, 0);
    // Back to a phase that can be cancelled, here a download whose progress is not known.
    window.show(SelfUpdateView::content(Phase::downloading(std::nullopt)));
    settle();
    press("Escape");
    EXPECT_TRUE(iterateUntil([&] { return cancels == 1; }));
    // Emitting the signal runs the handlers before it returns, so no wait is needed. Escape made
    // the count 1, and this click makes it 2.
    g_signal_emit_by_name(find(window.window(), [](GtkWidget* widget) { return GTK_IS_BUTTON(widget); }),
                          "clicked");
    EXPECT_EQ(cancels, 2);
}

namespace {

// What a command prints, without its last line feed.
std::string output(const std::string& command) {
    const std::string text = ChildOutput::ofCommand(command);
    // For "42\n" the last other character is at index 1, so two characters are kept. With no such
    // character the search gives npos, and npos + 1 wraps to 0, which leaves an empty string.
    return text.substr(0, text.find_last_not_of('\n') + 1);
}

// An updater that starts without an error and then does nothing, so the driver moves only when a
// test calls it.
class StillUpdater final : public InPlaceUpdater {
public:
    std::optional<std::string> start() override { return std::nullopt; }
    void checkForUpdates() override {}
};

// The progress window of a real update driver under a window manager (openbox) in the test's display,
// closed the way users close windows: Alt+F4.
class UpdateWindowUnderAWindowManager : public UpdateWindows {
protected:
    static void SetUpTestSuite() {
        // This static function hides the one of the base class, and the test framework calls only
        // this one, so the base set-up has to be called by hand.
        UpdateWindows::SetUpTestSuite();
        manager_ = g_subprocess_new(
            GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE), nullptr,
            "openbox", "--sm-disable", nullptr);
        ASSERT_TRUE(manager_);
        // A window manager announces itself by putting a window id in this property of the root
        // window. Without this wait the first activation or Alt+F4 could come before openbox
        // handles any.
        ASSERT_TRUE(iterateUntil([] {
            return output("xprop -root _NET_SUPPORTING_WM_CHECK").find("window id") != std::string::npos;
        }));
    }
    static void TearDownTestSuite() {
        g_subprocess_force_exit(manager_);
        // Waits for the end that force_exit only asks for, before the reference is dropped.
        g_subprocess_wait(manager_, nullptr, nullptr);
        g_clear_object(&manager_);
    }

    void SetUp() override {
        UpdateWindows::SetUp();
        driver_ =
            SelfUpdate::make({[](std::weak_ptr<UpdaterDriver>) { return std::make_shared<StillUpdater>(); },
                              [this](SelfUpdate::Actions actions) -> std::unique_ptr<SelfUpdate::Window> {
                                  auto window =
                                      std::make_unique<SelfUpdateWindow>(std::move(actions), parent_);
                                  // A borrowed pointer to the newest window; the driver receives
                                  // the object that owns it.
                                  window_ = window->window();
                                  return window;
                              },
                              alerts_, [](const std::string&) {}, "ostrel.example"});
    }

    // The progress window as the window manager sees it, once it is shown.
    std::string shownWindow() {
        std::string id;
        // Waits until exactly one window matches, since two ids on two lines could not be passed
        // on to xdotool. After a time-out the last answer is returned as it is, and closeWithAltF4
        // checks it for being empty.
        iterateUntil([&] {
            id = output("xdotool search --onlyvisible --name '^Updating Code$' 2>/dev/null");
            return !id.empty() && id.find('\n') == std::string::npos;
        });
        return id;
    }
    // Alt+F4 on the progress window, through the window manager.
    void closeWithAltF4() {
        const std::string id = shownWindow();
        ASSERT_FALSE(id.empty()) << "the progress window is not shown";
        // The activation and the key go in one command: --sync holds the key back until the window
        // is active, so that Alt+F4 does not close the parent instead.
        ASSERT_EQ(
            std::system(("xdotool windowactivate --sync " + id + " key --clearmodifiers alt+F4").c_str()), 0);
        settle();
    }

    static GSubprocess* manager_;
    GtkAlertPresenter alerts_{[] { return nullptr; }};
    std::shared_ptr<SelfUpdate> driver_;
    GtkWindow* window_ = nullptr;
};

GSubprocess* UpdateWindowUnderAWindowManager::manager_ = nullptr;

const UpdateManifest newer{"1.4",        140,  "https://ostrel.example/code", std::nullopt, std::nullopt,
                           std::nullopt, false};

} // namespace

TEST_F(UpdateWindowUnderAWindowManager, ClosingCancelsWhileThereIsSomethingToCancel) {
    struct Case {
        const char* name;
        std::function<void(UpdaterDriver::Action)> reach;
    };
    const Case cases[] = {
        {"preparing", [&](UpdaterDriver::Action cancel) { driver_->checkStarted(std::move(cancel)); }},
        {"downloading",
         [&](UpdaterDriver::Action cancel) {
             // The check gets a cancel that does nothing, so the counter shows that closing calls
             // the cancel of the download.
             driver_->checkStarted([] {});
             driver_->downloadStarted(std::move(cancel));
             // 400 of 1000 bytes leaves the download partly done, with more still to cancel.
             driver_->expectedLength(1000);
             driver_->receivedData(400);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int cancels = 0;
        // Closing ended the previous round's update, so each round installs afresh.
        driver_->install(newer);
        c.reach([&] { ++cancels; });
        closeWithAltF4();
        EXPECT_TRUE(iterateUntil([&] { return cancels == 1; })) << "Alt+F4 cancels as Cancel does";
        EXPECT_FALSE(driver_->isWindowOpen());
        // The driver can drop the window before the X server has taken it off the screen. The next
        // round searches by the same title and must not find the old one.
        EXPECT_TRUE(iterateUntil(
            [&] { return output("xdotool search --onlyvisible --name '^Updating Code$'").empty(); }));
    }
}

TEST_F(UpdateWindowUnderAWindowManager, WhileInstallingTheWindowStaysAndANewPhaseBringsItBack) {
    int cancels = 0;
    driver_->install(newer);
    driver_->downloadStarted([&] { ++cancels; });
    // Unpacking ends the part that can be cancelled, so from here on closing must neither call the
    // download's cancel nor close the window.
    driver_->unpackStarted();
    closeWithAltF4();
    EXPECT_EQ(cancels, 0);
    ASSERT_TRUE(driver_->isWindowOpen());
    EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(window_))) << "Alt+F4 leaves the installing window open";
    picture(window_, "installing-after-alt-f4");

    // Minimised, it comes back for the next phase, and when the app quits for the update: the app does
    // not quit behind the user's back.
    const std::string id = shownWindow();
    const auto inSight = [] {
        return !output("xdotool search --onlyvisible --name '^Updating Code$'").empty();
    };
    // The window is minimised anew in each round, since the round before has brought it back.
    for (const bool quitting : {true, false}) {
        SCOPED_TRACE(quitting ? "quitting" : "waiting to quit");
        ASSERT_EQ(std::system(("xdotool windowminimize --sync " + id).c_str()), 0);
        // Seeing it gone first matters: otherwise the check after the new phase could pass on a
        // window that had not yet been minimised.
        ASSERT_TRUE(iterateUntil([&] { return !inSight(); }));
        driver_->installing(quitting, [] {});
        EXPECT_TRUE(iterateUntil(inSight));
    }
}
