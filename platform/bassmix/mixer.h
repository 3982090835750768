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
  int AddSourceLocked(std::shared_ptr<bass_internal::Channel> source, DWORD flags);
  bool RemoveSourceLocked(DWORD source);
  // The source's flags after setting those in `mask`; false when `source` is not one of the mixer's.
  bool SourceFlagsLocked(DWORD source, DWORD flags, DWORD mask, DWORD* now);

 protected:
  Chunk ProduceLocked(void* buffer, DWORD length) override;
  int SeekLocked(QWORD pos, DWORD mode, QWORD* reached) override;
  void InfoLocked(BASS_CHANNELINFO* info) override;
  void OnFree() override;

 private:
  // Mixes up to `frames` frames into `mix`; returns the frames that some source filled.
  DWORD MixLocked(float* mix, DWORD frames, bool* all_ended);
  void ReleaseClaim(bass_internal::Channel& source);

  // Guarded by mutex().
  std::vector<std::unique_ptr<MixerSource>> sources_;
  std::vector<float> mix_;      // the sum, when the output is not float
  std::vector<float> scratch_;  // one source's converted data after the first
};

}  // namespace bassmix
