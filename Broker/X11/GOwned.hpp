#pragma once

#include <glib-object.h>

#include <memory>

namespace vantora::broker::x11 {

// A GObject reference that is dropped when it goes out of scope.
template <class T>
struct GUnref {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <class T>
using GOwned = std::unique_ptr<T, GUnref<T>>;

}  // namespace vantora::broker::x11
