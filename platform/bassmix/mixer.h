// A mixer stream: a BASS channel whose data is the sum of its sources, converted to its own rate,
// channel count and sample format. Reads happen under the mixer's channel lock (taken by libbass);
// the mixer pulls each source under that source's own lock, so the lock order is always mixer, then
// source. Adding and removing sources also happens under the mixer's lock.
//
// Stall and end: see bassmix.h.
#pragma once

#include <memory>
#include <vector>

#include "bass_internal.h"
#include "mixer_source.h"

namespace bassmix {

class Mixer final : public bass_internal::Channel {
 public:
  explicit Mixer(const bass_internal::SampleFormat& format);

  // With the mixer's lock held. The source's claim (its mixer() field) is already taken.
  int AddSourceLocked(std::shared_ptr<bass_internal::Channel> source, DWORD flags) REQUIRES(mutex());
  bool RemoveSourceLocked(DWORD source) REQUIRES(mutex());
  // The source's flags after setting those in `mask`; false when `source` is not one of the mixer's.
  bool SourceFlagsLocked(DWORD source, DWORD flags, DWORD mask, DWORD* now) REQUIRES(mutex());

 protected:
  Chunk ProduceLocked(void* buffer, DWORD length) override REQUIRES(mutex());
  int SeekLocked(QWORD pos, DWORD mode, QWORD* reached) override REQUIRES(mutex());
  void InfoLocked(BASS_CHANNELINFO* info) override REQUIRES(mutex());
  void OnFree() override;

 private:
  // The most frames mixed in one piece, and the size of mix_ and scratch_, which never grow: a read
  // happens on the output's thread, which should not wait for memory, and may ask for any length.
  static constexpr DWORD kBlockFrames = 4096;

  // Mixes up to `frames` (at most kBlockFrames) frames into `out`, in the mixer's sample format;
  // returns the frames that some source filled.
  DWORD MixBlockLocked(uint8_t* out, DWORD frames, bool* all_ended) REQUIRES(mutex());
  // Mixes up to `frames` (at most kBlockFrames) frames into `mix`; returns the frames that some
  // source filled.
  DWORD MixLocked(float* mix, DWORD frames, bool* all_ended) REQUIRES(mutex());
  void ReleaseClaim(bass_internal::Channel& source);

  std::vector<std::unique_ptr<MixerSource>> sources_ GUARDED_BY(mutex());
  std::vector<float> mix_ GUARDED_BY(mutex());      // a block's sum, when the output is not float
  std::vector<float> scratch_ GUARDED_BY(mutex());  // a block of one source's data after the first
};

}  // namespace bassmix
