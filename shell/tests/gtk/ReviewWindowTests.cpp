// The review window under Xvfb, sending to a loopback site: the real view, star control, request and
// answer on the main loop.

#include "app/distribution/SiteClient.hpp"
#include "app/runtime/BlockingCalls.hpp"
#include "app/runtime/SettingsWriter.hpp"
#include "gtk/distribution/GtkReviewWindow.hpp"
#include "gtk/platform/MainThreadQueue.hpp"
#include "settings/SettingsKey.hpp"
#include "support/RawHTTPServer.hpp"
#include "support/TemporaryFolder.hpp"

#include <adwaita.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

using namespace ostrel;
using ostrel::testing::RawHTTPServer;

namespace {

// Searches depth first, testing a widget before its children, so the outermost match in the first
// matching branch wins. Gives null when nothing matches; the pointer is borrowed from the widget
// tree, not a new reference.
GtkWidget* find(GtkWidget* widget, const std::function<bool(GtkWidget*)>& matches) {
    if (matches(widget)) {
        return widget;
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = find(child, matches)) {
            return found;
        }
    }
    return nullptr;
}

// The title must equal the label exactly. A button without a text label reports null, which has to
// be ruled out before a std::string is built from it.
GtkWidget* button(GtkWindow* window, const char* title) {
    return find(GTK_WIDGET(window), [title](GtkWidget* widget) {
        return GTK_IS_BUTTON(widget) && gtk_button_get_label(GTK_BUTTON(widget)) &&
               std::string(gtk_button_get_label(GTK_BUTTON(widget))) == title;
    });
}

GtkWidget* withStyleClass(GtkWindow* window, const char* styleClass) {
    return find(GTK_WIDGET(window),
                [styleClass](GtkWidget* widget) { return gtk_widget_has_css_class(widget, styleClass); });
}

// The widget's text colour as "#rrggbb".
std::string colour(GtkWidget* widget) {
    GdkRGBA rgba;
    // GTK 4.10 deprecated style contexts; the guards silence the warning for this one call.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_style_context_get_color(gtk_widget_get_style_context(widget), &rgba);
    G_GNUC_END_IGNORE_DEPRECATIONS
    const auto byte = [](float component) { return static_cast<unsigned>(component * 255.0F + 0.5F); };
    // Room for "#", six hex digits and the terminating null. Adding 0.5 before the cast rounds to
    // the nearest byte: 0.5 gives 127.5 + 0.5 = 128, printed as "80".
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", byte(rgba.red), byte(rgba.green), byte(rgba.blue));
    return text;
}

// Runs the default main context until the condition holds, or gives false after 60 seconds. The
// condition is tested first, so one that already holds returns without dispatching anything.
bool runUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Not blocking: some conditions are the clock's, which no source announces.
        if (!g_main_context_iteration(nullptr, FALSE)) {
            // Sleeps 10 ms only when no source was ready, so waiting does not spin and queued
            // events are still handled back to back.
            g_usleep(10000);
        }
    }
    return true;
}

// Members are destroyed in reverse order: the window goes first, then the review, the server, the
// site client and the settings, and last the folder that holds the settings file. Keep new members
// in an order that preserves this.
class ReviewWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // GTK's test context records what assistive technology would be told, so the test can read it.
        ::setenv("GTK_A11Y", "test", 1);
        // Initializes GTK as well, so the accessibility variable has to be set before this call.
        adw_init();
    }

    // Starts a server that answers with the given status, then builds the review and shows its
    // window. The server comes first because its port goes into the site root. Returns once the
    // window is mapped, which does not yet mean it has a size.
    void open(int status) {
        server_.emplace(RawHTTPServer::answer(status, ""));
        // The site root is read once per process: each test's server takes the same port's place.
        ::setenv("OSTREL_CODE_SITE_ROOT",
                 ("http://127.0.0.1:" + std::to_string(server_->port()) + "/").c_str(), 1);
        review_ = Review::make(
            {"1.0.0", {12, 0, 0}, "en"},
            {site_, settings_, [] { return std::string("0f6e3a8c-5b7d-4e21-9a3f-1c2d3e4f5a6b"); }});
        window_.emplace(nullptr, review_, [] { return nullptr; });
        window_->show();
        ASSERT_TRUE(runUntil([this] { return gtk_widget_get_mapped(GTK_WIDGET(window_->window())); }));
    }

    TemporaryFolder folder_;
    SettingsWriter settings_{
        std::make_shared<SettingsStore>(folder_.path() / "settings.json", [](const std::string&) {})};
    SiteClient site_{std::make_shared<ThreadPerCall>(), std::make_shared<MainThreadQueue>()};
    std::optional<RawHTTPServer> server_;
    std::shared_ptr<Review> review_;
    std::optional<GtkReviewWindow> window_;
};

TEST_F(ReviewWindowTest, SendsTheFormAndShowsTheDoneView) {
    open(201);
    GtkWindow* window = window_->window();
    EXPECT_STREQ(gtk_window_get_title(window), "Write a Review");
    // The width reads 0 until the first layout, so comparing it right after mapping could fail.
    ASSERT_TRUE(runUntil([window] { return gtk_widget_get_width(GTK_WIDGET(window)) > 0; }));
    EXPECT_EQ(gtk_widget_get_width(GTK_WIDGET(window)), 460) << "the form's width, whatever its texts";
    GtkWidget* send = button(window, "Send Review");
    ASSERT_NE(send, nullptr);
    EXPECT_FALSE(gtk_widget_get_sensitive(send));

    // The star control is found by its accessible role, which ties the test to what assistive
    // technology sees and not to a widget class.
    GtkWidget* stars = find(GTK_WIDGET(window), [](GtkWidget* widget) {
        return gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(widget)) == GTK_ACCESSIBLE_ROLE_SLIDER;
    });
    ASSERT_NE(stars, nullptr);
    // The form is filled through the review, not the widgets. No main loop runs before the checks
    // below, so the window has to follow each change at once.
    review_->setRating(4);
    review_->setName("Ada Lovelace");
    review_->setText("Fast, and it keeps out of my way.");
    // The check returns null on a match and otherwise a description of the actual value, hence the
    // comparison with nullptr.
    EXPECT_EQ(gtk_test_accessible_check_property(GTK_ACCESSIBLE(stars), GTK_ACCESSIBLE_PROPERTY_VALUE_TEXT,
                                                 "4 of 5 stars"),
              nullptr);
    EXPECT_EQ(
        gtk_test_accessible_check_property(GTK_ACCESSIBLE(stars), GTK_ACCESSIBLE_PROPERTY_LABEL, "Rating"),
        nullptr);
    EXPECT_TRUE(gtk_widget_get_sensitive(send));
    // Pictures are taken only when the variable is set. Its value is a path prefix: "/tmp/r" gives
    // /tmp/r-form.png and /tmp/r-done.png.
    if (const char* shot = std::getenv("OSTREL_REVIEW_SCREENSHOT")) {
        runUntil([] { return !g_main_context_pending(nullptr); });
        std::system((std::string("import -window root ") + shot + "-form.png").c_str());
    }

    // Emitting the signal runs the click handlers directly, without pointer input. The answer
    // arrives through the main loop, so the outcome has to be waited for.
    g_signal_emit_by_name(send, "clicked");
    ASSERT_TRUE(runUntil([this] { return review_->reviewSent(); }));
    EXPECT_EQ(server_->requests().size(), 1u);
    GtkWidget* done = button(window, "Done");
    ASSERT_NE(done, nullptr);
    // Finding the button only proves that it exists in the tree; being mapped shows that the done
    // view is the one on display.
    EXPECT_TRUE(gtk_widget_get_mapped(done) || runUntil([done] { return gtk_widget_get_mapped(done); }));
    if (const char* shot = std::getenv("OSTREL_REVIEW_SCREENSHOT")) {
        // The window shrinks to the done view: let it settle before the picture.
        const auto settle = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        runUntil([settle] { return std::chrono::steady_clock::now() > settle; });
        std::system((std::string("import -window root ") + shot + "-done.png").c_str());
    }
}

// The brand colours are the style sheet's, for the light style and the dark one, and follow the desktop's
// choice while the window is open.
TEST_F(ReviewWindowTest, TheCheckMarkTakesTheBrandColourOfTheLightOrDarkStyle) {
    // Nothing is sent in this test, so the status plays no part.
    open(201);
    GtkWidget* check = withStyleClass(window_->window(), "ostrel-review-check");
    ASSERT_NE(check, nullptr);
    AdwStyleManager* style = adw_style_manager_get_default();
    // Light comes twice so that the way back from dark is checked too.
    const struct {
        AdwColorScheme scheme;
        const char* colour;
    } cases[] = {
        {ADW_COLOR_SCHEME_FORCE_LIGHT, "#c92553"},
        {ADW_COLOR_SCHEME_FORCE_DARK, "#f07d97"},
        {ADW_COLOR_SCHEME_FORCE_LIGHT, "#c92553"},
    };
    for (const auto& c : cases) {
        adw_style_manager_set_color_scheme(style, c.scheme);
        // Polls because the new style may reach the widget only after the main loop has run.
        EXPECT_TRUE(runUntil([&] { return colour(check) == c.colour; }))
            << "dark: " << adw_style_manager_get_dark(style) << ", colour " << colour(check);
    }
    // The style manager is shared by the whole process, so a forced scheme would carry over into
    // later tests.
    adw_style_manager_set_color_scheme(style, ADW_COLOR_SCHEME_DEFAULT);
}

} // namespace
