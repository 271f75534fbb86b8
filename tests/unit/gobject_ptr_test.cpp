#include <gtest/gtest.h>

#include <glib-object.h>

#include <utility>

#include "shell/gtk/gobject_ptr.h"

using shell::gtk::adopt_gobject;
using shell::gtk::GObjectPtr;

namespace {

// An object that says when it is finalized.
struct Watched {
  explicit Watched(GType type = G_TYPE_OBJECT) : object(G_OBJECT(g_object_new(type, nullptr))), alive(object) {
    g_object_add_weak_pointer(object, &alive);
  }
  GObject* object;
  gpointer alive;
  ~Watched() {
    if (alive) g_object_remove_weak_pointer(object, &alive);
  }
  unsigned refs() const { return alive ? object->ref_count : 0; }
};

}  // namespace

// Every way a holder takes, shares, hands on or drops a reference: a leak or
// a double unref shows as a wrong count or an object finalized too early.
TEST(GObjectPtr, HoldsExactlyTheReferencesItTakes) {
  Watched w;
  {
    auto adopted = adopt_gobject(w.object);  // takes over the creator's reference
    EXPECT_EQ(w.refs(), 1u);
    auto shared = GObjectPtr<GObject>::ref(w.object);
    EXPECT_EQ(w.refs(), 2u);
    GObjectPtr<GObject> copy = shared;
    EXPECT_EQ(w.refs(), 3u);
    GObjectPtr<GObject> moved = std::move(copy);
    EXPECT_EQ(w.refs(), 3u);
    EXPECT_FALSE(copy);
    EXPECT_EQ(moved.get(), w.object);
    moved = GObjectPtr<GObject>();  // assigning drops what it held
    EXPECT_EQ(w.refs(), 2u);
    shared = std::move(adopted);
    EXPECT_EQ(w.refs(), 1u);
    shared = shared;  // NOLINT: assigning itself keeps the one reference
    EXPECT_EQ(w.refs(), 1u);
  }
  EXPECT_EQ(w.alive, nullptr);
}

// A new widget's reference is floating: a container that takes it after the
// holder must get a reference of its own, not the holder's.
TEST(GObjectPtr, AFloatingReferenceIsTheHoldersOwn) {
  Watched w(G_TYPE_INITIALLY_UNOWNED);
  {
    auto held = adopt_gobject(w.object);
    EXPECT_FALSE(g_object_is_floating(w.object));
    g_object_ref_sink(w.object);  // a container takes it
    EXPECT_EQ(w.refs(), 2u);
    g_object_unref(w.object);  // and lets it go
    EXPECT_EQ(w.refs(), 1u);
  }
  EXPECT_EQ(w.alive, nullptr);
}

TEST(GObjectPtr, EmptyHoldersAreHarmless) {
  GObjectPtr<GObject> none = GObjectPtr<GObject>::ref(nullptr);
  GObjectPtr<GObject> copy = none;
  EXPECT_FALSE(copy);
  EXPECT_EQ(copy.get(), nullptr);
}
