#pragma once

#include <glib-object.h>

#include <memory>

namespace ostrel {

// A GObject reference owned like any other resource; take floating widgets with g_object_ref_sink.
struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

} // namespace ostrel
