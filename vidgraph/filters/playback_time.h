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
// Threads: ClockTime from any thread (the clock's worker with its advise lock held, the graph, the
// video renderer). The renderer's calls come from its control thread (Run, Pause, Stop, SetStream),
// the streaming thread (NotePushed, NoteEnded, Restart from a drop, Lead) and the flushing thread
// (Restart). mutex_ guards everything; under it ClockTime asks the host library for the push
// stream's position and queue, which never calls back into the renderer or its clock.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "bass.h"
#include "dshow.h"
#include "tbc_system_clock.h"

class TPlaybackTime final : public TBCClockSource {
 public:
  // Starts free, at the system clock's time.
  TPlaybackTime();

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

  static constexpr REFERENCE_TIME kUntimed = INT64_MIN;

 private:
  enum class Mode { kFree, kCueing, kFollowing };
  struct Pushed {
    uint64_t begin, end;  // bytes of the push stream since its last rewind
    REFERENCE_TIME time;  // stream time of `begin`
  };

  // Moves the anchor to `now` (system time) and steers the clock from the heard position.
  void UpdateLocked(REFERENCE_TIME now);
  void StartCueLocked(REFERENCE_TIME now);
  void ForgetPushedLocked();
  REFERENCE_TIME CurrentLocked(REFERENCE_TIME now) const;
  void FollowLocked(REFERENCE_TIME target);
  // Stream time of the sound at byte `heard` of the push stream; false when nothing is pushed.
  bool StreamTimeAtLocked(uint64_t heard, REFERENCE_TIME* time);
  REFERENCE_TIME ToUnits(uint64_t bytes) const;

  std::mutex mutex_;
  // Guarded by mutex_.
  HSTREAM stream_ = 0;
  DWORD bytes_per_second_ = 0;
  bool running_ = false;
  REFERENCE_TIME start_ = 0;
  std::deque<Pushed> pushed_;
  uint64_t pushed_bytes_ = 0;
  bool ended_ = false;
  Mode mode_ = Mode::kFree;
  REFERENCE_TIME anchor_system_;  // clock time = anchor_clock_ + rate_ * (system time - anchor_system_)
  REFERENCE_TIME anchor_clock_;
  double rate_ = 1;
  REFERENCE_TIME hold_ = INT64_MAX;  // while cueing: the clock does not pass it
  REFERENCE_TIME told_ = 0;          // the latest time told: the clock never goes below it
  REFERENCE_TIME updated_ = 0;       // system time of the latest update
  REFERENCE_TIME cue_since_ = 0;     // system time at which cueing began
  uint64_t heard_ = 0;               // heard position at the latest update; kUnknown: not asked yet
  REFERENCE_TIME moved_ = 0;         // system time at which the heard position last moved
  bool stood_still_ = false;         // the clock held with the sound and has not met it again since
  uint64_t read_ = 0;                // bytes of the push stream read at the latest update
  REFERENCE_TIME read_moved_ = 0;    // system time at which that count last changed
  REFERENCE_TIME emptied_ = INT64_MIN / 2;  // system time at which the push stream was last seen empty
  REFERENCE_TIME lead_;
};
