// The update alerts and the progress window, drawn for real under Xvfb: their texts, buttons and keys,
// and a picture of each in the build folder (update-*.png) to look at.

#include "GtkAlertPresenter.hpp"
#include "SelfUpdateWindow.hpp"
#include "UpdateAlerts.hpp"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace ostrel;

namespace {

// Runs the main loop until done() holds; a bound against hanging, not a measure.
bool iterateUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return done();
}

void settle() {
    for (int i = 0; i < 100; ++i) {
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
}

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

template <class Test>
GtkWidget* find(GtkWindow* window, Test test) {
    for (GtkWidget* widget : descendants(GTK_WIDGET(window))) {
        if (test(widget)) {
            return widget;
        }
    }
    return nullptr;
}

bool isShown(GtkWidget* widget) {
    return widget && gtk_widget_get_mapped(widget);
}

// The message dialog on screen, if one is.
AdwMessageDialog* openDialog() {
    GListModel* windows = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(windows); ++i) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(windows, i));
        g_object_unref(window);
        if (ADW_IS_MESSAGE_DIALOG(window) && gtk_widget_get_mapped(GTK_WIDGET(window))) {
            return ADW_MESSAGE_DIALOG(window);
        }
    }
    return nullptr;
}

// Draws the window as it is now into update-<name>.png in the working folder.
void picture(GtkWindow* window, const std::string& name) {
    settle();
    GtkWidget* widget = GTK_WIDGET(window);
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, gtk_widget_get_width(widget), gtk_widget_get_height(widget));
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
    GtkWidget* button = find(GTK_WINDOW(dialog), [&](GtkWidget* widget) {
        return GTK_IS_BUTTON(widget) && g_strcmp0(gtk_button_get_label(GTK_BUTTON(widget)), label) == 0;
    });
    ASSERT_TRUE(button);
    g_signal_emit_by_name(button, "clicked");
}

// Presses and releases a key on the X server, as a user would.
void press(const char* key) {
    ASSERT_EQ(std::system(("xdotool key --clearmodifiers " + std::string(key)).c_str()), 0);
}

class UpdateWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gtk_init();
        adw_init();
    }

    void SetUp() override {
        parent_ = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(parent_, 800, 500);
        gtk_window_present(parent_);
        ASSERT_TRUE(iterateUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(parent_)); }));
    }

    void TearDown() override { gtk_window_destroy(parent_); }

    GtkWindow* parent_ = nullptr;
};

} // namespace

TEST_F(UpdateWindows, AlertsAnswerWithTheirButtonsReturnAndEscape) {
    const UpdateManifest update{"1.4",
                                140,
                                "https://ostrel.example/code",
                                std::nullopt,
                                "https://ostrel.example/code/whats-new",
                                std::nullopt,
                                true};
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
        presenter.show(c.alert, [&](std::size_t button) { answer = button; });
        AdwMessageDialog* dialog = nullptr;
        ASSERT_TRUE(iterateUntil([&] { return (dialog = openDialog()) != nullptr; }));
        EXPECT_STREQ(adw_message_dialog_get_heading(dialog), c.alert.message.c_str());
        EXPECT_STREQ(adw_message_dialog_get_body(dialog), c.alert.informativeText.c_str());
        EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), parent_);
        EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
        for (std::size_t button = 0; button < c.alert.buttons.size(); ++button) {
            EXPECT_STREQ(adw_message_dialog_get_response_label(dialog, std::to_string(button).c_str()),
                         c.alert.buttons[button].c_str());
        }
        picture(GTK_WINDOW(dialog), c.name);
        c.answer(dialog);
        ASSERT_TRUE(iterateUntil([&] { return answer.has_value(); }));
        EXPECT_EQ(answer, c.expected);
        EXPECT_TRUE(iterateUntil([&] { return openDialog() == nullptr; }));
    }
}

TEST_F(UpdateWindows, TheProgressWindowShowsEachPhase) {
    int cancels = 0;
    int quits = 0;
    SelfUpdateWindow window({[&] { ++cancels; }, [&] { ++quits; }}, parent_);
    using Phase = SelfUpdateProgress::Phase;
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
        if (content.bar.kind == SelfUpdateView::Bar::Kind::determinate) {
            EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar)), 0.4);
        }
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
    EXPECT_TRUE(iterateUntil([&] { return quits == 1; }));
    press("Escape");
    settle();
    EXPECT_EQ(cancels, 0);
    window.show(SelfUpdateView::content(Phase::downloading(std::nullopt)));
    settle();
    press("Escape");
    EXPECT_TRUE(iterateUntil([&] { return cancels == 1; }));
    g_signal_emit_by_name(find(window.window(), [](GtkWidget* widget) { return GTK_IS_BUTTON(widget); }),
                          "clicked");
    EXPECT_EQ(cancels, 2);
}
