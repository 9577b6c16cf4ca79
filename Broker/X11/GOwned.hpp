#pragma once

#include <glib-object.h>

#include <memory>

namespace vantora::broker::x11 {

// A GObject (or GVariant) reference that is dropped when it goes out of scope.
template <class T>
struct GUnref {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
// A GVariant is no GObject: it has references of its own.
template <>
struct GUnref<GVariant> {
    void operator()(GVariant* variant) const {
        if (variant) g_variant_unref(variant);
    }
};
template <class T>
using GOwned = std::unique_ptr<T, GUnref<T>>;

}  // namespace vantora::broker::x11
