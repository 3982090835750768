// Eight 1080p streams in one host, as the demo plays them: each stream in a 640 x 360 window of its
// own, all of them sources of the one mixer that the sound-server output pulls, opened one after
// another and played at once. The windows are read back (frames skipped, first picture of each)
// while the sink's monitor is recorded (gaps in the sound); the figures are printed with their goals:
// no frame skipped, no gap, the last window's first picture under 200 ms after the first open.
// Called by the bench's main thread.
#pragma once

#include <string>

namespace cpubench {

// `first_clip`: the first window's clip; `other_clip`: every other window's. Both 1080p, sound that
// never falls silent (rig::ClipSound::kBeepsOverTone, kToneAlone), so any silence is a gap.
// False when the rig could not be set up or the host failed.
bool MeasureEightStreams(const std::string& first_clip, const std::string& other_clip, int seconds);

}  // namespace cpubench
