#pragma once

#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

#include "com_ptr.hpp"

namespace vorlane::win32 {

// A COM object implementing one of WebView2's handler interfaces (one
// `Invoke` method) with a C++ function. `Interface` is the handler interface,
// `iid` its identifier, and `Args` the parameters of its Invoke.
template <typename Interface, const IID& iid, typename... Args>
class ComCallback final : public Interface {
  public:
    using Function = std::function<HRESULT(Args...)>;

    static ComPtr<Interface> create(Function function) {
        return ComPtr<Interface>::adopt(new ComCallback(std::move(function)));
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID requested, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (IsEqualIID(requested, iid) || IsEqualIID(requested, IID_IUnknown)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        // Nothing may unwind into the web view's code.
        try {
            return function_(args...);
        } catch (...) {
            return E_FAIL;
        }
    }

  private:
    explicit ComCallback(Function function) : function_(std::move(function)) {}
    ~ComCallback() = default;

    std::atomic<ULONG> references_{1};
    Function function_;
};

}  // namespace vorlane::win32
