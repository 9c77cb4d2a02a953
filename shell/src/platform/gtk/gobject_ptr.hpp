#pragma once

#include <glib-object.h>

#include <utility>

namespace vorlane::gtk {

// Owns one reference to a GObject. Move-only, so a reference can neither leak
// nor be dropped twice; `adopt` takes a reference the caller already owns (the
// result of a `_new` call), `ref` adds one of its own (a borrowed pointer) and
// sinks a floating reference, as GTK widgets have.
template <typename T>
class GObjectPtr {
  public:
    GObjectPtr() = default;
    ~GObjectPtr() { reset(); }

    GObjectPtr(GObjectPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectPtr& operator=(GObjectPtr&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;

    static GObjectPtr adopt(T* object) {
        GObjectPtr owner;
        owner.object_ = object;
        return owner;
    }

    static GObjectPtr ref(T* object) {
        GObjectPtr owner;
        if (object) owner.object_ = static_cast<T*>(g_object_ref_sink(object));
        return owner;
    }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

    void reset() {
        if (object_) g_object_unref(std::exchange(object_, nullptr));
    }

  private:
    T* object_ = nullptr;
};

}  // namespace vorlane::gtk
