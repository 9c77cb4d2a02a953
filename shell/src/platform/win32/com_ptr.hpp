#pragma once

#include <unknwn.h>

#include <utility>

namespace vorlane::win32 {

// An owning reference to a COM object: Release on destruction, AddRef on copy.
// The Windows SDK's own smart pointers come with WRL, which mingw-w64 lacks.
template <typename T>
class ComPtr {
  public:
    ComPtr() = default;
    // Takes over a reference the caller already owns.
    static ComPtr adopt(T* raw) {
        ComPtr pointer;
        pointer.raw_ = raw;
        return pointer;
    }
    // Adds a reference of its own to a borrowed pointer.
    static ComPtr retain(T* raw) {
        if (raw != nullptr) raw->AddRef();
        return adopt(raw);
    }
    ComPtr(const ComPtr& other) : raw_(other.raw_) {
        if (raw_ != nullptr) raw_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(raw_, other.raw_);
        return *this;
    }
    ~ComPtr() { reset(); }

    void reset() {
        if (T* raw = std::exchange(raw_, nullptr); raw != nullptr) raw->Release();
    }
    T* get() const { return raw_; }
    T* operator->() const { return raw_; }
    explicit operator bool() const { return raw_ != nullptr; }
    // For an out parameter: releases what is held and lends the slot.
    T** put() {
        reset();
        return &raw_;
    }

    // The object's interface `U` (found with `iid`), or null.
    template <typename U>
    ComPtr<U> query(const IID& iid) const {
        ComPtr<U> other;
        if (raw_ != nullptr &&
            FAILED(raw_->QueryInterface(iid, reinterpret_cast<void**>(other.put())))) {
            other.reset();
        }
        return other;
    }

  private:
    T* raw_ = nullptr;
};

}  // namespace vorlane::win32
