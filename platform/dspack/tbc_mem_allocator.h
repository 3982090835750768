// TBCMemAllocator: IMemAllocator over buffers in one block of page memory (page_memory.h).
//
// SetProperties is taken while decommitted (VFW_E_ALREADY_COMMITTED otherwise, and refused while
// samples are out); Commit makes the buffers; Decommit stops handing them out (a GetBuffer that
// waits returns VFW_E_NOT_COMMITTED at once) and frees them when the last sample comes back.
// GetBuffer blocks until a buffer is free or the allocator is decommitted; with AM_GBF_NOWAIT it
// answers VFW_E_TIMEOUT instead of blocking.
//
// Ownership: the allocator owns its samples and buffers; a sample out holds a reference on it.
//
// Threads: any. lock_ guards everything below it; free_cv_ is signalled by a sample coming back
// (ReturnSample) and by Decommit, and waited on by GetBuffer.
#pragma once

#include <condition_variable>
#include <memory>
#include <vector>

#include "page_memory.h"
#include "tbc_media_sample.h"
#include "tbc_unknown.h"
#include "thread_annotations.h"

class TBCMemAllocator : public TBCUnknown, public IMemAllocator {
 public:
  TBCMemAllocator(std::string_view name, IUnknown* outer);
  ~TBCMemAllocator() override;

  // A new allocator with one reference for the caller.
  static HRESULT CreateInstance(IMemAllocator** allocator);

  TBC_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;  // + IMemAllocator

  // IMemAllocator
  HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* properties) override;
  HRESULT STDMETHODCALLTYPE Commit() override;
  HRESULT STDMETHODCALLTYPE Decommit() override;
  HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override;
  HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) override;

  // Called by a sample whose last reference went (any thread).
  void ReturnSample(TBCMediaSample* sample);

 private:
  void FreeBuffersLocked() REQUIRES(lock_);

  vg::Mutex lock_;
  std::condition_variable_any free_cv_;
  ALLOCATOR_PROPERTIES props_ GUARDED_BY(lock_){};
  bool properties_set_ GUARDED_BY(lock_) = false;
  bool committed_ GUARDED_BY(lock_) = false;
  bool decommit_pending_ GUARDED_BY(lock_) = false;  // decommitted with samples out: free when they are back
  int samples_out_ GUARDED_BY(lock_) = 0;
  std::vector<std::unique_ptr<TBCMediaSample>> samples_ GUARDED_BY(lock_);
  std::vector<TBCMediaSample*> free_ GUARDED_BY(lock_);
  vg::PageMemory memory_ GUARDED_BY(lock_);
};
