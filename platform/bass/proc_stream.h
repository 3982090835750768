// A stream whose data comes from a stream procedure, pulled on the reading thread under the
// channel's lock: a user stream (BASS_StreamCreate) or an add-on stream (the service table's
// create-stream entry), whose function table answers free, length, info, position and attributes.
// Every call into the add-on's slots runs without the channel's lock, under slot_mutex_ alone
// (the channel's lock may be taken after it, never before): the add-on answers from its graph,
// and the stream's reader, with a mixer's other sources and the output behind it, never waits for
// a slot. The one exception is BASS_ChannelPlay's rewind of a playing add-on stream, which asks
// the seek slot under the channel's lock.
// A procedure's result larger than what was asked for (0xFFFFFFFF among others) ends the stream with
// no data rather than being trusted. An ended add-on stream is taken back by a position set and by
// any set of an add-on attribute that the add-on accepts (it may seek by an attribute of its own).
// The file handed to an add-on stream belongs to it and is closed after the add-on's free slot has
// run.
#pragma once

#include <memory>

#include "bass_addon.h"
#include "bass_internal.h"

struct BASSFILE_OBJECT;

namespace bass_internal {

class ProcStream final : public Channel {
 public:
  // `funcs` null for a user stream.
  ProcStream(const SampleFormat& format, STREAMPROC* proc, void* user, const ADDON_FUNCTIONS* funcs);
  ~ProcStream() override;

  // The file belongs to the stream from now on.
  void AdoptFileLocked(std::shared_ptr<BASSFILE_OBJECT> file) REQUIRES(mutex());

  int OwnerAttribute(DWORD attrib, float* value, bool set) override EXCLUDES(mutex());
  bool OwnerSeek(QWORD pos, DWORD mode, int* error) override EXCLUDES(mutex());
  bool OwnerLength(DWORD mode, QWORD* length, int* error) override EXCLUDES(mutex());
  bool OwnerPosition(DWORD mode, QWORD* pos, int* error) override EXCLUDES(mutex());
  bool OwnerInfo(BASS_CHANNELINFO* info) override EXCLUDES(mutex());
  void InfoLocked(BASS_CHANNELINFO* info) override REQUIRES(mutex());

 protected:
  Chunk ProduceLocked(void* buffer, DWORD length) override REQUIRES(mutex());
  int SeekLocked(QWORD pos, DWORD mode, QWORD* reached) override REQUIRES(mutex());
  void OnFree() override;

 private:
  // Asks the add-on whether it can move to `pos`, then moves it there.
  int AskAddOnToSeek(QWORD pos, DWORD mode, QWORD* reached) REQUIRES(slot_mutex_);

  STREAMPROC* const proc_;
  void* const user_;
  const ADDON_FUNCTIONS* const funcs_;

  std::shared_ptr<BASSFILE_OBJECT> file_ GUARDED_BY(mutex());
  // Taken around every call into the add-on's slots, before the channel's lock when both are held:
  // the free slot waits for a slot call in progress, and none starts after it.
  vg::Mutex slot_mutex_;
};

}  // namespace bass_internal
