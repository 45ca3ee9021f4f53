#include "gtk/platform/LibsecretStore.hpp"

#include "app/keys/KeychainError.hpp"
#include "gtk/platform/GLibPtr.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace ostrel {

namespace {

// Items are matched by their two attributes alone, not by a schema name, so that an item a user made
// with the keyring's own tools counts as well.
const SecretSchema& providerKeySchema() {
    static const SecretSchema schema = [] {
        SecretSchema value{};
        value.name = "app.ostrel.Code.ProviderKey";
        value.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        value.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        value.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return value;
    }();
    return schema;
}

using HashTablePtr = GOwnedPtr<GHashTable, g_hash_table_unref>;
using SecretValuePtr = GOwnedPtr<SecretValue, secret_value_unref>;
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

// Borrows the texts; the table must not outlive them.
HashTablePtr attributes(const std::string& service, const std::string& account) {
    HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    return table;
}

SecretValuePtr secretValue(const std::string& secret) {
    // Stored as bytes with a neutral content type; the text is UTF-8 already.
    return SecretValuePtr(secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
}

// Throws the error's code and message, without the D-Bus error name GDBus puts in front of remote errors.
[[noreturn]] void fail(GErrorPtr error) {
    g_dbus_error_strip_remote_error(error.get());
    throw KeychainError(error->code, error->message);
}

} // namespace

std::optional<std::string> LibsecretStore::lookup(const std::string& service, const std::string& account) {
    GErrorPtr error;
    SecretValuePtr value(secret_password_lookupv_binary_sync(
        &providerKeySchema(), attributes(service, account).get(), nullptr, GErrorOut(error)));
    if (error) {
        fail(std::move(error));
    }
    if (!value) {
        return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
}

bool LibsecretStore::replace(const std::string& service, const std::string& account,
                             const std::string& secret) {
    GErrorPtr error;
    // Storing over an existing item would set its label anew; changing the secret of each match keeps it.
    std::unique_ptr<GList, ItemListFree> items(secret_service_search_sync(
        nullptr, &providerKeySchema(), attributes(service, account).get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK), nullptr, GErrorOut(error)));
    if (error) {
        fail(std::move(error));
    }
    if (!items) {
        return false;
    }
    const auto value = secretValue(secret);
    for (GList* entry = items.get(); entry != nullptr; entry = entry->next) {
        if (!secret_item_set_secret_sync(static_cast<SecretItem*>(entry->data), value.get(), nullptr,
                                         GErrorOut(error))) {
            fail(std::move(error));
        }
    }
    return true;
}

void LibsecretStore::create(const std::string& service, const std::string& account, const std::string& label,
                            const std::string& secret) {
    GErrorPtr error;
    if (!secret_password_storev_binary_sync(&providerKeySchema(), attributes(service, account).get(),
                                            SECRET_COLLECTION_DEFAULT, label.c_str(),
                                            secretValue(secret).get(), nullptr, GErrorOut(error))) {
        fail(std::move(error));
    }
}

void LibsecretStore::remove(const std::string& service, const std::string& account) {
    GErrorPtr error;
    // False without an error means there was nothing to remove, which is fine.
    const bool removed = secret_password_clearv_sync(&providerKeySchema(), attributes(service, account).get(),
                                                     nullptr, GErrorOut(error));
    if (!removed && error) {
        fail(std::move(error));
    }
}

} // namespace ostrel
