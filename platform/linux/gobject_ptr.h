#pragma once
// A GObject reference with one owner: dropped when the owner goes, handed on by moving.
#include <glib-object.h>

#include <memory>

namespace platform::detail {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace platform::detail
