/*
 * Swaps the binding's `ServiceTable` for one whose entries log each call before or after acting on
 * it. The entries are static functions with no object argument, so they find their recorder
 * through `current_`, set by the constructor and cleared by the destructor. Lifetimes must
 * therefore not overlap.
 */
#include "recording_service_table.h"

#include "plugin_config.h"

RecordingServiceTable* RecordingServiceTable::current_ = nullptr;

RecordingServiceTable::RecordingServiceTable()
    : real_(BASS_GetConfigPtr(BASS_CONFIG_ADDON)), previous_binding_table_(ServiceTable) {
  entries_[BASS_SERVICE_SETERROR_ENTRY] = reinterpret_cast<void*>(&SetError);
  // Copied straight from the real table, so registrations reach the host library unrecorded.
  entries_[BASS_SERVICE_REGISTERPLUGIN_ENTRY] = static_cast<void* const*>(real_)[BASS_SERVICE_REGISTERPLUGIN_ENTRY];
  entries_[BASS_SERVICE_CREATESTREAM_ENTRY] = reinterpret_cast<void*>(&CreateStream);
  entries_[BASS_SERVICE_GETFILENAME_ENTRY] = reinterpret_cast<void*>(&GetFileName);
  entries_[BASS_SERVICE_SETSTREAM_ENTRY] = reinterpret_cast<void*>(&SetStream);
  current_ = this;
  ServiceTable = entries_;
}

RecordingServiceTable::~RecordingServiceTable() {
  ServiceTable = previous_binding_table_;
  current_ = nullptr;
}

void RecordingServiceTable::SetError(int code) {
  current_->errors_set.push_back(code);
  BassServiceEntry<BASS_SERVICE_SETERROR>(current_->real_, BASS_SERVICE_SETERROR_ENTRY)(code);
}

HSTREAM RecordingServiceTable::CreateStream(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void* inst,
                                            const ADDON_FUNCTIONS* funcs) {
  HSTREAM handle = 0;
  if (current_->fail_create_stream_with) {
    // Goes through the recording entry, so a forced failure also lands in `errors_set`; the handle
    // stays 0.
    SetError(current_->fail_create_stream_with);
  } else {
    handle = BassServiceEntry<BASS_SERVICE_CREATESTREAM>(current_->real_, BASS_SERVICE_CREATESTREAM_ENTRY)(
        freq, chans, flags, proc, inst, funcs);
  }
  // Logged after the attempt so that `result` is known; failed calls are logged too.
  current_->streams_created.push_back({freq, chans, flags, inst, funcs, handle});
  return handle;
}

// Answers as the host library does: UTF-16 when asked for it, else UTF-8 with the flag cleared.
const void* RecordingServiceTable::GetFileName(BASSFILE file, BOOL* unicode) {
  // Copied now because the UTF-8 path overwrites the caller's flag.
  current_->unicode_asked.push_back(*unicode);
  auto* fake = reinterpret_cast<FakeFile*>(file);
  if (*unicode) return fake->name16.c_str();
  *unicode = FALSE;
  // The pointer refers to the FakeFile's own string, so that object must outlive its use.
  return fake->name8.c_str();
}

BOOL RecordingServiceTable::SetStream(BASSFILE file, HSTREAM handle) {
  current_->files_handed_over.push_back({file, handle});
  return TRUE;
}
