// libbass's internal interface for its sibling libraries (libbassmix, libbasswasapi): the channel
// base class that every BASS handle stands for, the handle registry, the calling thread's error
// code and the count of data arrivals in push streams. Exported from libbass.so (bass.dll) in namespace
// bass_internal; not part of the public headers.
//
// A Channel is shared (std::shared_ptr) between the registry and whoever is using it at the moment,
// so a handle freed by one thread while another thread reads it never leaves a dangling object: the
// reader finishes or sees IsFreed() and fails with BASS_ERROR_HANDLE.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "bass.h"
#include "thread_annotations.h"

// Exported by the host library, imported by its siblings.
#ifdef VG_BUILDING_BASS
#define VG_BASS_INTERNAL VG_EXPORT
#else
#define VG_BASS_INTERNAL VG_IMPORT
#endif

namespace bass_internal {

// Sets / reads the calling thread's error code (shared by BASS, BASSmix and BASSWASAPI).
VG_BASS_INTERNAL void SetError(int code);
VG_BASS_INTERNAL int Error();

using SteadyTime = std::chrono::steady_clock::time_point;

// Whatever reads channels: a channel whose data is made of other channels' (a mixer; a stream whose
// procedure reads another channel), an output, the no-sound device. It says how long the data that
// it has taken needs to reach the listener, so that a channel's position can be the position being
// heard. Owned by a std::shared_ptr (the channels it reads keep a weak reference to it).
// UnheardSeconds and ReadInProgress may be called from any thread; they take no channel's lock.
class VG_BASS_INTERNAL Reader : public std::enable_shared_from_this<Reader> {
 public:
  virtual ~Reader();
  // Seconds from `now` until the listener hears the last of what this reader has taken so far.
  virtual double UnheardSeconds(SteadyTime now) const = 0;
  // The number of the output's read under way for which this reader takes data (what it takes
  // then is not counted in UnheardSeconds until the read ends); 0 while none is.
  virtual uint64_t ReadInProgress() const { return 0; }
};

// While it lives, the calling thread reads for `reader`: a channel read on this thread outside any
// other channel's read takes `reader` for its reader. An output's feed thread and the no-sound
// device open one around their reads; a channel opens one around the making of its own data, so
// that the channels it reads there (a mixer's sources) take it for theirs.
class VG_BASS_INTERNAL ReadingFor {
 public:
  explicit ReadingFor(Reader& reader);
  ~ReadingFor();
  ReadingFor(const ReadingFor&) = delete;
  ReadingFor& operator=(const ReadingFor&) = delete;

 private:
  Reader* previous_;
};

// What an output (or the no-sound device) still holds of what it read: `seconds` unheard at `at`,
// heard at the pace of the system clock from then on. Noted by the output's thread after each read.
// An output that learns what it holds only after it has passed a read on (a sound server's latency)
// brackets the read with BeginRead and Note (or EndRead when it passed nothing on), all three on the
// output's thread: the channels read meanwhile count that read as not yet heard.
class VG_BASS_INTERNAL PlaybackDelay final : public Reader {
 public:
  void BeginRead();
  void EndRead();
  // Ends a read under way, if any.
  void Note(double seconds, SteadyTime at);
  // The output stops playing at `at` and keeps what it holds (a sound server's corked stream): what
  // is unheard then stays unheard until Resume, from when it is heard at the system clock's pace.
  void Hold(SteadyTime at);
  void Resume(SteadyTime at);
  double UnheardSeconds(SteadyTime now) const override;
  uint64_t ReadInProgress() const override;

 private:
  mutable vg::Mutex mutex_;  // a leaf lock
  double seconds_ GUARDED_BY(mutex_) = 0;
  SteadyTime at_ GUARDED_BY(mutex_){};
  uint64_t reads_ GUARDED_BY(mutex_) = 0;  // reads begun so far
  bool reading_ GUARDED_BY(mutex_) = false;
  bool held_ GUARDED_BY(mutex_) = false;  // between Hold and Resume (or the next Note)
};

// Arrivals of data in push streams, counted (libbass's push streams announce them), so that an
// output whose feed came up short can sleep until more data comes instead of polling for it. Any
// thread; none of it allocates or locks.
// The number of arrivals so far (it wraps).
VG_BASS_INTERNAL uint32_t ArrivalCount();
// Returns once the count is no longer `seen` (an earlier ArrivalCount), or after `timeout`.
VG_BASS_INTERNAL void WaitForArrival(uint32_t seen, std::chrono::nanoseconds timeout);

// Sample format of a channel, fixed at creation.
struct SampleFormat {
  DWORD freq = 0;
  DWORD chans = 0;
  DWORD flags = 0;  // BASS_SAMPLE_8BITS / BASS_SAMPLE_FLOAT pick the sample size

  DWORD SampleBytes() const { return (flags & BASS_SAMPLE_FLOAT) ? 4 : (flags & BASS_SAMPLE_8BITS) ? 1 : 2; }
  DWORD FrameBytes() const { return SampleBytes() * chans; }
  bool IsDecoding() const { return (flags & BASS_STREAM_DECODE) != 0; }
};

// What a reader gets from one Read: the bytes, or an error (BASS_ERROR_ENDED once the channel has
// ended). `epoch` counts the position changes of the channel: a reader that buffers converted data
// of the channel (a mixer) drops it when the epoch moves. `freq` and `volume` are the channel's
// BASS_ATTRIB_FREQ and BASS_ATTRIB_VOL at the time of the read.
struct ReadResult {
  int error = BASS_OK;
  DWORD bytes = 0;
  uint32_t epoch = 0;
  float freq = 0;
  float volume = 1;
};

// One BASS handle. The public functions lock mutex() around each call, so calls on one handle are
// serialised; a subclass's *Locked hooks run with it held. The exception are the calls that an
// add-on answers and that may wait (OwnerAttribute, OwnerSeek): they run without the lock, so that
// the channel's reader goes on meanwhile. Format and handle never change and are
// read without the lock. OnFree runs once, without the lock, after the handle was withdrawn and
// marked freed: no hook runs after it. An OnFree that releases fields guarded by mutex() takes it
// (it waits for nothing: every call that comes later sees the channel freed and lets go at once).
//
// Heard position: each read records who reads (see ReadingFor); the position of a channel is what
// was read minus what its reader still holds of it (SetHeldByReader) and what lies beyond that
// reader, down to the listener. What was read during an output's read that is still under way
// (ReadInProgress) does not count until it ends. A channel that nothing reads for an output reports
// what was read.
class VG_BASS_INTERNAL Channel : public Reader {
 public:
  Channel(const SampleFormat& format, DWORD ctype);
  virtual ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  DWORD handle() const { return handle_; }
  const SampleFormat& format() const { return format_; }
  DWORD ctype() const { return ctype_; }
  HPLUGIN plugin() const { return plugin_; }
  bool IsFreed() const { return freed_.load(std::memory_order_acquire); }

  // The mixer this channel is a source of (0: none); claimed and released with compare-exchange.
  std::atomic<DWORD>& mixer() { return mixer_; }

  vg::Mutex& mutex() const RETURN_CAPABILITY(mutex_) { return mutex_; }

  // Any thread, no lock: what the channel's reader holds of its data, in seconds of it, not yet
  // passed on (a mixer's resampler). Reset to 0 when another reader takes over.
  void SetHeldByReader(double seconds) { held_by_reader_.store(seconds, std::memory_order_relaxed); }
  // Any thread, no channel lock: the time until what was read of this channel is heard.
  double UnheardSeconds(SteadyTime now) const override;
  // Any thread, no channel lock: the read under way of the output that this channel's reader reads for.
  uint64_t ReadInProgress() const override;

  // Any thread, without the channel's lock: sets or gets an attribute that BASS does not serve
  // itself (not BASS_ATTRIB_VOL or BASS_ATTRIB_FREQ). An add-on's attribute may take its time (its
  // stream may wait for its graph), and the channel's reader (a mixer, an output) goes on
  // meanwhile. Default: BASS_ERROR_ILLTYPE.
  virtual int OwnerAttribute(DWORD attrib, float* value, bool set);
  // Any thread, without the channel's lock: moves a channel whose owner (an add-on) moves it, and
  // sets *error; false when the channel moves itself (SetPositionLocked, under the lock). An
  // add-on's seek may take its time as well.
  virtual bool OwnerSeek(QWORD pos, DWORD mode, int* error);
  // Any thread, without the channel's lock: a length, position or information query that the
  // channel's owner (an add-on) answers, setting *error; false when the channel answers it itself
  // (LengthLocked, PositionLocked, InfoLocked, under the lock). The owner answers from what it
  // drives (an add-on from its graph); the channel's reader never waits for it.
  virtual bool OwnerLength(DWORD mode, QWORD* length, int* error);
  virtual bool OwnerPosition(DWORD mode, QWORD* pos, int* error);
  virtual bool OwnerInfo(BASS_CHANNELINFO* info);

  // ---- called with mutex() held --------------------------------------------------------------
  // Reads up to `length` bytes (rounded down to whole frames) of the channel's own format.
  ReadResult ReadLocked(void* buffer, DWORD length) REQUIRES(mutex_);
  // As ReadLocked, but delivers 32-bit float samples; `length` counts float bytes.
  ReadResult ReadFloatLocked(float* buffer, DWORD length) REQUIRES(mutex_);
  int SetPositionLocked(QWORD pos, DWORD mode) REQUIRES(mutex_);
  int PositionLocked(DWORD mode, QWORD* pos) REQUIRES(mutex_);
  virtual int LengthLocked(DWORD mode, QWORD* length) REQUIRES(mutex_);
  virtual void InfoLocked(BASS_CHANNELINFO* info) REQUIRES(mutex_);
  int SetAttributeLocked(DWORD attrib, float value) REQUIRES(mutex_);
  int GetAttributeLocked(DWORD attrib, float* value) REQUIRES(mutex_);
  virtual DWORD AvailableLocked() REQUIRES(mutex_) { return 0; }
  // BASS_ChannelStop: a decoding channel ends until its position is set; a playing one stops.
  virtual void StopLocked() REQUIRES(mutex_);
  int PlayLocked(bool restart) REQUIRES(mutex_);
  DWORD ActivityLocked() const REQUIRES(mutex_);
  bool IsPlayingLocked() const REQUIRES(mutex_) { return state_ == BASS_ACTIVE_PLAYING; }

 protected:
  struct Chunk {
    DWORD bytes = 0;
    bool ended = false;  // no data follows these bytes
  };
  // Produces up to `length` bytes (whole frames); required.
  virtual Chunk ProduceLocked(void* buffer, DWORD length) REQUIRES(mutex_) = 0;
  // Moves to `pos`; on success *reached is the new position. Default: BASS_ERROR_NOTAVAIL for
  // BASS_POS_BYTE, BASS_ERROR_ILLPARAM for other modes.
  virtual int SeekLocked(QWORD pos, DWORD mode, QWORD* reached) REQUIRES(mutex_);
  // Position query; default: the bytes read since the last position change.
  virtual int TellLocked(DWORD mode, QWORD bytes_read, QWORD* pos) REQUIRES(mutex_);
  // True when a decoding channel has nothing to give right now (BASS_ACTIVE_STALLED).
  virtual bool StalledLocked() const REQUIRES(mutex_) { return last_read_empty_; }
  // Releases what the channel holds once it is freed; optional.
  virtual void OnFree() {}
  // The channel now stands at `reached`: it is read again if it had ended, its position counts
  // from there, and its readers drop what they converted of it before.
  void MovedLocked(QWORD reached) REQUIRES(mutex_);
  // Takes an ended channel back: the next read asks for data again (its source moved without a
  // position set through the library).
  void ReviveLocked() REQUIRES(mutex_) { ended_ = false, last_read_empty_ = false; }
  // What was read of the channel and is heard by now (see the class comment).
  QWORD HeardBytesLocked() const REQUIRES(mutex_);

 private:
  friend class ChannelRegistry;

  void NoteReader(Reader* reader);

  const SampleFormat format_;
  const DWORD ctype_;
  DWORD handle_ = 0;    // set once by the registry before the handle is published
  HPLUGIN plugin_ = 0;  // set once by the registry before the handle is published
  std::atomic<bool> freed_{false};
  std::atomic<DWORD> mixer_{0};

  mutable vg::Mutex mutex_;
  bool ended_ GUARDED_BY(mutex_) = false;
  bool last_read_empty_ GUARDED_BY(mutex_) = false;
  DWORD state_ GUARDED_BY(mutex_) = BASS_ACTIVE_STOPPED;  // play state of a channel that is not decoding
  QWORD bytes_read_ GUARDED_BY(mutex_) = 0;
  // The output's read (ReadInProgress) in which this channel was last read, and bytes_read_ before it.
  uint64_t read_seen_ GUARDED_BY(mutex_) = 0;
  QWORD bytes_before_read_ GUARDED_BY(mutex_) = 0;
  uint32_t epoch_ GUARDED_BY(mutex_) = 0;
  float freq_attr_ GUARDED_BY(mutex_);
  float volume_ GUARDED_BY(mutex_) = 1;

  std::atomic<double> held_by_reader_{0};
  mutable vg::Mutex reader_mutex_;                     // a leaf lock
  std::weak_ptr<Reader> reader_ GUARDED_BY(reader_mutex_);  // the latest reader
};

// A channel looked up by handle and locked; empty (with BASS_ERROR_HANDLE as error) when the handle
// is unknown or freed. To the lock analysis it holds the mutex() of the channel that -> and *
// reach, so `locked->ReadLocked(...)` is checked; use it only once it tested true.
class SCOPED_CAPABILITY VG_BASS_INTERNAL LockedChannel {
 public:
  explicit LockedChannel(DWORD handle) ACQUIRE((*this)->mutex());
  explicit LockedChannel(std::shared_ptr<Channel> channel) ACQUIRE((*this)->mutex());
  ~LockedChannel() RELEASE();
  LockedChannel(const LockedChannel&) = delete;
  LockedChannel& operator=(const LockedChannel&) = delete;
  explicit operator bool() const { return channel_ != nullptr; }
  Channel* operator->() const { return channel_.get(); }
  Channel& operator*() const { return *channel_; }

 private:
  std::shared_ptr<Channel> channel_;  // null when not found or freed; locked otherwise
};

// Registers `channel` under a new handle and returns it; 0 with BASS_ERROR_INIT before BASS_Init.
VG_BASS_INTERNAL DWORD RegisterChannel(std::shared_ptr<Channel> channel);
// The channel behind `handle`, or null.
VG_BASS_INTERNAL std::shared_ptr<Channel> FindChannel(DWORD handle);

}  // namespace bass_internal
