// The exported functions of libbasswasapi: one output at a time, guarded by one lock.
#include <memory>

#include "bass_internal.h"
#include "shared_output.h"
#include "thread_annotations.h"

using bass_internal::SetError;
using basswasapi::SharedOutput;

namespace {

// Init builds an output around the caller's feed procedure and opens it; GetInfo, Start and Stop
// then act on that instance until Free destroys it. While the slot is empty, those calls fail with
// BASS_ERROR_INIT. Results leave through Done, which records the code and derives the BOOL from
// it.
struct OutputSlot {
  vg::Mutex mutex;
  std::unique_ptr<SharedOutput> output GUARDED_BY(mutex);  // set between Init and Free
};

OutputSlot& Slot() {
  static OutputSlot* slot = new OutputSlot;  // outlives the process's static destructors
  return *slot;
}

BOOL Done(int error) {
  SetError(error);
  return error == BASS_OK ? TRUE : FALSE;
}

}  // namespace

extern "C" {

BOOL BASS_WASAPI_Init(int device, DWORD freq, DWORD chans, DWORD flags, float buffer, float,
                      WASAPIPROC* proc, void* user) {
  if (device != -1) return Done(BASS_ERROR_DEVICE);
  if (flags & BASS_WASAPI_EXCLUSIVE) return Done(BASS_ERROR_NOTAVAIL);
  if (!proc) return Done(BASS_ERROR_ILLPARAM);
  vg::MutexLock lock(Slot().mutex);
  if (Slot().output) return Done(BASS_ERROR_ALREADY);
  auto output = std::make_unique<SharedOutput>(proc, user);
  int error = output->Open(freq, chans, buffer);
  // The slot is still empty here, so a failed Open destroys the output and Init can be called
  // again.
  if (error != BASS_OK) return Done(error);
  Slot().output = std::move(output);
  return Done(BASS_OK);
}

BOOL BASS_WASAPI_GetInfo(BASS_WASAPI_INFO* info) {
  vg::MutexLock lock(Slot().mutex);
  if (!Slot().output) return Done(BASS_ERROR_INIT);
  if (!info) return Done(BASS_ERROR_ILLPARAM);
  Slot().output->Info(info);
  return Done(BASS_OK);
}

BOOL BASS_WASAPI_Start() {
  vg::MutexLock lock(Slot().mutex);
  if (!Slot().output) return Done(BASS_ERROR_INIT);
  return Done(Slot().output->Start());
}

BOOL BASS_WASAPI_Stop(BOOL reset) {
  vg::MutexLock lock(Slot().mutex);
  if (!Slot().output) return Done(BASS_ERROR_INIT);
  // Nonzero drops audio still buffered; zero keeps it for the next Start.
  Slot().output->Stop(reset != 0);
  return Done(BASS_OK);
}

BOOL BASS_WASAPI_Free() {
  std::unique_ptr<SharedOutput> output;
  {
    // Held only to empty the slot: a feed procedure calling this API during the teardown gets
    // BASS_ERROR_INIT rather than blocking the join.
    vg::MutexLock lock(Slot().mutex);
    output = std::move(Slot().output);
  }
  if (!output) return Done(BASS_ERROR_INIT);
  output.reset();  // stops the feed thread and closes the stream
  return Done(BASS_OK);
}

}  // extern "C"
