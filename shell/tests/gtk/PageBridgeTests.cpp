// A real web view under Xvfb, loading pages from loopback servers of the test's own: what reaches the
// shell when frames post, and what hostile pages cannot make of it.

#include "AppInfo.hpp"
#include "support/RawHTTPServer.hpp"
#include "web/AppWebView.hpp"
#include "web/WebEngine.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

class PageBridge : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gtk_init();
        useWebExtensionDirectory(OSTREL_WEB_EXTENSION_DIR);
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

    // Loads the page from the home origin and gathers what its frames post until it says it is done.
    static std::vector<WebSession::PostedMessage> load(const std::string& path) {
        posted.clear();
        finished = false;
        const auto url = "http://127.0.0.1:" + std::to_string(ports.home) + path;
        webkit_web_view_load_uri(webView->view(), url.c_str());
        // Only a guard against a hang; a page normally finishes well within a second.
        bool gaveUp = false;
        const guint guard = g_timeout_add_seconds(
            60, +[](gpointer flag) { return *static_cast<bool*>(flag) = true, G_SOURCE_REMOVE; }, &gaveUp);
        while (!finished && !gaveUp && !webProcessEnded) {
            g_main_context_iteration(nullptr, TRUE);
        }
        if (!gaveUp) {
            g_source_remove(guard);
        }
        EXPECT_FALSE(webProcessEnded) << "the web process ended on " << path;
        EXPECT_TRUE(finished) << path << " never said it was done";
        return posted;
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

GtkWindow* PageBridge::window = nullptr;
AppWebView* PageBridge::webView = nullptr;
RawHTTPServer* PageBridge::home = nullptr;
RawHTTPServer* PageBridge::other = nullptr;
PageBridge::Ports PageBridge::ports{};
std::vector<WebSession::PostedMessage> PageBridge::posted;
bool PageBridge::finished = false;
bool PageBridge::webProcessEnded = false;

// One post as the test expects it: its tag, whether the engine called its frame the main frame, and
// the frame's origin.
struct Post {
    std::string tag;
    bool mainFrame;
    Origin origin;
};

TEST_F(PageBridge, EachPostCarriesTheEnginesWordOnItsFrame) {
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

TEST_F(PageBridge, AFunctionKeptFromAFrameThatIsGoneNeverSpeaksForTheMainFrame) {
    for (const auto& message : load("/long-detached")) {
        if (tagOf(message) == "detached") {
            EXPECT_FALSE(message.isMainFrame);
            EXPECT_EQ(originOf(message), originText(Origin::home));
        }
    }
}

TEST_F(PageBridge, TheBridgeCannotBeReplaced) {
    for (const auto& message : load("/hostile-frames")) {
        if (tagOf(message) == "after-replacing") {
            EXPECT_EQ(message.body.value("unchanged", false), true) << originOf(message);
        }
    }
}

TEST_F(PageBridge, TheMainFrameAloneGetsThePageInfoAndTheUserAgentNamesTheApp) {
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
