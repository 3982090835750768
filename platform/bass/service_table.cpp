// The add-on service table: what a plug-in may call back into BASS, by entry number.
#include "bass_file.h"
#include "library.h"
#include "proc_stream.h"

namespace bass_internal {

HSTREAM CALLBACK CreateAddonStream(DWORD freq, DWORD chans, DWORD flags, STREAMPROC* proc, void* inst,
                          const ADDON_FUNCTIONS* funcs);

namespace {

void CALLBACK ServiceSetError(int code) { SetError(code); }

void CALLBACK ServiceRegisterPlugin(BASSCONFIGPROC* proc, DWORD mode) {
  if (!proc) return;
  if (mode == 0) Lib().configs.Register(proc);
  if (mode == 1) Lib().configs.Withdraw(proc);
}

const void* CALLBACK ServiceGetFileName(BASSFILE file, BOOL* unicode) {
  std::shared_ptr<BASSFILE_OBJECT> live = FindFile(file);
  if (!live) return nullptr;
  // The text stays valid while the file lives: the plug-in's stream owns it once handed over.
  if (unicode && *unicode) return live->name16.c_str();
  if (unicode) *unicode = FALSE;
  return live->name8.c_str();
}

BOOL CALLBACK ServiceSetStream(BASSFILE file, HSTREAM handle) {
  std::shared_ptr<BASSFILE_OBJECT> live = FindFile(file);
  if (!live) return FALSE;
  std::shared_ptr<ProcStream> stream = std::dynamic_pointer_cast<ProcStream>(FindChannel(handle));
  if (!stream) return FALSE;
  vg::MutexLock lock(stream->mutex());
  if (stream->IsFreed()) return FALSE;
  stream->AdoptFileLocked(std::move(live));
  return TRUE;
}

// F is named at each use, so that a procedure of another type or call convention does not build.
template <typename F>
void* Entry(F* procedure) {
  return reinterpret_cast<void*>(procedure);
}

}  // namespace

const void* ServiceTable() {
  static void* const table[BASS_SERVICE_ENTRIES] = {
      Entry<BASS_SERVICE_SETERROR>(&ServiceSetError),              // 0
      Entry<BASS_SERVICE_REGISTERPLUGIN>(&ServiceRegisterPlugin),  // 1
      Entry<BASS_SERVICE_CREATESTREAM>(&CreateAddonStream),        // 2
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr,                                                     // 3 to 13
      Entry<BASS_SERVICE_GETFILENAME>(&ServiceGetFileName),        // 14
      Entry<BASS_SERVICE_SETSTREAM>(&ServiceSetStream),            // 15
  };
  return table;
}

}  // namespace bass_internal
