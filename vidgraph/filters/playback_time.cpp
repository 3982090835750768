#include "playback_time.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "win32.h"

namespace {

using P = PlaybackPolicy;
constexpr uint64_t kUnknown = UINT64_MAX;
constexpr DWORD kFailed = 0xFFFFFFFF;

class SystemAndHostLibrary final : public PlaybackSources {
 public:
  REFERENCE_TIME Now() override { return TBCSystemClock::Now(); }
  std::optional<uint64_t> HeardBytes(HSTREAM stream) override {
    const QWORD heard = BASS_ChannelGetPosition(stream, BASS_POS_BYTE);
    if (heard == ~QWORD{0}) return std::nullopt;
    return heard;
  }
  std::optional<uint64_t> QueuedBytes(HSTREAM stream) override {
    const DWORD queued = BASS_ChannelGetData(stream, nullptr, BASS_DATA_AVAILABLE);
    if (queued == kFailed) return std::nullopt;
    return queued;
  }
};

// Written outside the clock's lock: a debug listener may take locks of its own. The note is ASCII.
void WriteModeNote(const std::string& note) {
  if (note.empty()) return;
  const WString text(note.begin(), note.end());
  OutputDebugStringW(text.c_str());
}

}  // namespace

PlaybackSources& HostPlaybackSources() {
  static SystemAndHostLibrary sources;
  return sources;
}

TPlaybackTime::TPlaybackTime(PlaybackSources& sources)
    : sources_(sources), anchor_system_(sources.Now()), anchor_clock_(anchor_system_), lead_(P::kFirstLead) {}

void TPlaybackTime::SetStream(HSTREAM stream, DWORD bytes_per_second) {
  std::string note;
  {
    vg::MutexLock lock(mutex_);
    stream_ = stream;
    bytes_per_second_ = bytes_per_second;
    note = RestartLocked();
  }
  WriteModeNote(note);
}

void TPlaybackTime::Restart() {
  std::string note;
  {
    vg::MutexLock lock(mutex_);
    note = RestartLocked();
  }
  WriteModeNote(note);
}

std::string TPlaybackTime::RestartLocked() {
  ForgetPushedLocked();
  if (running_) StartCueLocked(sources_.Now());
  return TakeModeNoteLocked();
}

void TPlaybackTime::Dropped() {
  vg::MutexLock lock(mutex_);
  ForgetPushedLocked();
}

void TPlaybackTime::Run(REFERENCE_TIME start) {
  std::string note;
  {
    vg::MutexLock lock(mutex_);
    const REFERENCE_TIME now = sources_.Now();
    AnchorAtLocked(now);
    running_ = true;
    start_ = start;
    heard_ = kUnknown;  // the sound counts as started once it moves from where it stands now
    StartCueLocked(now);
    note = TakeModeNoteLocked();
  }
  WriteModeNote(note);
}

void TPlaybackTime::Pause() {
  std::string note;
  {
    vg::MutexLock lock(mutex_);
    const REFERENCE_TIME now = sources_.Now();
    AnchorAtLocked(now);
    running_ = false;
    RunFreeLocked("the graph does not run");
    note = TakeModeNoteLocked();
  }
  WriteModeNote(note);
}

void TPlaybackTime::NotePushed(DWORD bytes, REFERENCE_TIME stream_time) {
  vg::MutexLock lock(mutex_);
  if (bytes == 0) return;
  if (stream_time == kUntimed) {
    stream_time = pushed_.empty() ? 0 : pushed_.back().time + ToUnits(pushed_.back().end - pushed_.back().begin);
  }
  if (pushed_.size() == P::kMaxPushes) pushed_.pop_front();
  pushed_.push_back(Pushed{pushed_bytes_, pushed_bytes_ + bytes, stream_time});
  pushed_bytes_ += bytes;
}

void TPlaybackTime::NoteEnded() {
  vg::MutexLock lock(mutex_);
  ended_ = true;
}

REFERENCE_TIME TPlaybackTime::Lead() {
  vg::MutexLock lock(mutex_);
  return lead_;
}

REFERENCE_TIME TPlaybackTime::ClockTime() {
  std::string note;
  REFERENCE_TIME time = 0;
  {
    vg::MutexLock lock(mutex_);
    const REFERENCE_TIME now = sources_.Now();
    if (now - updated_ >= P::kUpdateInterval) UpdateLocked(now);
    told_ = CurrentLocked(now);
    time = told_;
    note = TakeModeNoteLocked();
  }
  WriteModeNote(note);
  return time;
}

REFERENCE_TIME TPlaybackTime::SystemTimeUntil(REFERENCE_TIME due) {
  vg::MutexLock lock(mutex_);
  const REFERENCE_TIME clock = CurrentLocked(sources_.Now());
  if (due <= clock) return 0;
  if (mode_ == Mode::kCueing || rate_ <= 0) return P::kStandingLook;
  return std::min(static_cast<REFERENCE_TIME>(std::ceil(double(due - clock) / rate_)), P::kLongestUnasked);
}

REFERENCE_TIME TPlaybackTime::CurrentLocked(REFERENCE_TIME now) const {
  REFERENCE_TIME clock = anchor_clock_ + std::llround(rate_ * double(now - anchor_system_));
  if (mode_ == Mode::kCueing) clock = std::min(clock, hold_);
  return std::max(clock, told_);
}

const char* TPlaybackTime::NameOf(Mode mode) {
  switch (mode) {
    case Mode::kFree: return "running free on the system clock";
    case Mode::kCueing: return "cueing on the first sound";
    case Mode::kFollowing: return "following the heard sound";
    case Mode::kHolding: return "holding with the sound";
  }
  return "";
}

void TPlaybackTime::SetModeLocked(Mode mode, const char* why) {
  if (mode == mode_) return;
  mode_ = mode;
  mode_note_ = std::string("Playback clock: ") + NameOf(mode) + " (" + why + ")\n";
}

std::string TPlaybackTime::TakeModeNoteLocked() { return std::exchange(mode_note_, std::string()); }

void TPlaybackTime::RunFreeLocked(const char* why) {
  SetModeLocked(Mode::kFree, why);
  rate_ = 1;
  stood_still_ = false;
}

void TPlaybackTime::StartCueLocked(REFERENCE_TIME now) {
  SetModeLocked(Mode::kCueing, "the graph runs or was flushed");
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

void TPlaybackTime::AnchorAtLocked(REFERENCE_TIME now) {
  anchor_clock_ = CurrentLocked(now);
  anchor_system_ = now;
}

void TPlaybackTime::UpdateLocked(REFERENCE_TIME now) {
  AnchorAtLocked(now);
  updated_ = now;
  if (!running_ || stream_ == 0) return RunFreeLocked(running_ ? "no push stream" : "the graph does not run");
  const std::optional<uint64_t> heard_or_none = sources_.HeardBytes(stream_);
  const std::optional<uint64_t> queued_or_none = sources_.QueuedBytes(stream_);
  if (!heard_or_none || !queued_or_none) return RunFreeLocked("the host library cannot say what is heard");
  const uint64_t heard = *heard_or_none;
  const uint64_t queued = *queued_or_none;
  const uint64_t read = pushed_bytes_ > queued ? pushed_bytes_ - queued : 0;
  if (queued == 0 && pushed_bytes_ > 0) emptied_ = now;
  if (read > heard) lead_ = std::min(ToUnits(read - heard) + P::kLeadMargin, P::kMaxLead);

  const bool moved = heard_ != kUnknown && heard > heard_;
  heard_ = heard;
  if (moved) moved_ = now;
  if (read != read_) read_moved_ = now;
  read_ = read;
  const bool reader_holds = now - read_moved_ > P::kStallLimit;
  REFERENCE_TIME stream_time = 0;
  const bool known = StreamTimeAtLocked(heard, &stream_time);
  const REFERENCE_TIME target = start_ + stream_time;

  if (mode_ == Mode::kCueing && !(moved && known)) {
    if (now - cue_since_ > P::kCueLimit) {
      RunFreeLocked("no sound was heard since the start");
    } else {
      hold_ = target;  // nothing is shown before its sound starts
    }
    return;
  }
  if (!known) return RunFreeLocked("nothing is pushed");
  if (ended_ && heard >= pushed_bytes_) return RunFreeLocked("all the audio was heard");
  if (now - emptied_ < P::kStarvedHold) return RunFreeLocked("the reader empties the push stream");
  if (now - moved_ > P::kStallLimit && !reader_holds) {
    return RunFreeLocked("the heard position stands while the reader reads");
  }
  if (mode_ == Mode::kFree && !moved) return RunFreeLocked("");
  if (!moved && now - moved_ > P::kStandStill) {
    // The sound stands still: the picture too. When the reader has stopped as well (the host holds
    // its output or mixer), that lasts as long as the hold does, and both go on together when the
    // host reads again.
    SetModeLocked(Mode::kHolding, "the heard position stands");
    rate_ = 0;
    stood_still_ = true;
    return;
  }
  // The clock ran on for a moment after the sound stood still, before that was seen: when the sound
  // moves again, the clock waits for it to come level rather than slowing towards it over the next
  // half second, so that the two go on in step at once.
  if (stood_still_ && target < anchor_clock_) {
    rate_ = 0;
    return;
  }
  stood_still_ = false;
  const bool was_cueing = mode_ == Mode::kCueing;
  SetModeLocked(Mode::kFollowing, was_cueing ? "the sound started" : "the heard position moves");
  // The clock held at the first sound not yet heard, and the sound has started since: from here the
  // clock stands where the sound is, rather than steering there over the next half second.
  if (was_cueing) anchor_clock_ = std::max(anchor_clock_, target);
  FollowLocked(target);
}

void TPlaybackTime::FollowLocked(REFERENCE_TIME target) {
  const REFERENCE_TIME error = target - anchor_clock_;
  if (error > P::kResync) {
    anchor_clock_ = target;
    rate_ = 1;
  } else if (error < -P::kResync) {
    rate_ = 0;  // the sound is behind: wait for it
  } else {
    rate_ = 1 + std::clamp(double(error) / P::kSteerUnits, -P::kMaxSlew, P::kMaxSlew);
  }
}
