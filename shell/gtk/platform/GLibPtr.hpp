#pragma once

#include <glib.h>

#include <memory>

namespace ostrel {

// Owning pointers for GLib's temporaries, beside GObjectPtr: an error, a string or an array GLib
// allocated (freed with g_free, not its elements), a variant, a main-loop source, and any other value
// with the function that releases it.
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
template <class T>
using GMallocPtr = std::unique_ptr<T, GFree>;
using GCharPtr = GMallocPtr<gchar>;

struct GVariantUnref {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct GSourceUnref {
    void operator()(GSource* source) const { g_source_unref(source); }
};
using GSourcePtr = std::unique_ptr<GSource, GSourceUnref>;

// For the reference-counted values of other libraries:
//     GOwnedPtr<WebKitUserScript, webkit_user_script_unref> script{webkit_user_script_new(...)};
template <auto release>
struct ReleaseWith {
    template <class T>
    void operator()(T* value) const {
        release(value);
    }
};
template <class T, auto release>
using GOwnedPtr = std::unique_ptr<T, ReleaseWith<release>>;

// A GError** out-parameter that hands what the call set to a GErrorPtr at the end of the full expression:
//     GErrorPtr error;
//     if (!g_application_register(application, nullptr, GErrorOut(error))) { ... error->message ... }
class GErrorOut {
public:
    explicit GErrorOut(GErrorPtr& owner) : owner_(owner) {}
    ~GErrorOut() { owner_.reset(error_); }
    GErrorOut(const GErrorOut&) = delete;
    GErrorOut& operator=(const GErrorOut&) = delete;
    operator GError**() { return &error_; }

private:
    GErrorPtr& owner_;
    GError* error_ = nullptr;
};

} // namespace ostrel
