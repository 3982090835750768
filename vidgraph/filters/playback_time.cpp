#include "playback_time.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr REFERENCE_TIME kMs = kUnitsPerMillisecond;
// The heard position is asked for at most this often; in between the clock runs at its set rate.
constexpr REFERENCE_TIME kUpdateInterval = 2 * kMs;
// How long the clock waits, after Run or a flush, for sound to start being heard.
constexpr REFERENCE_TIME kCueLimit = 1000 * kMs;
// A heard position that stands still this long while its reader still reads means that what is read
// is not heard at that pace: the clock then runs on the system clock. When nothing is read either,
// the host holds its output or mixer, and the clock holds with the sound however long that lasts.
constexpr REFERENCE_TIME kStallLimit = 1000 * kMs;
// A reader that empties the push stream takes whatever is pushed as soon as it is there, so what it
// has read says nothing about the pace of the sound: for this long after the stream was seen empty
// the clock runs on the system clock.
constexpr REFERENCE_TIME kStarvedHold = 500 * kMs;
// Errors larger than this are taken up at once (forward) or by holding (backward).
constexpr REFERENCE_TIME kResync = 100 * kMs;
// The rate is steered so that an error would be gone in this time, within kMaxSlew of the system's.
constexpr double kSteerUnits = 500.0 * kMs;
constexpr double kMaxSlew = 0.05;
// Audio goes into the push stream what its reader holds unheard plus this much ahead of its time.
constexpr REFERENCE_TIME kLeadMargin = 100 * kMs;
constexpr REFERENCE_TIME kFirstLead = 200 * kMs;
constexpr REFERENCE_TIME kMaxLead = 2000 * kMs;
// Pushes remembered at most; older ones are long heard.
constexpr size_t kMaxPushes = 4096;
constexpr uint64_t kUnknown = UINT64_MAX;
constexpr DWORD kFailed = 0xFFFFFFFF;

}  // namespace

TPlaybackTime::TPlaybackTime()
    : anchor_system_(TBCSystemClock::Now()), anchor_clock_(anchor_system_), lead_(kFirstLead) {}

void TPlaybackTime::SetStream(HSTREAM stream, DWORD bytes_per_second) {
  std::lock_guard lock(mutex_);
  stream_ = stream;
  bytes_per_second_ = bytes_per_second;
  ForgetPushedLocked();
  if (running_) StartCueLocked(TBCSystemClock::Now());
}

void TPlaybackTime::Restart() {
  std::lock_guard lock(mutex_);
  ForgetPushedLocked();
  if (running_) StartCueLocked(TBCSystemClock::Now());
}

void TPlaybackTime::Dropped() {
  std::lock_guard lock(mutex_);
  ForgetPushedLocked();
}

void TPlaybackTime::Run(REFERENCE_TIME start) {
  std::lock_guard lock(mutex_);
  const REFERENCE_TIME now = TBCSystemClock::Now();
  anchor_clock_ = CurrentLocked(now);
  anchor_system_ = now;
  running_ = true;
  start_ = start;
  heard_ = kUnknown;  // the sound counts as started once it moves from where it stands now
  StartCueLocked(now);
}

void TPlaybackTime::Pause() {
  std::lock_guard lock(mutex_);
  const REFERENCE_TIME now = TBCSystemClock::Now();
  anchor_clock_ = CurrentLocked(now);
  anchor_system_ = now;
  running_ = false;
  mode_ = Mode::kFree;
  rate_ = 1;
}

void TPlaybackTime::NotePushed(DWORD bytes, REFERENCE_TIME stream_time) {
  std::lock_guard lock(mutex_);
  if (bytes == 0) return;
  if (stream_time == kUntimed) {
    stream_time = pushed_.empty() ? 0 : pushed_.back().time + ToUnits(pushed_.back().end - pushed_.back().begin);
  }
  if (pushed_.size() == kMaxPushes) pushed_.pop_front();
  pushed_.push_back(Pushed{pushed_bytes_, pushed_bytes_ + bytes, stream_time});
  pushed_bytes_ += bytes;
}

void TPlaybackTime::NoteEnded() {
  std::lock_guard lock(mutex_);
  ended_ = true;
}

REFERENCE_TIME TPlaybackTime::Lead() {
  std::lock_guard lock(mutex_);
  return lead_;
}

REFERENCE_TIME TPlaybackTime::ClockTime() {
  std::lock_guard lock(mutex_);
  const REFERENCE_TIME now = TBCSystemClock::Now();
  if (now - updated_ >= kUpdateInterval) UpdateLocked(now);
  told_ = CurrentLocked(now);
  return told_;
}

REFERENCE_TIME TPlaybackTime::CurrentLocked(REFERENCE_TIME now) const {
  REFERENCE_TIME clock = anchor_clock_ + std::llround(rate_ * double(now - anchor_system_));
  if (mode_ == Mode::kCueing) clock = std::min(clock, hold_);
  return std::max(clock, told_);
}

void TPlaybackTime::StartCueLocked(REFERENCE_TIME now) {
  mode_ = Mode::kCueing;
  stood_still_ = false;
  rate_ = 1;
  cue_since_ = now;
  hold_ = start_;
}

void TPlaybackTime::ForgetPushedLocked() {
  pushed_.clear();
  pushed_bytes_ = 0;
  heard_ = 0;
  ended_ = false;
}

REFERENCE_TIME TPlaybackTime::ToUnits(uint64_t bytes) const {
  if (bytes_per_second_ == 0) return 0;
  return static_cast<REFERENCE_TIME>(double(bytes) * kUnitsPerSecond / bytes_per_second_);
}

bool TPlaybackTime::StreamTimeAtLocked(uint64_t heard, REFERENCE_TIME* time) {
  while (pushed_.size() > 1 && pushed_.front().end <= heard) pushed_.pop_front();
  if (pushed_.empty()) return false;
  for (const Pushed& push : pushed_) {
    if (heard < push.end) {
      *time = push.time + ToUnits(std::max(heard, push.begin) - push.begin);
      return true;
    }
  }
  // Everything pushed has been heard: the sound stands at the end of the last push.
  *time = pushed_.back().time + ToUnits(pushed_.back().end - pushed_.back().begin);
  return true;
}

void TPlaybackTime::UpdateLocked(REFERENCE_TIME now) {
  anchor_clock_ = CurrentLocked(now);
  anchor_system_ = now;
  updated_ = now;
  if (!running_ || stream_ == 0) {
    mode_ = Mode::kFree;
    rate_ = 1;
    return;
  }
  const QWORD heard = BASS_ChannelGetPosition(stream_, BASS_POS_BYTE);
  const DWORD queued = BASS_ChannelGetData(stream_, nullptr, BASS_DATA_AVAILABLE);
  if (heard == ~QWORD{0} || queued == kFailed) {
    mode_ = Mode::kFree;
    rate_ = 1;
    return;
  }
  const uint64_t read = pushed_bytes_ > queued ? pushed_bytes_ - queued : 0;
  if (queued == 0 && pushed_bytes_ > 0) emptied_ = now;
  if (read > heard) lead_ = std::min(ToUnits(read - heard) + kLeadMargin, kMaxLead);

  const bool moved = heard_ != kUnknown && heard > heard_;
  heard_ = heard;
  if (moved) moved_ = now;
  if (read != read_) read_moved_ = now;
  read_ = read;
  const bool reader_holds = now - read_moved_ > kStallLimit;
  REFERENCE_TIME stream_time = 0;
  const bool known = StreamTimeAtLocked(heard, &stream_time);
  const REFERENCE_TIME target = start_ + stream_time;

  if (mode_ == Mode::kCueing && !(moved && known)) {
    if (now - cue_since_ > kCueLimit) {
      mode_ = Mode::kFree;  // nobody reads: run on the system clock
    } else {
      hold_ = target;  // nothing is shown before its sound starts
    }
    return;
  }
  const bool all_heard = ended_ && heard >= pushed_bytes_;
  const bool starved = now - emptied_ < kStarvedHold;
  const bool stalled = now - moved_ > kStallLimit && !reader_holds;
  if (!known || all_heard || starved || stalled || (mode_ == Mode::kFree && !moved)) {
    mode_ = Mode::kFree;
    rate_ = 1;
    return;
  }
  if (!moved && now - moved_ > kUpdateInterval * 10) {
    // The sound stands still: the picture too. When the reader has stopped as well (the host holds
    // its output or mixer), that lasts as long as the hold does, and both go on together when the
    // host reads again.
    rate_ = 0;
    stood_still_ = true;
    return;
  }
  const bool was_cueing = mode_ == Mode::kCueing;
  mode_ = Mode::kFollowing;
  // The clock held at the first sound not yet heard, and the sound has started since: from here the
  // clock stands where the sound is, rather than steering there over the next half second.
  if (was_cueing) anchor_clock_ = std::max(anchor_clock_, target);
  // The clock ran on for a moment after the sound stood still, before that was seen: when the sound
  // moves again, the clock waits for it to come level rather than slowing towards it over the next
  // half second, so that the two go on in step at once.
  if (stood_still_ && target < anchor_clock_) {
    rate_ = 0;
    return;
  }
  stood_still_ = false;
  FollowLocked(target);
}

void TPlaybackTime::FollowLocked(REFERENCE_TIME target) {
  const REFERENCE_TIME error = target - anchor_clock_;
  if (error > kResync) {
    anchor_clock_ = target;
    rate_ = 1;
  } else if (error < -kResync) {
    rate_ = 0;  // the sound is behind: wait for it
  } else {
    rate_ = 1 + std::clamp(double(error) / kSteerUnits, -kMaxSlew, kMaxSlew);
  }
}
