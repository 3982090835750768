// The working part of the file source: one local file, its decoders, one demultiplexing thread and
// one streaming thread per stream that has a target. Packets of streams without a target are
// dropped as they are read, before any decoding. An attached picture (cover art, in a file without
// other video) is a video stream of one still picture, which its streaming thread decodes from the
// stream's header at the start of every segment, then ends.
//
// Threads: Load, Start, Stop and Seek come from the filter's control side (the graph's thread, or
// the thread that seeks), one at a time; the filter serialises them. Start runs the threads; Stop
// aborts and joins them, so the caller must first make sure no target is blocked downstream (the
// renderers are stopped, or a flush is under way). Duration and the stream list are fixed after
// Load and may be read from any thread.
#pragma once

#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_decoder.h"
#include "media_file.h"
#include "packet_queues.h"
#include "stream_target.h"
#include "video_decoder.h"

namespace dshow::source {

class SourceEngine {
 public:
  struct Stream {
    int index = 0;  // index in the file
    std::unique_ptr<AudioDecoder> audio;
    std::unique_ptr<VideoDecoder> video;
  };

  // Opens the file and a decoder for each audio and video stream that FFmpeg can decode.
  // VFW_E_UNSUPPORTED_STREAM when there is no such stream; the errors of MediaFile::Open otherwise.
  static HRESULT Load(const std::string& utf8_path, std::unique_ptr<SourceEngine>* engine);
  ~SourceEngine();

  const std::vector<Stream>& streams() const { return streams_; }
  // The slot of the audio stream that a file with several plays: the one the file marks as its
  // default, else the first; -1 without audio.
  int DefaultAudioSlot() const { return default_audio_slot_; }
  REFERENCE_TIME Duration() const { return duration_; }
  // Start of the current segment: the last position sought to, 0 at first.
  REFERENCE_TIME SegmentStart() const { return segment_start_; }

  // Starts the threads. `targets[i]` receives stream i of streams(); null leaves it unread.
  void Start(const std::vector<StreamTarget*>& targets);
  // Ends and joins the threads; data still queued is dropped. Harmless when not started.
  void Stop();
  bool running() const { return !threads_.empty(); }

  // With the threads stopped: the next Start begins a segment at `position` (clamped to the file),
  // from the key frame before the audio decoders' pre-roll ahead of it, with everything before it
  // dropped by the decoders.
  // Each moving video stream then starts at a key frame at or before its target's picture, also in
  // a container that seeks by time stamp and lands between key frames.
  HRESULT Seek(REFERENCE_TIME position);

  // With the threads stopped: each stream ends (with its end of stream) at its first sample that
  // starts at or after `stop` (graph time). A stop at or past the duration means the file's end:
  // container durations can be estimates, and the file plays to its last sample.
  void SetStop(REFERENCE_TIME stop) { stop_ = stop >= duration_ ? kNoStop : stop; }

  // Bytes of packets queued, for tests and benchmarks.
  size_t QueuedBytes() const { return queues_ ? queues_->BytesHeld() : 0; }

 private:
  SourceEngine() = default;
  void LearnAudioTimelines();
  // The end of the streams' packets as the file holds them (of the audio streams, where there are
  // any); the container's stated duration where that end cannot be measured.
  REFERENCE_TIME MeasureDuration() const;
  // Chooses default_audio_slot_ and, when there is a choice, says which in the debug output.
  void ChooseDefaultAudio();
  REFERENCE_TIME AudioPreroll() const;
  // Moves reading ahead of `position` (see the definition); `first_keys` gets, per slot, the stamp
  // of the key frame a video stream's decoding starts from, where known.
  HRESULT SeekFileBefore(REFERENCE_TIME position, std::vector<int64_t>* first_keys);
  // Reads packets into read_ahead_ until each moving video stream has passed its target's key
  // frame; false when some stream passed it without meeting a key frame.
  bool ReadAheadToTarget(REFERENCE_TIME position, std::vector<int64_t>* first_keys);
  void DemuxLoop();
  // The slot of the stream that `packet` belongs to; -1 for a stream without a decoder.
  int SlotOf(const AVPacket& packet) const;
  // Queues a packet for its stream's decoder; false when the queues were aborted.
  bool PushPacket(PacketPtr packet);
  void StreamLoop(int slot, StreamTarget* target);
  void StillLoop(int slot, StreamTarget* target);
  bool IsStill(size_t slot) const;
  HRESULT DeliverSegment(StreamTarget* target) const;
  // S_OK to go on; S_FALSE when the stream reached the stop position; else the target's failure.
  HRESULT DecodeInto(int slot, const AVPacket* packet, StreamTarget* target);

  // The file's name in FFmpeg's messages. The decoders keep a pointer to it for their own worker
  // threads, so it outlives them; the file's own name does not, as a rewind opens the file anew.
  std::string path_;
  std::unique_ptr<MediaFile> file_;
  std::vector<Stream> streams_;
  std::vector<int> slot_of_file_stream_;  // file stream index -> slot in streams_, or -1
  int default_audio_slot_ = -1;
  REFERENCE_TIME duration_ = 0;
  REFERENCE_TIME segment_start_ = 0;
  static constexpr REFERENCE_TIME kNoStop = std::numeric_limits<REFERENCE_TIME>::max();
  REFERENCE_TIME stop_ = kNoStop;
  // Set once threads have read from the file; the next Start first goes back to segment_start_.
  bool needs_seek_ = false;
  // Packets that Seek read after the demuxer's seek, handed out first by the next Start's
  // demultiplexing thread. Written by Seek with the threads stopped, taken by that thread.
  std::vector<PacketPtr> read_ahead_;
  std::unique_ptr<PacketQueues> queues_;
  std::vector<std::thread> threads_;
};

}  // namespace dshow::source
