// TBCUnknown: reference counting and QueryInterface for the filter base classes, with aggregation.
//
// Every object of the base classes has two IUnknowns:
//   - the non-delegating one (NonDelegatingQueryInterface/AddRef/Release), which owns the count and
//     answers the object's own interfaces; an aggregating outer object holds this one (GetInner());
//   - the public one on each interface the object implements, which forwards to the owner: the outer
//     unknown when one was given at construction, else the object's own non-delegating unknown.
// A class adds the public IUnknown to its interfaces with TBC_DECLARE_IUNKNOWN and answers its
// identifiers in NonDelegatingQueryInterface, calling the base for the rest.
//
// Ownership: an object is born with a count of 0; the creator takes the first reference through
// NonDelegatingQueryInterface (or NonDelegatingAddRef) and the object deletes itself when the count
// returns to 0. An aggregated object lives as long as its outer object holds its inner unknown.
//
// Threads: any thread may call any method; the count is atomic.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "dshow.h"

// Forwards the public IUnknown of a class derived from TBCUnknown to its owner.
#define TBC_DECLARE_IUNKNOWN                                                       \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {  \
    return GetOwner()->QueryInterface(riid, object);                               \
  }                                                                                \
  ULONG STDMETHODCALLTYPE AddRef() override { return GetOwner()->AddRef(); }       \
  ULONG STDMETHODCALLTYPE Release() override { return GetOwner()->Release(); }

class TBCUnknown {
 public:
  // `name` names the object in debug output only. `outer` is the controlling unknown when the
  // object is aggregated (not referenced: the outer object outlives its inner objects).
  TBCUnknown(std::string_view name, IUnknown* outer);
  virtual ~TBCUnknown();
  TBCUnknown(const TBCUnknown&) = delete;
  TBCUnknown& operator=(const TBCUnknown&) = delete;

  // ---- Virtual methods -------------------------------------------------------------------------
  // NonDelegatingQueryInterface   optional; default answers IID_IUnknown with the inner unknown
  //                               and E_NOINTERFACE otherwise (E_POINTER for a null `object`).
  //                               Overrides answer their identifiers with GetInterface() and call
  //                               the base for the others.
  // NonDelegatingAddRef/Release   optional; default counts and deletes at 0. Pins override them
  //                               to count on their filter instead.
  virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** object);
  virtual ULONG NonDelegatingAddRef();
  virtual ULONG NonDelegatingRelease();

  // The unknown the public IUnknown methods forward to: the outer unknown, or GetInner().
  IUnknown* GetOwner() const { return owner_; }
  // The non-delegating unknown, handed to an aggregating outer object.
  IUnknown* GetInner() { return &inner_; }
  const std::string& ObjectName() const { return name_; }

  // Hands out `iface` through `object` with a reference taken on it (its AddRef goes to the owner).
  static HRESULT GetInterface(IUnknown* iface, void** object);

 protected:
  ULONG RefCount() const { return ref_count_.load(); }

 private:
  // The non-delegating unknown as an IUnknown object of its own.
  struct Inner final : IUnknown {
    explicit Inner(TBCUnknown* self) : self_(self) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override { return self_->NonDelegatingQueryInterface(riid, object); }
    ULONG STDMETHODCALLTYPE AddRef() override { return self_->NonDelegatingAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return self_->NonDelegatingRelease(); }
    TBCUnknown* self_;
  };

  std::string name_;
  Inner inner_{this};
  IUnknown* owner_;
  std::atomic<ULONG> ref_count_{0};
};
