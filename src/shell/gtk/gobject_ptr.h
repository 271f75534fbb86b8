#pragma once
// One reference to a GObject, dropped when the holder goes. Copies take a
// reference of their own, so a holder can travel in a std::function (to be
// dropped on the UI thread, say); moves take none.
#include <glib-object.h>

#include <utility>

namespace shell::gtk {

template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;
  // Takes over a reference the caller owns: what a *_new function returned.
  // A floating one (a new widget) is sunk, so a container that takes the
  // object later gets a reference of its own instead of this one.
  static GObjectPtr adopt(T* object) {
    GObjectPtr p;
    if (object && g_object_is_floating(object)) g_object_ref_sink(object);
    p.object_ = object;
    return p;
  }
  // Takes a reference of its own on an object somebody else owns.
  static GObjectPtr ref(T* object) { return adopt(object ? static_cast<T*>(g_object_ref(object)) : nullptr); }

  GObjectPtr(const GObjectPtr& other) : object_(other.object_ ? static_cast<T*>(g_object_ref(other.object_)) : nullptr) {}
  GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectPtr& operator=(GObjectPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~GObjectPtr() {
    if (object_) g_object_unref(object_);
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

template <class T>
GObjectPtr<T> adopt_gobject(T* object) {
  return GObjectPtr<T>::adopt(object);
}

}  // namespace shell::gtk
