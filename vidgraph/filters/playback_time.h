// TPlaybackTime: the time of the capture renderer's reference clock, slaved to the sound as it is
// heard. The renderer tells it what it pushed (bytes of the push stream and the stream time they
// start at) and when the graph runs; the host library tells it how much of the push stream is being
// heard (BASS_ChannelGetPosition: what was read, less what the mixers, the output and the sound
// server still hold). The clock then reads tStart + the stream time of the sound being heard, so a
// picture due at a stream time is shown when its sound is heard, whatever the host's buffering,
// start-up delay or device clock; audio is pushed a lead ahead of its time (Lead), so the host's
// reader never runs dry while the clock follows the rate at which it consumes.
//
// Modes (see ClockTime):
//   - cueing, from Run or a restart until the heard position first moves: the clock runs at the
//     system clock's pace but holds at the time of the first sound not yet heard (at stream time 0
//     when nothing is pushed), so nothing is shown before its sound starts; when the heard position
//     first moves, the clock takes the heard time at once; past kCueLimit without any sound heard it
//     runs free, so a host that never reads does not hang the graph;
//   - following, while the heard position moves: the rate is steered (at most kMaxSlew away from
//     the system clock's) so that the clock meets the heard time; errors beyond kResync are taken
//     up at once (forward) or by holding (backward), never by going back;
//   - holding, while following: when the heard position stops moving and the reader has stopped
//     reading too (the host holds its output or its mixer, for however long), the clock stands
//     still with the sound and follows it again as soon as it moves, first waiting for the sound
//     to come level with it where it ran on before the stop was seen;
//   - free, when paused, stopped, without a push stream, after the end of the audio, when the
//     heard position stopped moving for kStallLimit while the reader went on reading, or when the
//     reader keeps emptying the push stream (a host that reads whatever is there, as fast as it
//     comes, sets no pace): the system clock's pace from where it stands.
// The time never goes backwards and moves continuously, apart from the forward resync.
//
// Every bound the clock works to is a constant of PlaybackPolicy, below, with the reason for its value.
// Each change of mode is written to the debug output ("Playback clock: following the heard sound").
//
// Sources: the clock reads the system time, the push stream's heard position and what the push
// stream still queues through a PlaybackSources (by default the system clock and the host library),
// so that its modes can be driven in simulated time. The sources must outlive the clock.
//
// Threads: ClockTime and SystemTimeUntil from any thread (the clock's worker with its advise lock
// held, the graph, the video renderer). The renderer's calls come from its control thread (Run,
// Pause, Stop, SetStream), the streaming thread (NotePushed, NoteEnded, Restart from a drop, Lead)
// and the flushing thread (Restart). mutex_ guards everything; under it ClockTime asks the sources for the push stream's
// position and queue, which never call back into the renderer or its clock. The debug output is
// written after mutex_ is released.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "bass.h"
#include "dshow.h"
#include "tbc_system_clock.h"
#include "thread_annotations.h"

// The bounds of the clock's modes, in one place: what each bounds and why it has its value.
struct PlaybackPolicy {
  static constexpr REFERENCE_TIME kMs = kUnitsPerMillisecond;
  // The heard position is asked for at most this often; in between the clock runs at its set rate.
  // Each look takes the host library's locks on the way to the output, and 2 ms is a tenth of the
  // shortest frame a picture is shown for, so a picture is never timed on an older look than that.
  static constexpr REFERENCE_TIME kUpdateInterval = 2 * kMs;
  // A heard position that has not moved for this long means the sound stands: an output notes what
  // it plays at least every 10 ms, so two of its notes fit in here and a still position between two
  // notes does not stop the clock.
  static constexpr REFERENCE_TIME kStandStill = 10 * kUpdateInterval;
  // The clock's worker, waiting for an advise, sleeps until the clock reaches it at its present rate,
  // but looks again after this long at most: a sound that stood still or jumped is then seen as soon
  // as the stand itself is recognised, and the worker wakes once per advise rather than every few
  // milliseconds.
  static constexpr REFERENCE_TIME kLongestUnasked = kStandStill;
  // While the clock stands (cueing on the first sound, or holding with it) it moves again only once
  // a look sees the sound move: the worker looks this often, so a picture waiting for the sound is
  // shown within a few milliseconds of it.
  static constexpr REFERENCE_TIME kStandingLook = 5 * kMs;
  // How long the clock waits, after Run or a flush, for sound to start being heard: the start-up
  // delay of a slow output is a few hundred milliseconds, and the graph waits for its cue as long.
  // Past it the clock runs free, so a host that never reads does not hang the graph.
  static constexpr REFERENCE_TIME kCueLimit = 1000 * kMs;
  // A heard position that stands still this long while its reader still reads means that what is read
  // is not heard at that pace: the clock then runs on the system clock. When nothing is read either,
  // the host holds its output or mixer, and the clock holds with the sound however long that lasts.
  // A second is longer than any output's buffer, so a live output never trips it.
  static constexpr REFERENCE_TIME kStallLimit = 1000 * kMs;
  // A reader that empties the push stream takes whatever is pushed as soon as it is there, so what it
  // has read says nothing about the pace of the sound: for this long after the stream was seen empty
  // the clock runs on the system clock. Half a second spans many of such a reader's reads, so the
  // clock does not switch back and forth between two of them.
  static constexpr REFERENCE_TIME kStarvedHold = 500 * kMs;
  // Errors larger than this are taken up at once (forward) or by holding (backward). Steering at
  // kMaxSlew takes two seconds to take up 100 ms, longer than a viewer accepts lips out of step.
  static constexpr REFERENCE_TIME kResync = 100 * kMs;
  // The rate is steered so that an error would be gone in this time, within kMaxSlew of the system's:
  // half a second takes up an output's jitter without the rate following each of its notes.
  static constexpr double kSteerUnits = 500.0 * kMs;
  // A rate 5% off the system clock's is not seen in moving pictures, and is fifty times the drift of
  // a sound device's crystal, so the clock can follow any device and still catch up on an error.
  static constexpr double kMaxSlew = 0.05;
  // Audio goes into the push stream what its reader holds unheard plus this much ahead of its time:
  // a reader's own reads are at most some tens of milliseconds apart.
  static constexpr REFERENCE_TIME kLeadMargin = 100 * kMs;
  // The lead before anything is known of the reader, and the most it may grow to (two seconds of
  // audio ahead is more than any output holds; beyond it the queue would only hide a reader gone).
  static constexpr REFERENCE_TIME kFirstLead = 200 * kMs;
  static constexpr REFERENCE_TIME kMaxLead = 2000 * kMs;
  // Pushes remembered at most; older ones are long heard (4096 samples of 10 ms are 40 s).
  static constexpr size_t kMaxPushes = 4096;
};

// What the clock reads from outside it. Called with the clock's lock held: they must not call back
// into the clock or its renderer.
class PlaybackSources {
 public:
  // The system time, in 100-ns units; never goes backwards.
  virtual REFERENCE_TIME Now() = 0;
  // Bytes of `stream` heard so far; nothing when the host library cannot say.
  virtual std::optional<uint64_t> HeardBytes(HSTREAM stream) = 0;
  // Bytes queued in `stream` that its reader has not taken yet; nothing when the host library cannot say.
  virtual std::optional<uint64_t> QueuedBytes(HSTREAM stream) = 0;

 protected:
  ~PlaybackSources() = default;
};

// The system clock and the host library: what the renderer's clock reads. Stateless; one serves all.
PlaybackSources& HostPlaybackSources();

class TPlaybackTime final : public TBCClockSource {
 public:
  // Starts free, at the sources' time.
  explicit TPlaybackTime(PlaybackSources& sources = HostPlaybackSources());

  // The push stream whose heard position leads the clock (0: none), with its bytes per second;
  // nothing of it has been pushed yet.
  void SetStream(HSTREAM stream, DWORD bytes_per_second);
  // The push stream was emptied and rewound by a flush: nothing of it is pushed, and the sound that
  // follows is cued again.
  void Restart();
  // The push stream was emptied and rewound because nobody read it: nothing of it is pushed.
  void Dropped();
  // The graph runs with stream time 0 at clock time `start`.
  void Run(REFERENCE_TIME start);
  // The graph paused or stopped: run free.
  void Pause();
  // `bytes` were put into the push stream; their first byte plays at stream time `stream_time`
  // (kUntimed: straight after what came before).
  void NotePushed(DWORD bytes, REFERENCE_TIME stream_time);
  // No more audio follows until a restart.
  void NoteEnded();
  // How far ahead of their stream time samples go into the push stream: what lies between the push
  // stream's reader and the listener, plus a margin for the reader's own reads.
  REFERENCE_TIME Lead();

  REFERENCE_TIME ClockTime() override;
  // Until the clock reaches `due` at its present rate, at most kLongestUnasked; kStandingLook while
  // it stands.
  REFERENCE_TIME SystemTimeUntil(REFERENCE_TIME due) override;

  static constexpr REFERENCE_TIME kUntimed = INT64_MIN;

 private:
  enum class Mode { kFree, kCueing, kFollowing, kHolding };
  struct Pushed {
    uint64_t begin, end;  // bytes of the push stream since its last rewind
    REFERENCE_TIME time;  // stream time of `begin`
  };

  static const char* NameOf(Mode mode);
  // Moves the anchor to `now` (system time) and steers the clock from the heard position.
  void UpdateLocked(REFERENCE_TIME now) REQUIRES(mutex_);
  // Moves the anchor to `now` where the clock stands, so that a change of rate starts from there.
  void AnchorAtLocked(REFERENCE_TIME now) REQUIRES(mutex_);
  void StartCueLocked(REFERENCE_TIME now) REQUIRES(mutex_);
  // Forgets what was pushed and cues again when running; the note of a change of mode.
  std::string RestartLocked() REQUIRES(mutex_);
  void RunFreeLocked(const char* why) REQUIRES(mutex_);
  // Enters `mode`; a change is noted for the debug output, written by TakeModeNote's caller.
  void SetModeLocked(Mode mode, const char* why) REQUIRES(mutex_);
  std::string TakeModeNoteLocked() REQUIRES(mutex_);
  void ForgetPushedLocked() REQUIRES(mutex_);
  REFERENCE_TIME CurrentLocked(REFERENCE_TIME now) const REQUIRES(mutex_);
  void FollowLocked(REFERENCE_TIME target) REQUIRES(mutex_);
  // Stream time of the sound at byte `heard` of the push stream; false when nothing is pushed.
  bool StreamTimeAtLocked(uint64_t heard, REFERENCE_TIME* time) REQUIRES(mutex_);
  REFERENCE_TIME ToUnits(uint64_t bytes) const REQUIRES(mutex_);

  PlaybackSources& sources_;
  vg::Mutex mutex_;
  HSTREAM stream_ GUARDED_BY(mutex_) = 0;
  DWORD bytes_per_second_ GUARDED_BY(mutex_) = 0;
  bool running_ GUARDED_BY(mutex_) = false;
  REFERENCE_TIME start_ GUARDED_BY(mutex_) = 0;
  std::deque<Pushed> pushed_ GUARDED_BY(mutex_);
  uint64_t pushed_bytes_ GUARDED_BY(mutex_) = 0;
  bool ended_ GUARDED_BY(mutex_) = false;
  Mode mode_ GUARDED_BY(mutex_) = Mode::kFree;
  REFERENCE_TIME anchor_system_ GUARDED_BY(mutex_);  // clock time = anchor_clock_ + rate_ * (system time - anchor_system_)
  REFERENCE_TIME anchor_clock_ GUARDED_BY(mutex_);
  double rate_ GUARDED_BY(mutex_) = 1;
  REFERENCE_TIME hold_ GUARDED_BY(mutex_) = INT64_MAX;  // while cueing: the clock does not pass it
  REFERENCE_TIME told_ GUARDED_BY(mutex_) = 0;          // the latest time told: the clock never goes below it
  REFERENCE_TIME updated_ GUARDED_BY(mutex_) = 0;       // system time of the latest update
  REFERENCE_TIME cue_since_ GUARDED_BY(mutex_) = 0;     // system time at which cueing began
  uint64_t heard_ GUARDED_BY(mutex_) = 0;               // heard position at the latest update; kUnknown: not asked yet
  REFERENCE_TIME moved_ GUARDED_BY(mutex_) = 0;         // system time at which the heard position last moved
  bool stood_still_ GUARDED_BY(mutex_) = false;         // the clock held with the sound and has not met it again since
  uint64_t read_ GUARDED_BY(mutex_) = 0;                // bytes of the push stream read at the latest update
  REFERENCE_TIME read_moved_ GUARDED_BY(mutex_) = 0;    // system time at which that count last changed
  REFERENCE_TIME emptied_ GUARDED_BY(mutex_) = INT64_MIN / 2;  // system time at which the push stream was last seen empty
  REFERENCE_TIME lead_ GUARDED_BY(mutex_);
  std::string mode_note_ GUARDED_BY(mutex_);  // a change of mode not yet written to the debug output
};
