// libbass's internal interface for its sibling libraries (libbassmix, libbasswasapi): the channel
// base class that every BASS handle stands for, the handle registry and the calling thread's error
// code. Exported from libbass.so in namespace bass_internal; not part of the public headers.
//
// A Channel is shared (std::shared_ptr) between the registry and whoever is using it at the moment,
// so a handle freed by one thread while another thread reads it never leaves a dangling object: the
// reader finishes or sees IsFreed() and fails with BASS_ERROR_HANDLE.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "bass.h"

#define VG_BASS_INTERNAL __attribute__((visibility("default")))

namespace bass_internal {

// Sets / reads the calling thread's error code (shared by BASS, BASSmix and BASSWASAPI).
VG_BASS_INTERNAL void SetError(int code);
VG_BASS_INTERNAL int Error();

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
// serialised; a subclass's *Locked hooks run with it held. Format and handle never change and are
// read without the lock. OnFree runs once, without the lock, after the handle was withdrawn and
// marked freed: no hook runs after it.
class VG_BASS_INTERNAL Channel {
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

  std::mutex& mutex() { return mutex_; }

  // ---- called with mutex() held --------------------------------------------------------------
  // Reads up to `length` bytes (rounded down to whole frames) of the channel's own format.
  ReadResult ReadLocked(void* buffer, DWORD length);
  // As ReadLocked, but delivers 32-bit float samples; `length` counts float bytes.
  ReadResult ReadFloatLocked(float* buffer, DWORD length);
  int SetPositionLocked(QWORD pos, DWORD mode);
  int PositionLocked(DWORD mode, QWORD* pos);
  virtual int LengthLocked(DWORD mode, QWORD* length);
  virtual void InfoLocked(BASS_CHANNELINFO* info);
  int SetAttributeLocked(DWORD attrib, float value);
  int GetAttributeLocked(DWORD attrib, float* value);
  virtual DWORD AvailableLocked() { return 0; }
  // BASS_ChannelStop: a decoding channel ends until its position is set; a playing one stops.
  virtual void StopLocked();
  int PlayLocked(bool restart);
  DWORD ActivityLocked() const;
  bool IsPlayingLocked() const { return state_ == BASS_ACTIVE_PLAYING; }

 protected:
  struct Chunk {
    DWORD bytes = 0;
    bool ended = false;  // no data follows these bytes
  };
  // Produces up to `length` bytes (whole frames); required.
  virtual Chunk ProduceLocked(void* buffer, DWORD length) = 0;
  // Moves to `pos`; on success *reached is the new position. Default: BASS_ERROR_NOTAVAIL for
  // BASS_POS_BYTE, BASS_ERROR_ILLPARAM for other modes.
  virtual int SeekLocked(QWORD pos, DWORD mode, QWORD* reached);
  // Position query; default: the bytes read since the last position change.
  virtual int TellLocked(DWORD mode, QWORD bytes_read, QWORD* pos);
  // Attributes that BASS does not serve; default BASS_ERROR_ILLTYPE.
  virtual int CustomAttributeLocked(DWORD attrib, float* value, bool set);
  // True when a decoding channel has nothing to give right now (BASS_ACTIVE_STALLED).
  virtual bool StalledLocked() const { return last_read_empty_; }
  // Releases what the channel holds once it is freed; optional.
  virtual void OnFree() {}
  // Takes an ended channel back: the next read asks for data again (its source moved without a
  // position set through the library).
  void ReviveLocked() { ended_ = false, last_read_empty_ = false; }

 private:
  friend class ChannelRegistry;

  const SampleFormat format_;
  const DWORD ctype_;
  DWORD handle_ = 0;    // set once by the registry before the handle is published
  HPLUGIN plugin_ = 0;  // set once by the registry before the handle is published
  std::atomic<bool> freed_{false};
  std::atomic<DWORD> mixer_{0};

  std::mutex mutex_;
  // Guarded by mutex_.
  bool ended_ = false;
  bool last_read_empty_ = false;
  DWORD state_ = BASS_ACTIVE_STOPPED;  // play state of a channel that is not decoding
  QWORD bytes_read_ = 0;
  uint32_t epoch_ = 0;
  float freq_attr_;
  float volume_ = 1;
};

// A channel looked up by handle and locked; empty (with BASS_ERROR_HANDLE as error) when the handle
// is unknown or freed.
class VG_BASS_INTERNAL LockedChannel {
 public:
  explicit LockedChannel(DWORD handle);
  explicit LockedChannel(std::shared_ptr<Channel> channel);
  explicit operator bool() const { return channel_ != nullptr; }
  Channel* operator->() const { return channel_.get(); }
  Channel& operator*() const { return *channel_; }

 private:
  std::shared_ptr<Channel> channel_;
  std::unique_lock<std::mutex> lock_;
};

// Registers `channel` under a new handle and returns it; 0 with BASS_ERROR_INIT before BASS_Init.
VG_BASS_INTERNAL DWORD RegisterChannel(std::shared_ptr<Channel> channel);
// The channel behind `handle`, or null.
VG_BASS_INTERNAL std::shared_ptr<Channel> FindChannel(DWORD handle);

}  // namespace bass_internal
