// ComPtr<T>: a counted reference to a COM interface. Copying adds a reference, destruction releases
// it. Use one object per thread, as with any value; the referenced object's own thread rules apply.
#pragma once

#include <utility>

#include <win32.h>  // the platform's: include/windows/win32.h in the Windows build

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference to `raw`.
  explicit ComPtr(T* raw) : ptr_(raw) {
    if (ptr_) ptr_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.ptr_) {}
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& other) {
    ComPtr(other).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  // Adopts a reference that the caller already owns (a fresh object, an out-parameter).
  static ComPtr Adopt(T* raw) {
    ComPtr result;
    result.ptr_ = raw;
    return result;
  }

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  T& operator*() const { return *ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

  // Releases the held reference and returns the address to receive a new one, for out-parameters.
  T** Put() {
    Reset();
    return &ptr_;
  }
  void** PutVoid() { return reinterpret_cast<void**>(Put()); }

  // Hands the reference to the caller, who becomes responsible for releasing it.
  T* Detach() { return std::exchange(ptr_, nullptr); }

  void Reset() {
    if (T* old = std::exchange(ptr_, nullptr)) old->Release();
  }
  void Swap(ComPtr& other) noexcept { std::swap(ptr_, other.ptr_); }

  // QueryInterface for U; null when the object does not answer it.
  template <class U>
  ComPtr<U> As() const {
    ComPtr<U> result;
    if (ptr_) ptr_->QueryInterface(IidOf<U>(), result.PutVoid());
    return result;
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.ptr_ == b.ptr_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) { return a.ptr_ == nullptr; }

 private:
  T* ptr_ = nullptr;
};
