/*
 * Puts a page's script dialogs and file choosers on screen as native dialogs and carries the
 * answers back to WebKit without blocking the main loop. Each open script dialog has a heap
 * record, listed by its owner and passed to the response signal; answering, by the user or by
 * cancelAll(), takes the record off the list, frees it and lets the page go on. File and folder
 * requests share one path, which tries the portal first and GTK's chooser second, and ends in a
 * callback with URIs that each caller turns into local paths.
 */
#include "gtk/web/PageDialogs.hpp"

#include "base/Localized.hpp"
#include "gtk/platform/GLibPtr.hpp"
#include "gtk/platform/GObjectPtr.hpp"
#include "gtk/platform/LocalFolder.hpp"
#include "gtk/platform/PortalFileChooser.hpp"

#include <adwaita.h>

#include <memory>
#include <string>
#include <vector>

namespace ostrel::PageDialogs {

namespace {

// The parent to attach a dialog to: the window while it shows, else none.
GtkWindow* parentFor(GtkWindow* window) {
    return window && gtk_widget_get_visible(GTK_WIDGET(window)) ? window : nullptr;
}

} // namespace

// One unanswered dialog. The reference to WebKit's dialog keeps the page's question open after the
// signal that brought it has returned; the widgets are borrowed.
struct ScriptDialogs::Pending {
    ScriptDialogs* owner;
    GOwnedPtr<WebKitScriptDialog, webkit_script_dialog_unref> dialog;
    GtkWidget* alert;
    GtkWidget* entry; // prompts only
};

// Ends one dialog, whether called by the signal or by cancelAll(). It takes ownership of the
// record, so it may run only once for each.
void ScriptDialogs::answered(AdwMessageDialog*, const char* response, gpointer data) {
    const std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    // Answered once: a close that follows the response must not come back here.
    g_signal_handlers_disconnect_by_data(pending->alert, pending.get());
    std::erase(pending->owner->open_, pending.get());
    // Any other response, such as the close response, counts as a refusal.
    const bool ok = g_strcmp0(response, "ok") == 0;
    WebKitScriptDialog* dialog = pending->dialog.get();
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, ok);
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // A prompt closed without text gives the page null, the answer for Cancel.
        if (ok) {
            webkit_script_dialog_prompt_set_text(dialog, gtk_editable_get_text(GTK_EDITABLE(pending->entry)));
        }
        break;
    // An alert carries no answer; closing it below is enough.
    default:
        break;
    }
    // Lets the waiting page continue, so the answer has to be set before this.
    webkit_script_dialog_close(dialog);
}

// The records point back to this object, so none may outlive it.
ScriptDialogs::~ScriptDialogs() {
    cancelAll();
}

void ScriptDialogs::answer(WebKitScriptDialog* dialog, GtkWindow* window) {
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    // Confirming here means leaving the page.
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        webkit_script_dialog_close(dialog);
        return;
    }
    GtkWidget* alert =
        adw_message_dialog_new(parentFor(window), nullptr, webkit_script_dialog_get_message(dialog));
    auto* message = ADW_MESSAGE_DIALOG(alert);
    GtkWidget* entry = nullptr;
    // A lone OK button needs no close response, since an alert ends the same way whichever
    // response arrives.
    if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
        adw_message_dialog_add_response(message, "ok", localized("OK").c_str());
    } else {
        adw_message_dialog_add_response(message, "cancel", localized("Cancel").c_str());
        adw_message_dialog_add_response(message, "ok", localized("OK").c_str());
        adw_message_dialog_set_close_response(message, "cancel");
    }
    adw_message_dialog_set_default_response(message, "ok");
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        entry = gtk_entry_new();
        gtk_editable_set_text(GTK_EDITABLE(entry), webkit_script_dialog_prompt_get_default_text(dialog));
        // Enter in the field then gives the default response, OK.
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_widget_set_size_request(entry, 280, 24);
        adw_message_dialog_set_extra_child(message, entry);
    }
    gtk_window_set_modal(GTK_WINDOW(alert), TRUE);
    // The list and the signal handler share this raw pointer; answered() frees it.
    auto* pending = new Pending{
        this, GOwnedPtr<WebKitScriptDialog, webkit_script_dialog_unref>{webkit_script_dialog_ref(dialog)},
        alert, entry};
    open_.push_back(pending);
    g_signal_connect(alert, "response", G_CALLBACK(answered), pending);
    gtk_window_present(GTK_WINDOW(alert));
}

// Answers through the same path as a click, then destroys each window, because no response of the
// dialog's own closes it here.
void ScriptDialogs::cancelAll() {
    // Each answer takes its dialog off the list.
    const std::vector<Pending*> open = open_;
    for (Pending* pending : open) {
        // Held across the answer, since the record with the alert's pointer is gone when
        // answered() returns.
        const GObjectPtr<GtkWindow> alert{GTK_WINDOW(g_object_ref(pending->alert))};
        answered(ADW_MESSAGE_DIALOG(alert.get()), "cancel", pending);
        gtk_window_destroy(alert.get());
    }
}

namespace {

using Chosen = std::function<void(std::vector<std::string> uris)>;

// GTK's own dialog; done gets the chosen files' URIs, none when the user cancelled.
void chooseWithGtk(GtkWindow* window, const PortalFileChooser::Request& request, Chosen done) {
    // The native chooser is no widget that GTK keeps alive: the reference returned here lasts
    // until the response handler drops it. An empty title becomes null, which leaves the title to
    // GTK.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.empty() ? nullptr : request.title.c_str(), parentFor(window),
        request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
        nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), request.multiple);
    if (request.directory) {
        gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), TRUE);
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect(
        chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
            const std::unique_ptr<Chosen> pending(static_cast<Chosen*>(data));
            // Made for this one answer.
            const GObjectPtr<GtkNativeDialog> answered{dialog};
            std::vector<std::string> uris;
            if (response == GTK_RESPONSE_ACCEPT) {
                const GObjectPtr<GListModel> files{gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog))};
                for (guint index = 0; index < g_list_model_get_n_items(files.get()); ++index) {
                    // The list model hands out a new reference for each item, which has to be
                    // released.
                    const GObjectPtr<GFile> file{
                        static_cast<GFile*>(g_list_model_get_item(files.get(), index))};
                    const GCharPtr uri(g_file_get_uri(file.get()));
                    uris.emplace_back(uri.get());
                }
            }
            (*pending)(std::move(uris));
        }),
        new Chosen(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// The desktop's picker where its portal runs, GTK's dialog otherwise.
void choose(GtkWindow* window, const PortalFileChooser::Request& request, Chosen done) {
    // Kept for GTK's dialog, which may come after the portal's answer.
    const std::shared_ptr<GtkWindow> parent =
        window ? std::shared_ptr<GtkWindow>(GTK_WINDOW(g_object_ref(window)), GObjectUnref{}) : nullptr;
    // Only a missing list leads to GTK's dialog. An empty list is an answer too and goes straight
    // to done, so a cancelled picker is not followed by a second one.
    PortalFileChooser::open(
        parentFor(window), request,
        [parent, request, done = std::move(done)](std::optional<std::vector<std::string>> uris) {
            if (uris) {
                done(std::move(*uris));
            } else {
                // The parent's visibility is checked again in there, as the window may have been
                // hidden since the first attempt.
                chooseWithGtk(parent.get(), request, done);
            }
        });
}

} // namespace

// Answers WebKit's request later, from the callback, which shares a reference to keep the request
// alive until then. Every outcome either selects files or cancels.
void chooseFiles(WebKitFileChooserRequest* request, GtkWindow* window) {
    const std::shared_ptr<WebKitFileChooserRequest> pending(
        static_cast<WebKitFileChooserRequest*>(g_object_ref(request)), GObjectUnref{});
    choose(window, {{}, false, static_cast<bool>(webkit_file_chooser_request_get_select_multiple(request))},
           [pending](std::vector<std::string> uris) {
               std::vector<std::string> paths;
               for (const auto& uri : uris) {
                   // A URI that is no local file gives null and is dropped: of two picks with one
                   // remote, the page gets one path. If none is left, the request is cancelled.
                   if (const GCharPtr path{g_filename_from_uri(uri.c_str(), nullptr, nullptr)}) {
                       paths.emplace_back(path.get());
                   }
               }
               if (paths.empty()) {
                   webkit_file_chooser_request_cancel(pending.get());
                   return;
               }
               // Built only after paths is complete, because it borrows the strings' memory, which
               // could move while that vector grows.
               std::vector<const char*> list;
               for (const auto& path : paths) {
                   list.push_back(path.c_str());
               }
               // WebKit reads up to a null pointer, so two paths make three entries.
               list.push_back(nullptr);
               webkit_file_chooser_request_select_files(pending.get(), list.data());
           });
}

void chooseFolder(GtkWindow* window, const std::string& prompt,
                  std::function<void(std::optional<std::string> path)> done) {
    // Asks for a single folder, so only the first URI counts; an empty list means the user
    // cancelled.
    choose(window, {prompt, true, false}, [done = std::move(done)](std::vector<std::string> uris) {
        done(uris.empty() ? std::nullopt : localFolderPath(uris.front().c_str()));
    });
}

// Needs no response handler: the dialog closes itself when answered, and nothing waits for the
// result.
void alert(GtkWindow* window, const std::string& title, const std::string& text) {
    GtkWidget* dialog = adw_message_dialog_new(parentFor(window), title.c_str(), text.c_str());
    adw_message_dialog_add_response(ADW_MESSAGE_DIALOG(dialog), "ok", localized("OK").c_str());
    adw_message_dialog_set_default_response(ADW_MESSAGE_DIALOG(dialog), "ok");
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_present(GTK_WINDOW(dialog));
}

} // namespace ostrel::PageDialogs
