// The page bridge, loaded into every web process: gives each frame
// window.webkit.messageHandlers.ostrel.postMessage(value) and sends each posted value to the view with
// what the engine knows about the posting frame. Nothing here trusts a value the page can touch: the
// frame is the one the function was made for, and the origin is read in a script world of our own.

#include "gtk/platform/GLibPtr.hpp"
#include "gtk/platform/GObjectPtr.hpp"
#include "gtk/web/PageBridgeMessage.hpp"

#include <webkit/webkit-web-process-extension.h>

#include <string>

namespace {

using ostrel::GCharPtr;
using ostrel::GObjectPtr;

WebKitWebProcessExtension* bridgeExtension = nullptr;
// Reads origins where page scripts cannot reach: a page may redefine anything in its own world.
WebKitScriptWorld* originWorld = nullptr;

// One frame's function. The frame is held weakly: a page can keep a frame's function after the frame
// is gone, and a call after that does nothing.
struct Binding {
    guint64 pageID;
    GWeakRef frame;

    Binding(guint64 page, WebKitFrame* target) : pageID(page) { g_weak_ref_init(&frame, target); }
    ~Binding() { g_weak_ref_clear(&frame); }
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;
};

// The posted value as JSON, or "" when it has none (a function, undefined, a cycle, a throwing toJSON).
// Runs page code (getters, toJSON), so everything about the frame is read afterwards.
std::string jsonOf(JSCValue* value) {
    JSCContext* context = jsc_value_get_context(value);
    const GCharPtr text(jsc_value_to_json(value, 0));
    if (!text) {
        jsc_context_clear_exception(context);
        return {};
    }
    return text.get();
}

std::string securityOrigin(WebKitFrame* frame) {
    GObjectPtr<JSCContext> context{webkit_frame_get_js_context_for_script_world(frame, originWorld)};
    GObjectPtr<JSCValue> origin{jsc_context_evaluate(context.get(), "origin", -1)};
    if (!jsc_value_is_string(origin.get())) {
        return "null";
    }
    const GCharPtr text(jsc_value_to_string(origin.get()));
    return text.get();
}

void post(GPtrArray* arguments, gpointer data) {
    auto* binding = static_cast<Binding*>(data);
    // Called with nothing, the page posted undefined, which has no JSON form either.
    const std::string json =
        arguments->len == 0 ? std::string() : jsonOf(static_cast<JSCValue*>(arguments->pdata[0]));

    GObjectPtr<WebKitFrame> frame{static_cast<WebKitFrame*>(g_weak_ref_get(&binding->frame))};
    WebKitWebPage* page = webkit_web_process_extension_get_page(bridgeExtension, binding->pageID);
    if (frame == nullptr || page == nullptr) {
        return;
    }
    // A frame that has lost its document has no address and no script context to ask for.
    const char* address = webkit_frame_get_uri(frame.get());
    if (address == nullptr || *address == '\0') {
        return;
    }
    // The function must belong to the frame's present document: one kept from a document the frame has
    // since left would otherwise speak with the origin of whatever the frame shows now.
    GObjectPtr<JSCContext> current{
        webkit_frame_get_js_context_for_script_world(frame.get(), webkit_script_world_get_default())};
    if (current.get() != jsc_context_get_current()) {
        return;
    }
    GVariant* parameters =
        g_variant_new(ostrel::PageBridgeMessage::parametersType, json.c_str(),
                      webkit_frame_is_main_frame(frame.get()), securityOrigin(frame.get()).c_str());
    webkit_web_page_send_message_to_view(page,
                                         webkit_user_message_new(ostrel::PageBridgeMessage::name, parameters),
                                         nullptr, nullptr, nullptr);
}

// A property the page can neither replace nor delete nor redefine.
void defineFixed(JSCValue* object, const char* name, JSCValue* value) {
    jsc_value_object_define_property_data(object, name, static_cast<JSCValuePropertyFlags>(0), value);
}

// File panels are for the main frame's page alone. A click that would open one in a subframe (on a file
// input, directly or through its label or keys) loses its default action, which is what opens the panel.
// The listener lives in the script world of our own, out of reach of the page's scripts, and goes first.
void keepFilePanelsFromSubframe(WebKitFrame* frame) {
    if (webkit_frame_is_main_frame(frame)) {
        return;
    }
    GObjectPtr<JSCContext> context{webkit_frame_get_js_context_for_script_world(frame, originWorld)};
    GObjectPtr<JSCValue> result{jsc_context_evaluate(context.get(), R"(
addEventListener("click", (event) => {
    const target = event.composedPath()[0];
    if (target instanceof HTMLInputElement && target.type === "file") {
        event.preventDefault();
    }
}, true);)",
                                                     -1)};
}

void installBridge(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
    keepFilePanelsFromSubframe(frame);
    GObjectPtr<JSCContext> context{webkit_frame_get_js_context_for_script_world(frame, world)};
    GObjectPtr<JSCValue> postMessage{jsc_value_new_function_variadic(
        context.get(), "postMessage", G_CALLBACK(post), new Binding(webkit_web_page_get_id(page), frame),
        [](gpointer binding) { delete static_cast<Binding*>(binding); }, G_TYPE_NONE)};
    GObjectPtr<JSCValue> handler{jsc_value_new_object(context.get(), nullptr, nullptr)};
    GObjectPtr<JSCValue> handlers{jsc_value_new_object(context.get(), nullptr, nullptr)};
    GObjectPtr<JSCValue> webkit{jsc_value_new_object(context.get(), nullptr, nullptr)};
    defineFixed(handler.get(), "postMessage", postMessage.get());
    defineFixed(handlers.get(), "ostrel", handler.get());
    defineFixed(webkit.get(), "messageHandlers", handlers.get());
    GObjectPtr<JSCValue> global{jsc_context_get_global_object(context.get())};
    defineFixed(global.get(), "webkit", webkit.get());
}

} // namespace

extern "C" G_MODULE_EXPORT void
webkit_web_process_extension_initialize(WebKitWebProcessExtension* extension) {
    bridgeExtension = extension;
    originWorld = webkit_script_world_new();
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(installBridge),
                     nullptr);
}
