/*
 * Shows a web page's script dialogs and file requests, and the app's own folder and text prompts,
 * without blocking. Each function presents a modal dialog and returns at once; where an answer is
 * needed, the "response" handler delivers it later. What that handler needs is kept alive by a
 * reference or a heap allocation made before showing, and the handler releases it. A new path
 * through a handler must therefore still answer and release.
 */
#include "PageDialogs.hpp"

#include "LocalFolder.hpp"
#include "base/Localized.hpp"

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

// Carries a script dialog from answer to answered. It stands for one reference on the dialog,
// taken in answer and dropped in answered; the entry belongs to the message dialog.
struct PendingDialog {
    WebKitScriptDialog* dialog;
    GtkWidget* entry; // prompts only
};

// Passes the user's choice to WebKit, then ends the script dialog. The unique_ptr frees the data
// however the function is left.
void answered(AdwMessageDialog*, const char* response, gpointer data) {
    const std::unique_ptr<PendingDialog> pending(static_cast<PendingDialog*>(data));
    // Every other response, such as the one for Escape, counts as a refusal.
    const bool ok = g_strcmp0(response, "ok") == 0;
    switch (webkit_script_dialog_get_dialog_type(pending->dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(pending->dialog, ok);
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        // A prompt closed without text gives the page null, the answer for Cancel.
        if (ok) {
            webkit_script_dialog_prompt_set_text(pending->dialog,
                                                 gtk_editable_get_text(GTK_EDITABLE(pending->entry)));
        }
        break;
    // An alert has no result to hand back; closing it below is enough.
    default:
        break;
    }
    // Closing lets the page's script go on. The reference goes last, since the dialog may be freed
    // with it.
    webkit_script_dialog_close(pending->dialog);
    webkit_script_dialog_unref(pending->dialog);
}

} // namespace

void answer(WebKitScriptDialog* dialog, GtkWindow* window) {
    const auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        // Confirmed means that the page may be left.
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        webkit_script_dialog_close(dialog);
        return;
    }
    GtkWidget* alert =
        adw_message_dialog_new(parentFor(window), nullptr, webkit_script_dialog_get_message(dialog));
    auto* message = ADW_MESSAGE_DIALOG(alert);
    GtkWidget* entry = nullptr;
    if (type == WEBKIT_SCRIPT_DIALOG_ALERT) {
        adw_message_dialog_add_response(message, "ok", localized("OK").c_str());
    } else {
        adw_message_dialog_add_response(message, "cancel", localized("Cancel").c_str());
        adw_message_dialog_add_response(message, "ok", localized("OK").c_str());
        // Escape and closing the dialog now report "cancel". An alert needs no such setting,
        // because answered ignores its response.
        adw_message_dialog_set_close_response(message, "cancel");
    }
    adw_message_dialog_set_default_response(message, "ok");
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
        entry = gtk_entry_new();
        gtk_editable_set_text(GTK_EDITABLE(entry), webkit_script_dialog_prompt_get_default_text(dialog));
        // Enter in the field then gives the default response, "ok".
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_widget_set_size_request(entry, 280, 24);
        adw_message_dialog_set_extra_child(message, entry);
    }
    gtk_window_set_modal(GTK_WINDOW(alert), TRUE);
    // WebKit would otherwise finish the dialog when its signal handler returns; the reference lets
    // the answer come later.
    webkit_script_dialog_ref(dialog);
    // g_signal_connect is a macro, so the parentheses keep the comma inside the braces from
    // splitting the argument.
    g_signal_connect(alert, "response", G_CALLBACK(answered), (new PendingDialog{dialog, entry}));
    gtk_window_present(GTK_WINDOW(alert));
}

// The chooser is not a widget that GTK keeps for us: the reference from its creation keeps it
// alive while it shows, and the response handler drops it.
void chooseFiles(WebKitFileChooserRequest* request, GtkWindow* window) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        nullptr, parentFor(window), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser),
                                         webkit_file_chooser_request_get_select_multiple(request));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // Held for the response handler, which runs after this function has returned.
    g_object_ref(request);
    g_signal_connect(chooser, "response",
                     G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                         auto* pending = static_cast<WebKitFileChooserRequest*>(data);
                         std::vector<std::string> paths;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
                             for (guint index = 0; index < g_list_model_get_n_items(files); ++index) {
                                 auto* file = static_cast<GFile*>(g_list_model_get_item(files, index));
                                 // Null for a file without a local path, such as some remote ones;
                                 // it is left out of the selection.
                                 if (char* path = g_file_get_path(file)) {
                                     paths.emplace_back(path);
                                     g_free(path);
                                 }
                                 // g_list_model_get_item returns a new reference for each file.
                                 g_object_unref(file);
                             }
                             g_object_unref(files);
                         }
                         // The request has to be answered either way. This covers a cancelled
                         // chooser as well as an accepted one whose files all lack a local path.
                         if (paths.empty()) {
                             webkit_file_chooser_request_cancel(pending);
                         } else {
                             // Filled once paths is complete, so no string moves under its
                             // pointer; the null marks the end for WebKit.
                             std::vector<const char*> list;
                             for (const auto& path : paths) {
                                 list.push_back(path.c_str());
                             }
                             list.push_back(nullptr);
                             webkit_file_chooser_request_select_files(pending, list.data());
                         }
                         g_object_unref(pending);
                         g_object_unref(dialog);
                     }),
                     request);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Calls done once, after the user has answered: with the result of localFolderPath for the
// accepted folder, or with nothing if the chooser was dismissed.
void chooseFolder(GtkWindow* window, const std::string& prompt,
                  std::function<void(std::optional<std::string> path)> done) {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        prompt.c_str(), parentFor(window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(chooser), TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    g_signal_connect(chooser, "response",
                     G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
                         // Takes over the heap copy of done made when connecting, so it is freed
                         // after the call.
                         const std::unique_ptr<std::function<void(std::optional<std::string>)>> pending(
                             static_cast<std::function<void(std::optional<std::string>)>*>(data));
                         std::optional<std::string> path;
                         if (response == GTK_RESPONSE_ACCEPT) {
                             if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
                                 char* uri = g_file_get_uri(file);
                                 path = localFolderPath(uri);
                                 g_free(uri);
                                 g_object_unref(file);
                             }
                         }
                         // The path is already held apart from the chooser, which can go before
                         // the callback runs.
                         g_object_unref(dialog);
                         (*pending)(std::move(path));
                     }),
                     new std::function<void(std::optional<std::string>)>(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

// Nobody waits for this one: no handler is connected, and the dialog closes itself on a response.
void alert(GtkWindow* window, const std::string& title, const std::string& text) {
    GtkWidget* dialog = adw_message_dialog_new(parentFor(window), title.c_str(), text.c_str());
    adw_message_dialog_add_response(ADW_MESSAGE_DIALOG(dialog), "ok", localized("OK").c_str());
    adw_message_dialog_set_default_response(ADW_MESSAGE_DIALOG(dialog), "ok");
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_present(GTK_WINDOW(dialog));
}

} // namespace ostrel::PageDialogs
