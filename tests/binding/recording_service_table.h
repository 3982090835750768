// A service table for the add-on's binding that records what the binding asks of the host library.
// Errors and stream creation pass on to the real library's table, so the streams it makes are real;
// files are the test's own FakeFile objects, named and handed over here alone.
// One per test; the binding's ServiceTable points at it while the test runs. Single-threaded.
#pragma once

#include <string>
#include <vector>

#include "bass_addon.h"

// A file object as the binding sees it: opaque, named through the file-name entry.
struct FakeFile {
  std::u16string name16;
  std::string name8;
  BASSFILE object() { return reinterpret_cast<BASSFILE>(this); }
};

struct CreateStreamCall {
  DWORD freq, chans, flags;
  void* inst;
  const ADDON_FUNCTIONS* funcs;
  HSTREAM result;
};

class RecordingServiceTable {
 public:
  RecordingServiceTable();
  ~RecordingServiceTable();

  const void* table() const { return entries_; }

  std::vector<int> errors_set;
  std::vector<BOOL> unicode_asked;       // *unicode as the binding passed it to the file-name entry
  std::vector<CreateStreamCall> streams_created;
  std::vector<std::pair<BASSFILE, HSTREAM>> files_handed_over;
  // When set, the create-stream entry fails with this host error instead of making a stream.
  int fail_create_stream_with = 0;

 private:
  static RecordingServiceTable* current_;
  static void SetError(int code);
  static HSTREAM CreateStream(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void* inst, const ADDON_FUNCTIONS* funcs);
  static const void* GetFileName(BASSFILE file, BOOL* unicode);
  static BOOL SetStream(BASSFILE file, HSTREAM handle);

  const void* real_;
  const void* previous_binding_table_;
  void* entries_[BASS_SERVICE_ENTRIES] = {};
};
