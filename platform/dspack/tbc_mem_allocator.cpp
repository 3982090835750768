/*
 * Runs a fixed pool of equally sized sample buffers cut from one block of memory. SetProperties
 * must succeed before the first Commit, which builds the samples; GetBuffer then takes one from
 * the free list, or waits, and the sample's last Release brings it back through ReturnSample.
 * Decommit stops further hand-outs at once, but the memory stays until samples_out_ falls to 0.
 * The lists, the counter and the state flags are guarded by lock_.
 */
#include "tbc_mem_allocator.h"

#include <new>

TBCMemAllocator::TBCMemAllocator(std::string_view name, IUnknown* outer) : TBCUnknown(name, outer) {}

TBCMemAllocator::~TBCMemAllocator() = default;

HRESULT TBCMemAllocator::CreateInstance(IMemAllocator** allocator) {
  if (!allocator) return E_POINTER;
  auto* created = new (std::nothrow) TBCMemAllocator("TBCMemAllocator", nullptr);
  if (!created) return E_OUTOFMEMORY;
  return created->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(allocator));
}

HRESULT TBCMemAllocator::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), object);
  return TBCUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT TBCMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
  if (!request || !actual) return E_POINTER;
  if (request->cBuffers <= 0 || request->cbBuffer <= 0 || request->cbAlign < 0 || request->cbPrefix < 0) {
    return E_INVALIDARG;
  }
  const LONG align = request->cbAlign == 0 ? 1 : request->cbAlign;
  // A power of two shares no bit with the number below it: 16 & 15 is 0, while 12 & 11 is 8 and is
  // refused.
  if ((align & (align - 1)) != 0) return VFW_E_BADALIGN;
  vg::MutexLock lock(lock_);
  if (committed_) return VFW_E_ALREADY_COMMITTED;
  // Buffers still out were cut to the current properties, and Commit may put them back to use, so
  // the properties must not change under them.
  if (samples_out_ > 0) return VFW_E_BUFFERS_OUTSTANDING;
  props_ = *request;
  props_.cbAlign = align;
  // Each buffer (prefix included) starts on an aligned address.
  const LONG whole = props_.cbBuffer + props_.cbPrefix;
  // For a buffer of 100, prefix 4 and alignment 16, the whole of 104 rounds up to 112 and cbBuffer
  // becomes 108. The caller learns the enlarged size through actual.
  props_.cbBuffer = (whole + align - 1) / align * align - props_.cbPrefix;
  properties_set_ = true;
  *actual = props_;
  return S_OK;
}

HRESULT TBCMemAllocator::GetProperties(ALLOCATOR_PROPERTIES* properties) {
  if (!properties) return E_POINTER;
  vg::MutexLock lock(lock_);
  *properties = props_;
  return S_OK;
}

HRESULT TBCMemAllocator::Commit() {
  vg::MutexLock lock(lock_);
  if (committed_) return S_OK;
  if (!properties_set_) return VFW_E_SIZENOTSET;
  // Cancels a waiting decommit, so samples that come back now return to the free list without the
  // pool being freed.
  decommit_pending_ = false;
  if (samples_.empty()) {
    // Still there when a decommit waits for samples out: the same buffers serve again.
    const size_t stride = static_cast<size_t>(props_.cbBuffer + props_.cbPrefix);
    // The extra cbAlign bytes leave room to round the start up. Three buffers with a stride of 112
    // and alignment 16 take 352 bytes, of which the rounding uses at most 15.
    memory_ = vg::PageMemory(stride * props_.cBuffers + props_.cbAlign);
    if (memory_.empty()) return E_OUTOFMEMORY;
    auto base = reinterpret_cast<uintptr_t>(memory_.data());
    base = (base + props_.cbAlign - 1) / props_.cbAlign * props_.cbAlign;
    for (LONG i = 0; i < props_.cBuffers; ++i) {
      // The sample's pointer lies just past its prefix, so the aligned address is that of the
      // prefix.
      BYTE* buffer = reinterpret_cast<BYTE*>(base) + i * stride + props_.cbPrefix;
      samples_.push_back(std::make_unique<TBCMediaSample>(this, buffer, props_.cbBuffer));
      free_.push_back(samples_.back().get());
    }
  }
  committed_ = true;
  return S_OK;
}

HRESULT TBCMemAllocator::Decommit() {
  {
    vg::MutexLock lock(lock_);
    if (!committed_) return S_OK;
    committed_ = false;
    if (samples_out_ == 0) {
      FreeBuffersLocked();
    } else {
      decommit_pending_ = true;
    }
  }
  // Wakes every thread waiting in GetBuffer; each finds committed_ false and returns
  // VFW_E_NOT_COMMITTED.
  free_cv_.notify_all();
  return S_OK;
}

// The caller holds lock_ and no sample may be out. The lists go before the memory, since free_
// points to objects owned by samples_ and these point into memory_.
void TBCMemAllocator::FreeBuffersLocked() {
  free_.clear();
  samples_.clear();
  memory_ = vg::PageMemory();
  decommit_pending_ = false;
}

HRESULT TBCMemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* /*start*/, REFERENCE_TIME* /*stop*/,
                                   DWORD flags) {
  if (!sample) return E_POINTER;
  *sample = nullptr;
  TBCMediaSample* taken = nullptr;
  {
    vg::MutexLock lock(lock_);
    // Both conditions are tested again after each wait, because a wakeup may be spurious, another
    // thread may have taken the buffer, or a decommit may have come in between.
    for (;;) {
      if (!committed_) return VFW_E_NOT_COMMITTED;
      if (!free_.empty()) break;
      if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
      free_cv_.wait(lock);
    }
    taken = free_.back();
    free_.pop_back();
    ++samples_out_;
  }
  // A sample out keeps its allocator alive; the reference goes back in ReturnSample.
  AddRef();
  taken->AddRef();
  *sample = taken;
  return S_OK;
}

HRESULT TBCMemAllocator::ReleaseBuffer(IMediaSample* sample) {
  // Samples come back by their last Release; this is the published entry for it.
  return sample ? S_OK : E_POINTER;
}

void TBCMemAllocator::ReturnSample(TBCMediaSample* sample) {
  // Done before the sample joins the free list, from where another thread could take it at once.
  sample->ResetProperties();
  {
    vg::MutexLock lock(lock_);
    --samples_out_;
    free_.push_back(sample);
    if (decommit_pending_ && samples_out_ == 0) FreeBuffersLocked();
  }
  free_cv_.notify_one();
  // This may be the last reference and destroy the allocator, so it comes after the lock is
  // released and the waiter notified.
  Release();
}
