#pragma once

#include <glib.h>

#include <memory>

namespace ostrel {

// Owning pointers for GLib's temporaries, beside GObjectPtr: an error, a string or an array GLib
// allocated (freed with g_free, not its elements), a variant.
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
