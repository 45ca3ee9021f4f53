#include "gtk/web/AppWebView.hpp"

#include "app/runtime/AppInfo.hpp"
#include "app/windows/ContextMenuTrim.hpp"
#include "base/Localized.hpp"
#include "gtk/platform/GLibPtr.hpp"
#include "gtk/web/PageBridgeMessage.hpp"
#include "gtk/web/WebEngine.hpp"
#include "page/ShellPageInfo.hpp"

#include <utility>
#include <vector>

namespace ostrel {

namespace {

ContextMenuEntry entryFor(WebKitContextMenuItem* item) {
    if (webkit_context_menu_item_is_separator(item)) {
        return ContextMenuEntry::separator;
    }
    switch (webkit_context_menu_item_get_stock_action(item)) {
    // WebKitGTK offers Stop in Reload's place while the page is loading.
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        return ContextMenuEntry::reload;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        return ContextMenuEntry::goBack;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        return ContextMenuEntry::goForward;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        return ContextMenuEntry::openLinkInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        return ContextMenuEntry::downloadLinkedFile;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        return ContextMenuEntry::openImageInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        return ContextMenuEntry::downloadImage;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        return ContextMenuEntry::openFrameInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        return ContextMenuEntry::openMediaInNewWindow;
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
        return ContextMenuEntry::downloadMedia;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
        return ContextMenuEntry::inspectElement;
    default:
        return ContextMenuEntry::other;
    }
}

// Leaves the entries the trimming rule keeps; the menu then opens as WebKit would open it, unless
// nothing is left to show.
gboolean trimContextMenu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult* hit,
                         AppWebView* self) {
    std::vector<WebKitContextMenuItem*> items;
    std::vector<ContextMenuEntry> entries;
    for (GList* link = webkit_context_menu_get_items(menu); link != nullptr; link = link->next) {
        items.push_back(static_cast<WebKitContextMenuItem*>(link->data));
        entries.push_back(entryFor(items.back()));
    }
    const auto kept = ContextMenuTrim::kept(entries);
    std::vector<bool> keep(items.size(), false);
    for (const auto position : kept) {
        keep[position] = true;
    }
    for (std::size_t position = 0; position < items.size(); ++position) {
        if (!keep[position]) {
            webkit_context_menu_remove(menu, items[position]);
        }
    }
    self->replaceOpenLink(menu, hit);
    return kept.empty() ? TRUE : FALSE;
}

// Magnification is off, but WebKit scales the page with a pinch of its own. A zoom gesture of the view's
// that sees the pinch first (capture phase) and claims it denies it to WebKit's.
void keepPinchFromMagnifying(WebKitWebView* view) {
    GtkGesture* pinch = gtk_gesture_zoom_new();
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(pinch), GTK_PHASE_CAPTURE);
    g_signal_connect(pinch, "begin", G_CALLBACK(+[](GtkGesture* gesture, GdkEventSequence*, gpointer) {
                         gtk_gesture_set_state(gesture, GTK_EVENT_SEQUENCE_CLAIMED);
                     }),
                     nullptr);
    gtk_widget_add_controller(GTK_WIDGET(view), GTK_EVENT_CONTROLLER(pinch));
}

// Workaround: WebKitGTK reads the keys' editing bindings from a GtkTextView of its own inside the web
// view, and that text view's own Ctrl+. and Ctrl+; open GTK's emoji chooser on it, even where the page has
// no text to insert into. The chooser then takes the keys and clicks meant for the page (Ctrl+. is one
// the page needs), and leaves the keyboard focus with that text view when it closes. The page still gets
// both keys. Remove once WebKitGTK no longer opens that chooser (2.50 does).
void keepEmojiChooserOffKeyBindings(WebKitWebView* view) {
    for (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(view)); child;
         child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_TEXT_VIEW(child)) {
            // The text view offers its chooser only without this hint.
            gtk_text_view_set_input_hints(GTK_TEXT_VIEW(child), GTK_INPUT_HINT_NO_EMOJI);
        }
    }
}

GObjectPtr<WebKitSettings> makeSettings() {
    GObjectPtr<WebKitSettings> settings{webkit_settings_new()};
    webkit_settings_set_user_agent_with_application_details(settings.get(), "OstrelCode",
                                                            AppInfo::version().c_str());
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
    return settings;
}

GObjectPtr<WebKitUserContentManager> makeContentManager() {
    GObjectPtr<WebKitUserContentManager> manager{webkit_user_content_manager_new()};
    const std::string source = ShellPageInfo::script(AppInfo::version(), true);
    const GOwnedPtr<WebKitUserScript, webkit_user_script_unref> script{
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)};
    webkit_user_content_manager_add_script(manager.get(), script.get());
    return manager;
}

} // namespace

AppWebView::AppWebView(WebSession::Page page, MessageHandler onMessage)
    : page_(page), onMessage_(std::move(onMessage)) {
    const auto settings = makeSettings();
    const auto contentManager = makeContentManager();
    view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", WebEngine::networkSession(), "settings",
                     settings.get(), "user-content-manager", contentManager.get(), nullptr))));
    // Transparent, so that the window's own background shows under the page and while it loads.
    const GdkRGBA transparent{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_.get(), &transparent);

    keepEmojiChooserOffKeyBindings(view_.get());
    keepPinchFromMagnifying(view_.get());
    g_signal_connect(view_.get(), "context-menu", G_CALLBACK(trimContextMenu), this);
    g_signal_connect(view_.get(), "user-message-received",
                     G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* message, gpointer self) -> gboolean {
                         if (g_strcmp0(webkit_user_message_get_name(message), PageBridgeMessage::name) != 0) {
                             return FALSE;
                         }
                         static_cast<const AppWebView*>(self)->received(message);
                         return TRUE;
                     }),
                     this);
}

AppWebView::~AppWebView() {
    // The window that packed the view may hold it a little longer than this object lives.
    g_signal_handlers_disconnect_by_data(view_.get(), this);
}

void AppWebView::replaceOpenLink(WebKitContextMenu* menu, WebKitHitTestResult* hit) {
    const char* link = webkit_hit_test_result_get_link_uri(hit);
    if (!onOpenLink_ || link == nullptr) {
        return;
    }
    gint position = 0;
    for (GList* entry = webkit_context_menu_get_items(menu); entry != nullptr;
         entry = entry->next, ++position) {
        auto* item = static_cast<WebKitContextMenuItem*>(entry->data);
        if (webkit_context_menu_item_get_stock_action(item) != WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK) {
            continue;
        }
        // WebKit's own item loads the link as a navigation of no one's doing, which the window refuses
        // for an outside address; this one follows it as the click of a person.
        GObjectPtr<GSimpleAction> action{g_simple_action_new("open-link", G_VARIANT_TYPE_STRING)};
        g_signal_connect(action.get(), "activate",
                         G_CALLBACK(+[](GSimpleAction*, GVariant* address, AppWebView* self) {
                             if (const auto url = URL::parse(g_variant_get_string(address, nullptr))) {
                                 self->onOpenLink_(*url);
                             }
                         }),
                         this);
        WebKitContextMenuItem* replacement = webkit_context_menu_item_new_from_gaction(
            G_ACTION(action.get()), localized("Open Link").c_str(), g_variant_new_string(link));
        webkit_context_menu_remove(menu, item);
        webkit_context_menu_insert(menu, replacement, position);
        return;
    }
}

void AppWebView::received(WebKitUserMessage* message) const {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr ||
        !g_variant_is_of_type(parameters, G_VARIANT_TYPE(PageBridgeMessage::parametersType))) {
        return;
    }
    const char* body = nullptr;
    gboolean isMainFrame = FALSE;
    const char* origin = nullptr;
    // Borrowed strings ("&s"), valid while the message lives.
    g_variant_get(parameters, "(&sb&s)", &body, &isMainFrame, &origin);
    onMessage_(WebSession::bridgedMessage(body, isMainFrame, origin));
}

} // namespace ostrel
