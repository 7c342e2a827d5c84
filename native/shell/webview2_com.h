#pragma once

// The little COM the WebView2 host needs, without WRL (mingw-w64 has none): an owning interface
// pointer and the SDK's completion and event handler interfaces implemented over a function.

#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

namespace vediz::shell {

// Owns one reference to a COM interface.
template <typename Interface>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef& other) : pointer_(other.pointer_) {
    if (pointer_ != nullptr) {
      pointer_->AddRef();
    }
  }
  ComRef& operator=(ComRef other) {
    std::swap(pointer_, other.pointer_);
    return *this;
  }
  ~ComRef() {
    if (pointer_ != nullptr) {
      pointer_->Release();
    }
  }

  // Takes a reference the caller already owns (as from a factory's out parameter).
  static ComRef adopt(Interface* pointer) {
    ComRef owned;
    owned.pointer_ = pointer;
    return owned;
  }
  // Adds a reference of its own to a borrowed pointer.
  static ComRef share(Interface* pointer) {
    if (pointer != nullptr) {
      pointer->AddRef();
    }
    return adopt(pointer);
  }

  Interface* get() const { return pointer_; }
  Interface* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }
  // For out parameters; drops what was held first.
  Interface** put() {
    *this = ComRef();
    return &pointer_;
  }

 private:
  Interface* pointer_ = nullptr;
};

// Another interface of the same object (`wanted_id` names it), or an empty reference when the
// object lacks it, as an older WebView2 runtime lacks its later interfaces.
template <typename Wanted, typename Interface>
ComRef<Wanted> query_interface(const ComRef<Interface>& object, const IID& wanted_id) {
  ComRef<Wanted> wanted;
  if (object) {
    object->QueryInterface(wanted_id, reinterpret_cast<void**>(wanted.put()));
  }
  return wanted;
}

// COM interfaces have no virtual destructor by design: an object is deleted only by its own
// Release, never through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// A handler interface of the SDK (one Invoke method) whose Invoke calls `invoke`. Reference
// counted like any COM object: it deletes itself when the last reference goes.
template <typename Interface, const IID& interface_id, typename... Arguments>
class ComHandler final : public Interface {
 public:
  using Function = std::function<HRESULT(Arguments...)>;

  // A new handler with one reference, owned by the returned ComRef.
  static ComRef<Interface> make(Function invoke) {
    return ComRef<Interface>::adopt(new ComHandler(std::move(invoke)));
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) {
      return E_POINTER;
    }
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, interface_id)) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) {
      delete this;
    }
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Arguments... arguments) override {
    return invoke_(arguments...);
  }

 private:
  explicit ComHandler(Function invoke) : invoke_(std::move(invoke)) {}
  virtual ~ComHandler() = default;

  std::atomic<ULONG> references_{1};
  Function invoke_;
};

#pragma GCC diagnostic pop

}  // namespace vediz::shell
