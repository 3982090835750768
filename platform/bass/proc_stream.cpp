#include "proc_stream.h"

#include "bass_file.h"

namespace bass_internal {

ProcStream::ProcStream(const SampleFormat& format, STREAMPROC* proc, void* user,
                       const ADDON_FUNCTIONS* funcs)
    : Channel(format, BASS_CTYPE_STREAM), proc_(proc), user_(user), funcs_(funcs) {}

ProcStream::~ProcStream() = default;

void ProcStream::AdoptFileLocked(std::shared_ptr<BASSFILE_OBJECT> file) { file_ = std::move(file); }

Channel::Chunk ProcStream::ProduceLocked(void* buffer, DWORD length) {
  DWORD result = proc_(handle(), buffer, length, user_);
  DWORD bytes = result & ~BASS_STREAMPROC_END;
  // More than was asked for cannot be data: the procedure failed, and the stream ends here.
  if (bytes > length) return Chunk{0, true};
  // Only whole frames count; a torn frame at the end is dropped.
  bytes -= bytes % format().FrameBytes();
  return Chunk{bytes, (result & BASS_STREAMPROC_END) != 0};
}

bool ProcStream::OwnerLength(DWORD mode, QWORD* length, int* error) {
  if (!funcs_ || !funcs_->GetLength) return false;
  vg::MutexLock slots(slot_mutex_);
  if (IsFreed()) {
    *error = BASS_ERROR_HANDLE;
    return true;
  }
  SetError(BASS_OK);
  *length = funcs_->GetLength(user_, mode);
  *error = *length != ~QWORD{0} ? BASS_OK : Error() != BASS_OK ? Error() : BASS_ERROR_NOTAVAIL;
  return true;
}

// The bytes heard so far are taken under the channel's lock, then the add-on is asked without it.
bool ProcStream::OwnerPosition(DWORD mode, QWORD* pos, int* error) {
  if (!funcs_ || !funcs_->GetPosition) return false;
  QWORD heard = 0;
  {
    vg::MutexLock lock(mutex());
    heard = HeardBytesLocked();
  }
  vg::MutexLock slots(slot_mutex_);
  if (IsFreed()) {
    *error = BASS_ERROR_HANDLE;
    return true;
  }
  SetError(BASS_OK);
  *pos = funcs_->GetPosition(user_, heard, mode);
  *error = *pos != ~QWORD{0} ? BASS_OK : Error() != BASS_OK ? Error() : BASS_ERROR_NOTAVAIL;
  return true;
}

void ProcStream::InfoLocked(BASS_CHANNELINFO* info) {
  Channel::InfoLocked(info);
  if (file_) info->filename = file_->name8.c_str();
}

// The library's part under the channel's lock; then the add-on describes its stream as it sees fit,
// without it.
bool ProcStream::OwnerInfo(BASS_CHANNELINFO* info) {
  if (!funcs_ || !funcs_->GetInfo) return false;
  {
    vg::MutexLock lock(mutex());
    InfoLocked(info);
  }
  vg::MutexLock slots(slot_mutex_);
  if (!IsFreed()) funcs_->GetInfo(user_, info);
  return true;
}

int ProcStream::SeekLocked(QWORD pos, DWORD mode, QWORD* reached) {
  if (!funcs_ || !funcs_->SetPosition) return Channel::SeekLocked(pos, mode, reached);
  vg::MutexLock slots(slot_mutex_);
  return AskAddOnToSeek(pos, mode, reached);
}

bool ProcStream::OwnerSeek(QWORD pos, DWORD mode, int* error) {
  if (!funcs_ || !funcs_->SetPosition) return false;
  QWORD reached = pos;
  {
    vg::MutexLock slots(slot_mutex_);
    *error = IsFreed() ? BASS_ERROR_HANDLE : AskAddOnToSeek(pos, mode, &reached);
  }
  if (*error != BASS_OK) return true;
  // The readers drop what they converted of the stream so far, as after a seek under the lock:
  // while the add-on moved they went on reading what it still gave from before the move.
  vg::MutexLock lock(mutex());
  if (!IsFreed()) MovedLocked(reached);
  return true;
}

int ProcStream::AskAddOnToSeek(QWORD pos, DWORD mode, QWORD* reached) {
  // The add-on's codes (set through the service table) stand; without one, the position is refused.
  SetError(BASS_OK);
  if (funcs_->CanSetPosition && !funcs_->CanSetPosition(user_, pos, mode)) {
    return Error() != BASS_OK ? Error() : BASS_ERROR_POSITION;
  }
  SetError(BASS_OK);
  *reached = funcs_->SetPosition(user_, pos, mode);
  if (*reached != ~QWORD{0}) return BASS_OK;
  return Error() != BASS_OK ? Error() : BASS_ERROR_POSITION;
}

int ProcStream::OwnerAttribute(DWORD attrib, float* value, bool set) {
  if (!funcs_ || !funcs_->Attribute) return Channel::OwnerAttribute(attrib, value, set);
  {
    vg::MutexLock slots(slot_mutex_);
    if (IsFreed()) return BASS_ERROR_HANDLE;
    SetError(BASS_OK);
    if (!funcs_->Attribute(user_, attrib, value, set ? TRUE : FALSE))
      return Error() != BASS_OK ? Error() : BASS_ERROR_ILLTYPE;
  }
  // An add-on's own attribute may move its stream (a position of its own): a stream that had
  // ended is read again, and ends again at once if the add-on still has nothing.
  if (set) {
    vg::MutexLock lock(mutex());
    if (!IsFreed()) ReviveLocked();
  }
  return BASS_OK;
}

void ProcStream::OnFree() {
  {
    vg::MutexLock slots(slot_mutex_);
    if (funcs_ && funcs_->Free) funcs_->Free(user_);
  }
  // The add-on is done with the file only once its stream is released.
  vg::MutexLock lock(mutex());
  file_.reset();
}

}  // namespace bass_internal
