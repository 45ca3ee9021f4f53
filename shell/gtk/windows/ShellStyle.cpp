/*
 * Keeps one CSS provider on the default display and refills it with the light or the dark sheet as
 * libadwaita's style manager changes its mind.
 */
#include "gtk/windows/ShellStyle.hpp"

#include "gtk/platform/GObjectPtr.hpp"

#include <adwaita.h>

// Written by glib-compile-resources, for C.
extern "C" {
#include "gtk/windows/ShellStyleResource.h"
}

namespace ostrel::ShellStyle {

namespace {

// Shaped as a notify handler, so that install can also call it directly for the first load.
// Loading replaces what the provider held, so the two sheets do not mix.
void load(AdwStyleManager* manager, GParamSpec*, GtkCssProvider* provider) {
    gtk_css_provider_load_from_resource(provider, adw_style_manager_get_dark(manager)
                                                      ? "/app/ostrel/Code/shell-style-dark.css"
                                                      : "/app/ostrel/Code/shell-style.css");
}

} // namespace

void install() {
    static const bool installed = [] {
        // Has to come before the first load, which looks the sheets up by their resource paths.
        ostrel_shell_style_register_resource();
        // Lives as long as the display, as does the style manager's signal that reloads it.
        const GObjectPtr<GtkCssProvider> provider{gtk_css_provider_new()};
        AdwStyleManager* manager = adw_style_manager_get_default();
        load(manager, nullptr, provider.get());
        g_signal_connect_object(manager, "notify::dark", G_CALLBACK(load), provider.get(), G_CONNECT_DEFAULT);
        gtk_style_context_add_provider_for_display(gdk_display_get_default(),
                                                   GTK_STYLE_PROVIDER(provider.get()),
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return true;
    }();
    (void)installed;
}

} // namespace ostrel::ShellStyle
