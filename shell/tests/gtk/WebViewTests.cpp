// A real web view under Xvfb, loading pages from loopback servers of the test's own: what reaches the
// shell when frames post, what hostile pages cannot make of it, and what the view itself offers.

#include "app/runtime/AppInfo.hpp"
#include "gtk/web/AppWebView.hpp"
#include "gtk/web/WebEngine.hpp"
#include "support/RawHTTPServer.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Last: the X11 headers define macros (None, Status) that clash with names in the others.
#include <gdk/x11/gdkx.h>

using namespace ostrel;
using json = nlohmann::json;
using ostrel::testing::RawHTTPServer;

namespace {

// Every page of the test comes from one of two loopback origins, "home" and "other".
enum class Origin { home, other, opaque };

// Pages by path. The same pages are served on both origins; {home} and {other} stand for their ports.
const std::map<std::string, std::string>& pages() {
    // Gives the main page a way to post and to make frames, and to say when it is finished.
    static const std::string prelude = R"(<!doctype html><meta charset="utf-8"><body><script>
const bridge = window.webkit.messageHandlers.ostrel;
const shellInfo = window.__ostrelShellInfo ?? null;
function done() { bridge.postMessage({t: "done"}); }
function frame(src, properties) {
    return new Promise(resolve => {
        const element = document.createElement("iframe");
        Object.assign(element, properties ?? {});
        element.onload = () => resolve(element);
        if (src) element.src = src;
        document.body.appendChild(element);
    });
}
</script><script>)";
    static const std::string end = "</script>";
    static const std::map<std::string, std::string> all{
        // Posts its tag (the query) with what it sees of the shell.
        {"/child", R"(<!doctype html><script>
window.webkit.messageHandlers.ostrel.postMessage(
    {tag: location.search.slice(1), shellInfo: window.__ostrelShellInfo ?? null});
</script>)"},
        {"/frames", prelude + R"(
bridge.postMessage({tag: "main", shellInfo, userAgent: navigator.userAgent});
Promise.all([
    frame("/child?same-origin"),
    frame("http://127.0.0.1:{other}/child?other-origin"),
    frame("/child?sandboxed", {sandbox: "allow-scripts"}),
    frame(null, {srcdoc: "<script>webkit.messageHandlers.ostrel.postMessage({tag: 'srcdoc'})</scr" + "ipt>"}),
]).then(done);
)" + end},
        // A frame that tries to speak for the main frame through extra arguments and other receivers.
        {"/forge", R"(<!doctype html><script>
const post = window.webkit.messageHandlers.ostrel.postMessage;
post({tag: "forged-arguments"}, {isMainFrame: true, origin: "http://127.0.0.1:{home}"}, true);
post.call(top, {tag: "forged-receiver"});
Reflect.apply(post, parent, [{tag: "forged-apply"}]);
</script>)"},
        // A frame that tries to swap out its own bridge, then posts through whatever it is left with.
        {"/replace", R"(<!doctype html><script>
const original = window.webkit.messageHandlers.ostrel.postMessage;
const fake = {postMessage() {}};
for (const attempt of [
    () => { window.webkit = {messageHandlers: {ostrel: fake}}; },
    () => { delete window.webkit; },
    () => Object.defineProperty(window, "webkit", {value: {messageHandlers: {ostrel: fake}}}),
    () => { window.webkit.messageHandlers.ostrel = fake; },
    () => { delete window.webkit.messageHandlers.ostrel; },
    () => { window.webkit.messageHandlers.ostrel.postMessage = fake.postMessage; },
    () => Object.defineProperty(window.webkit.messageHandlers.ostrel, "postMessage", {value: fake.postMessage}),
]) {
    try { attempt(); } catch {}
}
window.webkit.messageHandlers.ostrel.postMessage(
    {tag: "after-replacing", unchanged: window.webkit.messageHandlers.ostrel.postMessage === original});
</script>)"},
        // A frame of another origin that reaches for the main frame's bridge.
        {"/reach-top", R"(<!doctype html><script>
for (const target of [top, parent]) {
    try { target.webkit.messageHandlers.ostrel.postMessage({tag: "through-top"}); } catch {}
}
window.webkit.messageHandlers.ostrel.postMessage({tag: "own-bridge"});
</script>)"},
        {"/hostile-frames", prelude + R"(
Promise.all([
    frame("http://127.0.0.1:{other}/forge"),
    frame("http://127.0.0.1:{other}/replace"),
    frame("http://127.0.0.1:{other}/reach-top"),
    frame("/replace"),
]).then(done);
)" + end},
        // The main frame hands its own bridge to a same-origin frame it controls. Frames of one origin
        // can run script in each other, so each can call the other's bridge, which speaks for its own
        // frame as it would if the script ran there; the boundary is the origin.
        {"/swap-child-bridge", prelude + R"(
frame("/child?before-swap").then(element => {
    const child = element.contentWindow;
    try { child.webkit = window.webkit; } catch {}
    try { Object.defineProperty(child, "webkit", {value: window.webkit}); } catch {}
    child.eval('webkit.messageHandlers.ostrel.postMessage({tag: "after-swap"})');
    child.eval('top.webkit.messageHandlers.ostrel.postMessage({tag: "child-through-top"})');
    child.webkit.messageHandlers.ostrel.postMessage({tag: "parent-through-child"});
    done();
});
)" + end},
        // A function kept from a frame's earlier document, called after the frame moved to another origin.
        {"/stale", prelude + R"(
frame("/child?before-navigation").then(element => {
    const stale = element.contentWindow.webkit.messageHandlers.ostrel.postMessage;
    element.onload = () => { stale({tag: "stale"}); done(); };
    element.src = "http://127.0.0.1:{other}/child?after-navigation";
});
)" + end},
        // A function kept from a frame that is no longer in the page: it still speaks for that frame.
        {"/detached", prelude + R"(
frame("/child?attached").then(element => {
    const kept = element.contentWindow.webkit.messageHandlers.ostrel.postMessage;
    element.remove();
    kept({tag: "detached"});
    done();
});
)" + end},
        // The same, called again and again while the engine tears the frame down.
        {"/long-detached", prelude + R"(
frame("/child?attached").then(element => {
    const kept = element.contentWindow.webkit.messageHandlers.ostrel.postMessage;
    element.remove();
    let calls = 0;
    const timer = setInterval(() => {
        kept({tag: "detached"});
        document.body.appendChild(document.createElement("iframe")).remove();
        if (++calls === 50) { clearInterval(timer); done(); }
    }, 20);
});
)" + end},
        // Places to right-click: a link, an image and the bare page.
        {"/menu", prelude + R"(
document.body.style.margin = "0";
document.body.insertAdjacentHTML("beforeend",
    '<a href="/child?clicked" style="position: absolute; left: 0; top: 0; width: 300px; height: 100px; ' +
    'display: block">a link</a><img alt="" style="position: absolute; left: 0; top: 200px; width: 300px; ' +
    'height: 100px" src="data:image/svg+xml,%3Csvg xmlns=%22http://www.w3.org/2000/svg%22 width=%2230%22 ' +
    'height=%2210%22%3E%3Crect width=%2230%22 height=%2210%22 fill=%22teal%22/%3E%3C/svg%3E">');
document.querySelector("img").decode().then(done);
)" + end},
        // Values without a JSON form.
        {"/garbage", prelude + R"(
const cyclic = {};
cyclic.self = cyclic;
bridge.postMessage(function () {});
bridge.postMessage(cyclic);
bridge.postMessage(undefined);
bridge.postMessage();
bridge.postMessage(Symbol("x"));
bridge.postMessage(10n);
bridge.postMessage({toJSON() { throw new Error("no"); }});
bridge.postMessage({tag: "after-garbage"});
done();
)" + end},
    };
    return all;
}

// The "tag" a test page gives its post, or "" for other values.
std::string tagOf(const WebSession::PostedMessage& message) {
    if (!message.body.is_object()) {
        return {};
    }
    const auto tag = message.body.find("tag");
    return tag != message.body.end() && tag->is_string() ? tag->get<std::string>() : std::string();
}

std::string replaced(std::string text, const std::string& name, int port) {
    for (std::size_t at; (at = text.find(name)) != std::string::npos;) {
        text.replace(at, name.size(), std::to_string(port));
    }
    return text;
}

class WebView : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gtk_init();
        // Named the way the app names it, through "..".
        useWebExtensionDirectory(std::filesystem::path(OSTREL_WEB_EXTENSION_DIR) / ".." / "web-extension");
        const auto serve = [](const RawHTTPServer::Request& request) {
            const auto path = request.target.substr(0, request.target.find('?'));
            const auto found = pages().find(path);
            if (found == pages().end()) {
                return RawHTTPServer::answer(404, "");
            }
            const auto body = replaced(replaced(found->second, "{home}", ports.home), "{other}", ports.other);
            return RawHTTPServer::answer(200, body, "Content-Type: text/html; charset=utf-8\r\n");
        };
        home = new RawHTTPServer(serve);
        other = new RawHTTPServer(serve);
        ports.home = home->port();
        ports.other = other->port();

        webView = new AppWebView(WebSession::Page::main, [](const WebSession::PostedMessage& message) {
            posted.push_back(message);
            finished = finished || (message.isMainFrame && message.body == json{{"t", "done"}});
        });
        g_signal_connect(webView->view(), "web-process-terminated",
                         G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
                             webProcessEnded = true;
                         }),
                         nullptr);
        window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_title(window, "web view test");
        gtk_window_set_default_size(window, 800, 600);
        gtk_window_set_child(window, GTK_WIDGET(webView->view()));
        gtk_window_present(window);
    }

    static void TearDownTestSuite() {
        gtk_window_destroy(window);
        delete webView;
        delete other;
        delete home;
    }

    // Runs the main loop until the condition holds, or for at most a minute, a guard against a hang
    // only: what a test waits for normally comes within a second.
    template <class Condition>
    static void waitUntil(const Condition& condition) {
        bool gaveUp = false;
        const guint guard = g_timeout_add_seconds(
            60, +[](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &gaveUp);
        while (!condition() && !gaveUp) {
            g_main_context_iteration(nullptr, TRUE);
        }
        if (!gaveUp) {
            g_source_remove(guard);
        }
    }

    // Loads the page from the home origin and gathers what its frames post until it says it is done.
    static std::vector<WebSession::PostedMessage> load(const std::string& path) {
        posted.clear();
        finished = false;
        const auto url = "http://127.0.0.1:" + std::to_string(ports.home) + path;
        webkit_web_view_load_uri(webView->view(), url.c_str());
        waitUntil([] { return finished || webProcessEnded; });
        EXPECT_FALSE(webProcessEnded) << "the web process ended on " << path;
        EXPECT_TRUE(finished) << path << " never said it was done";
        return posted;
    }

    // Right-clicks a point of the view through the X server, as a user's mouse would.
    static void rightClick(float x, float y) {
        const graphene_point_t inView = GRAPHENE_POINT_INIT(x, y);
        graphene_point_t inWindow;
        ASSERT_TRUE(
            gtk_widget_compute_point(GTK_WIDGET(webView->view()), GTK_WIDGET(window), &inView, &inWindow));
        double surfaceX = 0;
        double surfaceY = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(window), &surfaceX, &surfaceY);
        const auto xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window)));
        const auto command = "xdotool mousemove --window " + std::to_string(xid) + " " +
                             std::to_string(static_cast<int>(inWindow.x + surfaceX)) + " " +
                             std::to_string(static_cast<int>(inWindow.y + surfaceY)) + " click 3";
        gint status = -1;
        ASSERT_TRUE(g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr));
        ASSERT_TRUE(g_spawn_check_wait_status(status, nullptr)) << command;
    }

    static std::string originText(Origin origin) {
        switch (origin) {
        case Origin::home:
            return "http://127.0.0.1:" + std::to_string(ports.home);
        case Origin::other:
            return "http://127.0.0.1:" + std::to_string(ports.other);
        case Origin::opaque:
            return "(opaque)";
        }
        return {};
    }

    static std::string originOf(const WebSession::PostedMessage& message) {
        if (message.originProtocol.empty() && message.originHost.empty() && !message.originPort) {
            return "(opaque)";
        }
        auto text = message.originProtocol + "://" + message.originHost;
        return message.originPort ? text + ":" + std::to_string(*message.originPort) : text;
    }

    static GtkWindow* window;
    static AppWebView* webView;
    static RawHTTPServer* home;
    static RawHTTPServer* other;
    static struct Ports {
        std::atomic<int> home;
        std::atomic<int> other;
    } ports;
    static std::vector<WebSession::PostedMessage> posted;
    static bool finished;
    static bool webProcessEnded;
};

GtkWindow* WebView::window = nullptr;
AppWebView* WebView::webView = nullptr;
RawHTTPServer* WebView::home = nullptr;
RawHTTPServer* WebView::other = nullptr;
WebView::Ports WebView::ports{};
std::vector<WebSession::PostedMessage> WebView::posted;
bool WebView::finished = false;
bool WebView::webProcessEnded = false;

// One post as the test expects it: its tag, whether the engine called its frame the main frame, and
// the frame's origin.
struct Post {
    std::string tag;
    bool mainFrame;
    Origin origin;
};

TEST_F(WebView, EachPostCarriesTheEnginesWordOnItsFrame) {
    struct Case {
        const char* page;
        std::vector<Post> posts; // tagged posts, in any order; untagged ones are "done" and garbage
        int untagged;
    };
    const Case cases[] = {
        {"/frames",
         {{"main", true, Origin::home},
          {"same-origin", false, Origin::home},
          {"other-origin", false, Origin::other},
          {"sandboxed", false, Origin::opaque},
          {"srcdoc", false, Origin::home}},
         1},
        // Extra arguments and receivers change nothing; the bridge cannot be replaced; the main frame's
        // bridge is out of reach for another origin.
        {"/hostile-frames",
         {{"forged-arguments", false, Origin::other},
          {"forged-receiver", false, Origin::other},
          {"forged-apply", false, Origin::other},
          {"after-replacing", false, Origin::other},
          {"after-replacing", false, Origin::home},
          {"own-bridge", false, Origin::other}},
         1},
        {"/swap-child-bridge",
         {{"before-swap", false, Origin::home},
          {"after-swap", false, Origin::home},
          {"child-through-top", true, Origin::home},
          {"parent-through-child", false, Origin::home}},
         1},
        {"/stale",
         {{"before-navigation", false, Origin::home}, {"after-navigation", false, Origin::other}},
         1},
        {"/detached", {{"attached", false, Origin::home}, {"detached", false, Origin::home}}, 1},
        {"/garbage", {{"after-garbage", true, Origin::home}}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        std::vector<std::string> expected;
        for (const auto& post : c.posts) {
            expected.push_back(post.tag + (post.mainFrame ? " main " : " sub ") + originText(post.origin));
        }
        std::vector<std::string> seen;
        int untagged = 0;
        for (const auto& message : load(c.page)) {
            EXPECT_EQ(message.handlerName, "ostrel");
            const auto tag = tagOf(message);
            if (tag.empty()) {
                // "done", or garbage, which arrives as a null body.
                const json done{{"t", "done"}};
                EXPECT_TRUE(message.body.is_null() || message.body == done) << message.body;
                EXPECT_TRUE(message.isMainFrame);
                EXPECT_EQ(originOf(message), originText(Origin::home));
                ++untagged;
                continue;
            }
            seen.push_back(tag + (message.isMainFrame ? " main " : " sub ") + originOf(message));
        }
        std::sort(expected.begin(), expected.end());
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(untagged, c.untagged);
    }
}

TEST_F(WebView, AFunctionKeptFromAFrameThatIsGoneNeverSpeaksForTheMainFrame) {
    for (const auto& message : load("/long-detached")) {
        if (tagOf(message) == "detached") {
            EXPECT_FALSE(message.isMainFrame);
            EXPECT_EQ(originOf(message), originText(Origin::home));
        }
    }
}

// A menu as the test sees it: each item's stock action, 0 for a separator.
using MenuActions = std::vector<int>;

TEST_F(WebView, ContextMenusLeaveOutTheBrowsersActions) {
    load("/menu");
    std::vector<MenuActions> menus;
    // Runs after the view's own handler, so it sees the menu as it would open; keeps it from opening.
    const auto recorder = g_signal_connect_after(
        webView->view(), "context-menu",
        G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*,
                       gpointer data) -> gboolean {
            MenuActions actions;
            for (GList* link = webkit_context_menu_get_items(menu); link != nullptr; link = link->next) {
                auto* item = static_cast<WebKitContextMenuItem*>(link->data);
                actions.push_back(webkit_context_menu_item_is_separator(item)
                                      ? 0
                                      : static_cast<int>(webkit_context_menu_item_get_stock_action(item)));
            }
            static_cast<std::vector<MenuActions>*>(data)->push_back(actions);
            return TRUE;
        }),
        &menus);
    // The bare page offers only the browser's back, forward and reload (or stop): no menu opens at all.
    // Counts every menu the engine asks for, before any handler may drop it.
    int requested = 0;
    const auto signal = g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW);
    const auto hook = g_signal_add_emission_hook(
        signal, 0,
        +[](GSignalInvocationHint*, guint, const GValue*, gpointer count) -> gboolean {
            return ++*static_cast<int*>(count), TRUE;
        },
        &requested, nullptr);
    // One click at a time: a click that comes while the engine still handles the last one is dropped.
    for (const auto& [x, y] : {std::pair{600.0F, 500.0F}, {150.0F, 50.0F}, {150.0F, 250.0F}}) {
        const int before = requested;
        rightClick(x, y);
        waitUntil([&requested, before] { return requested > before; });
    }
    g_signal_remove_emission_hook(signal, hook);
    g_signal_handler_disconnect(webView->view(), recorder);
    ASSERT_EQ(menus.size(), 2u);

    const std::vector<int> removed{
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
        WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
        WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
    };
    const int expected[] = {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD,
                            WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD};
    for (std::size_t index = 0; index < menus.size(); ++index) {
        const auto& menu = menus[index];
        SCOPED_TRACE(::testing::PrintToString(menu));
        EXPECT_NE(std::find(menu.begin(), menu.end(), expected[index]), menu.end());
        for (const auto action : removed) {
            EXPECT_EQ(std::find(menu.begin(), menu.end(), action), menu.end()) << action;
        }
        ASSERT_FALSE(menu.empty());
        EXPECT_NE(menu.front(), 0);
        EXPECT_NE(menu.back(), 0);
        EXPECT_EQ(std::adjacent_find(menu.begin(), menu.end(), [](int a, int b) { return a == 0 && b == 0; }),
                  menu.end());
    }
}

TEST_F(WebView, TheBridgeCannotBeReplaced) {
    for (const auto& message : load("/hostile-frames")) {
        if (tagOf(message) == "after-replacing") {
            EXPECT_EQ(message.body.value("unchanged", false), true) << originOf(message);
        }
    }
}

TEST_F(WebView, TheMainFrameAloneGetsThePageInfoAndTheUserAgentNamesTheApp) {
    const auto expectedInfo = json{
        {"closeButton", false}, {"direct", true}, {"settingsWindow", true}, {"version", AppInfo::version()}};
    const auto suffix = "OstrelCode/" + AppInfo::version();
    int checked = 0;
    for (const auto& message : load("/frames")) {
        const auto tag = tagOf(message);
        if (tag == "main") {
            EXPECT_EQ(message.body["shellInfo"], expectedInfo);
            const auto userAgent = message.body.value("userAgent", "");
            EXPECT_TRUE(userAgent.ends_with(" " + suffix)) << userAgent;
            ++checked;
        } else if (tag == "same-origin" || tag == "other-origin") {
            EXPECT_TRUE(message.body["shellInfo"].is_null()) << tag;
            ++checked;
        }
    }
    EXPECT_EQ(checked, 3);
    for (const auto* server : {home, other}) {
        for (const auto& request : server->requests()) {
            EXPECT_TRUE(request.headers.at("user-agent").ends_with(" " + suffix))
                << request.headers.at("user-agent");
        }
    }
}

} // namespace
