/*
 * Builds an AdwApplication subclass that carries an activation token from a second start to the
 * instance already running. make() attaches the token to the object, add_platform_data copies it
 * into the data sent along, and before_emit takes it out at the receiving end. Both overrides call
 * the parent class first, which keeps what GTK itself does there.
 */
#include "gtk/platform/ShellApplication.hpp"

#include "gtk/platform/ActivationToken.hpp"

#include <adwaita.h>

namespace ostrel::ShellApplication {

namespace {

// GTK of Debian 12 passes DESKTOP_STARTUP_ID from a second start to the first, but not Wayland's
// XDG_ACTIVATION_TOKEN: the platform data carries it here.
struct Instance {
    // GObject treats a pointer to the instance as one to its parent, so the parent must stay the
    // first member.
    AdwApplication parent;
};
struct InstanceClass {
    AdwApplicationClass parentClass;
};

constexpr const char* startTokenKey = "ostrel-activation-token";

gpointer shellApplicationParentClass = nullptr;

void initShellApplicationClass(gpointer shellClass) {
    shellApplicationParentClass = g_type_class_peek_parent(shellClass);
    auto* applicationClass = G_APPLICATION_CLASS(shellClass);
    applicationClass->add_platform_data = +[](GApplication* application, GVariantBuilder* builder) {
        G_APPLICATION_CLASS(shellApplicationParentClass)->add_platform_data(application, builder);
        if (const auto* token =
                static_cast<const char*>(g_object_get_data(G_OBJECT(application), startTokenKey))) {
            // The key and the string type must match the lookup in before_emit, or the token is
            // silently ignored.
            g_variant_builder_add(builder, "{sv}", "activation-token", g_variant_new_string(token));
        }
    };
    applicationClass->before_emit = +[](GApplication* application, GVariant* platformData) {
        G_APPLICATION_CLASS(shellApplicationParentClass)->before_emit(application, platformData);
        const char* token = nullptr;
        // "&s" borrows the string from platformData, so token must not be kept beyond this call.
        if (g_variant_lookup(platformData, "activation-token", "&s", &token)) {
            ActivationToken::use(token);
        }
    };
}

GType shellApplicationType() {
    // The static registers the type once; GObject refuses a second type of the same name.
    static const GType type = g_type_register_static_simple(
        ADW_TYPE_APPLICATION, "OstrelShellApplication", sizeof(InstanceClass),
        +[](gpointer shellClass, gpointer) { initShellApplicationClass(shellClass); }, sizeof(Instance),
        nullptr, GTypeFlags{});
    return type;
}

} // namespace

GtkApplication* make(const std::string& applicationID, const std::optional<std::string>& activationToken) {
    auto* application =
        GTK_APPLICATION(g_object_new(shellApplicationType(), "application-id", applicationID.c_str(), "flags",
                                     G_APPLICATION_DEFAULT_FLAGS, nullptr));
    if (activationToken) {
        // The object owns this copy and frees it with itself. Without a token nothing is attached,
        // and add_platform_data adds no entry.
        g_object_set_data_full(G_OBJECT(application), startTokenKey, g_strdup(activationToken->c_str()),
                               g_free);
    }
    return application;
}

} // namespace ostrel::ShellApplication
