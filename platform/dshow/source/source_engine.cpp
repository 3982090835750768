#include "source_engine.h"

#include <algorithm>
#include <limits>

#include "ffmpeg_log.h"
#include "playable_end.h"
#include "utf_text.h"
#include "win32.h"

namespace dshow::source {
namespace {

// Packets queued per stream before the demultiplexer waits, and the most a queue may ever hold
// while a neighbour starves (see PacketQueues).
constexpr size_t kQueueBytes = 4 * 1024 * 1024;
constexpr size_t kQueueHardLimitBytes = 48 * 1024 * 1024;

// A seek that lands after a video stream's key frame for the target starts again this much further
// back, twice as far each time, at most kMostStepsBack times (15.5 s in all); and it reads at most
// kMostPacketsReadAhead packets ahead, then takes what it found.
constexpr REFERENCE_TIME kFirstStepBack = kUnitsPerSecond / 2;
constexpr int kMostStepsBack = 5;
constexpr size_t kMostPacketsReadAhead = 4096;

// An attached picture (cover art) stands in for the video of a file that has none; a file with
// moving pictures shows those.
bool HasMovingPictures(const AVFormatContext* format) {
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* stream = format->streams[i];
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
      return true;
  }
  return false;
}

}  // namespace

HRESULT SourceEngine::Load(const std::string& utf8_path, std::unique_ptr<SourceEngine>* engine) {
  engine->reset();
  const ScopedFfmpegLogFile log_file(utf8_path.c_str());
  std::unique_ptr<SourceEngine> loaded(new SourceEngine);
  loaded->path_ = utf8_path;
  HRESULT hr = MediaFile::Open(utf8_path, &loaded->file_);
  if (FAILED(hr)) return hr;
  MediaFile& file = *loaded->file_;
  loaded->slot_of_file_stream_.assign(file.stream_count(), -1);
  const bool moving_pictures = HasMovingPictures(file.format());
  for (int i = 0; i < file.stream_count(); ++i) {
    AVStream* stream = file.format()->streams[i];
    stream->discard = AVDISCARD_ALL;
    if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) && moving_pictures) continue;
    Stream entry;
    entry.index = i;
    if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
      entry.audio = AudioDecoder::Create(stream, file.StartTime());
    else if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
      entry.video = VideoDecoder::Create(stream, file.StartTime());
    if (!entry.audio && !entry.video) continue;
    if (entry.audio) entry.audio->NameForLog(loaded->path_.c_str());
    if (entry.video) entry.video->NameForLog(loaded->path_.c_str());
    // A decoded stream stays readable until Start decides: a seek before the first Start then finds
    // its packets, where a container without an index seeks by reading them.
    stream->discard = AVDISCARD_DEFAULT;
    loaded->slot_of_file_stream_[i] = static_cast<int>(loaded->streams_.size());
    loaded->streams_.push_back(std::move(entry));
  }
  if (loaded->streams_.empty()) return VFW_E_UNSUPPORTED_STREAM;
  loaded->LearnAudioTimelines();
  loaded->ChooseDefaultAudio();
  loaded->duration_ = loaded->MeasureDuration();
  loaded->queues_ = std::make_unique<PacketQueues>(static_cast<int>(loaded->streams_.size()), kQueueBytes,
                                                   kQueueHardLimitBytes);
  *engine = std::move(loaded);
  return S_OK;
}

SourceEngine::~SourceEngine() { Stop(); }

void SourceEngine::Start(const std::vector<StreamTarget*>& targets) {
  if (running()) return;
  std::vector<bool> open(streams_.size(), false);
  bool unread_since_seek = false;  // a stream now read whose packets the last seek's read-ahead skipped
  for (size_t slot = 0; slot < streams_.size(); ++slot) {
    // A still picture comes from its stream's header, not from the demultiplexer.
    open[slot] = slot < targets.size() && targets[slot] && !IsStill(slot);
    // A stream nobody reads is not even handed out by the demuxer.
    AVStream* stream = file_->format()->streams[streams_[slot].index];
    unread_since_seek |= open[slot] && stream->discard == AVDISCARD_ALL;
    stream->discard = open[slot] ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
  if (needs_seek_ || unread_since_seek) Seek(segment_start_);
  queues_->Open(open);
  needs_seek_ = true;
  threads_.emplace_back(&SourceEngine::DemuxLoop, this);
  for (size_t slot = 0; slot < streams_.size(); ++slot) {
    if (slot >= targets.size() || !targets[slot]) continue;
    threads_.emplace_back(IsStill(slot) ? &SourceEngine::StillLoop : &SourceEngine::StreamLoop, this,
                          static_cast<int>(slot), targets[slot]);
  }
}

bool SourceEngine::IsStill(size_t slot) const { return streams_[slot].video && streams_[slot].video->still(); }

void SourceEngine::Stop() {
  if (!running()) return;
  queues_->Abort();
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  queues_->Reset();
}

HRESULT SourceEngine::Seek(REFERENCE_TIME position) {
  if (running()) return VFW_E_WRONG_STATE;
  const ScopedFfmpegLogFile log_file(path_.c_str());
  position = std::clamp<REFERENCE_TIME>(position, 0, std::max<REFERENCE_TIME>(duration_, 0));
  std::vector<int64_t> first_keys(streams_.size(), AV_NOPTS_VALUE);
  const HRESULT hr = SeekFileBefore(position, &first_keys);
  if (FAILED(hr)) return hr;
  for (size_t slot = 0; slot < streams_.size(); ++slot) {
    Stream& stream = streams_[slot];
    if (stream.audio) stream.audio->Flush(position);
    if (stream.video) stream.video->Flush(position, first_keys[slot]);
  }
  segment_start_ = position;
  needs_seek_ = false;
  return S_OK;
}

// Reading starts the audio decoders' pre-roll ahead of the target, where the demuxer's seek lands:
// at a key frame before it in a container with an index, by time stamp between key frames in one
// without (MPEG-TS, MPEG-PS). The packets from there to the target are read ahead to find each
// moving video stream's last key frame at or before its target's picture: its decoder skips the
// packets before that key frame, so the audio's pre-roll never costs a whole group of pictures,
// and when there is no such key frame (the seek landed after it) the seek starts again further
// back, twice as far each time, up to a bound. What was read ahead is handed out first by the
// demultiplexing thread, so nothing is read twice.
HRESULT SourceEngine::SeekFileBefore(REFERENCE_TIME position, std::vector<int64_t>* first_keys) {
  REFERENCE_TIME from = position - AudioPreroll();
  REFERENCE_TIME step = kFirstStepBack;
  for (int attempt = 0;; ++attempt) {
    read_ahead_.clear();
    std::fill(first_keys->begin(), first_keys->end(), AV_NOPTS_VALUE);
    // A start that reaches the beginning reads the file from its start, as when it was opened; every
    // stream starts there with a key frame.
    if (from <= 0 && SUCCEEDED(file_->Rewind())) return S_OK;
    const HRESULT hr = file_->SeekTo(std::max<REFERENCE_TIME>(from, 0));
    if (FAILED(hr)) return hr;
    if (ReadAheadToTarget(position, first_keys) || attempt == kMostStepsBack) return S_OK;
    from -= step;
    step *= 2;
  }
}

bool SourceEngine::ReadAheadToTarget(REFERENCE_TIME position, std::vector<int64_t>* first_keys) {
  // Per slot, the stamp (stream time base) that the key frame may not pass: a picture shown at the
  // target may be decoded a reorder delay before it. Streams that need no key frame are not waited for.
  std::vector<int64_t> latest_key(streams_.size(), AV_NOPTS_VALUE);
  int unsettled = 0;
  for (size_t slot = 0; slot < streams_.size(); ++slot) {
    const Stream& stream = streams_[slot];
    if (!stream.video || IsStill(slot) || file_->stream(stream.index)->discard == AVDISCARD_ALL) continue;
    latest_key[slot] = file_->StampOf(stream.index, position - stream.video->ReorderDelay());
    ++unsettled;
  }
  bool landed_late = false;  // a stream passed its limit without a key frame
  // A stream that ends before its limit (or one still unsettled after the most packets) shows no
  // picture at the target that an earlier start would give: it is taken as it is.
  while (unsettled > 0 && read_ahead_.size() < kMostPacketsReadAhead) {
    PacketPtr packet(av_packet_alloc());
    if (!packet || file_->ReadPacket(packet.get()) < 0) break;
    const int slot = SlotOf(*packet);
    if (slot >= 0 && latest_key[slot] != AV_NOPTS_VALUE) {
      const int64_t shown = std::max(packet->pts, packet->dts);  // AV_NOPTS_VALUE is the smallest
      if ((packet->flags & AV_PKT_FLAG_KEY) && shown != AV_NOPTS_VALUE && shown <= latest_key[slot])
        (*first_keys)[slot] = shown;
      // Decoding stamps only grow: once one passes the limit, no later key frame can be shown in time.
      const int64_t decoded = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
      if (decoded != AV_NOPTS_VALUE && decoded > latest_key[slot]) {
        landed_late |= (*first_keys)[slot] == AV_NOPTS_VALUE;
        latest_key[slot] = AV_NOPTS_VALUE;
        --unsettled;
      }
    }
    read_ahead_.push_back(std::move(packet));
  }
  return !landed_late;
}

// Each audio decoder learns from a second reader of the file, so that this one stays where it is.
void SourceEngine::LearnAudioTimelines() {
  for (Stream& stream : streams_) {
    if (!stream.audio) continue;
    std::unique_ptr<MediaFile> from_start = file_->OpenAgain();
    if (from_start) stream.audio->LearnTimeline(file_->stream(stream.index), *from_start);
  }
}

void SourceEngine::ChooseDefaultAudio() {
  std::vector<int> audio_slots;
  for (size_t slot = 0; slot < streams_.size(); ++slot)
    if (streams_[slot].audio) audio_slots.push_back(static_cast<int>(slot));
  if (audio_slots.empty()) return;
  auto marked = std::find_if(audio_slots.begin(), audio_slots.end(), [&](int slot) {
    return file_->stream(streams_[slot].index)->disposition & AV_DISPOSITION_DEFAULT;
  });
  const bool has_default = marked != audio_slots.end();
  if (!has_default) marked = audio_slots.begin();
  default_audio_slot_ = *marked;
  if (audio_slots.size() < 2) return;
  // Which track plays is worth a line to whoever debugs a file with several.
  const AVDictionaryEntry* language = av_dict_get(file_->stream(streams_[*marked].index)->metadata, "language", nullptr, 0);
  const std::string line = "File source: " + path_ + ": audio track " +
                           std::to_string(marked - audio_slots.begin() + 1) + " of " +
                           std::to_string(audio_slots.size()) + (language ? std::string(" (") + language->value + ")" : "") +
                           (has_default ? " plays, the file's default" : " plays, the first; the file marks no default") + "\n";
  OutputDebugStringW(vgtext::Utf8ToUtf16(line).c_str());
}

REFERENCE_TIME SourceEngine::MeasureDuration() const {
  // The length a host is given is the length of the sound it can play, where there is sound.
  std::vector<int> counted;
  for (const Stream& stream : streams_)
    if (stream.audio) counted.push_back(stream.index);
  if (counted.empty())
    for (const Stream& stream : streams_) counted.push_back(stream.index);
  const REFERENCE_TIME end = MeasurePlayableEnd(*file_, counted);
  return end > 0 ? end : file_->Duration();
}

REFERENCE_TIME SourceEngine::AudioPreroll() const {
  REFERENCE_TIME preroll = 0;
  for (const Stream& stream : streams_)
    if (stream.audio) preroll = std::max(preroll, stream.audio->Preroll());
  return preroll;
}

void SourceEngine::DemuxLoop() {
  // What the seek read ahead comes first.
  std::vector<PacketPtr> read_ahead = std::move(read_ahead_);
  for (PacketPtr& packet : read_ahead)
    if (!PushPacket(std::move(packet))) return;
  for (;;) {
    PacketPtr packet(av_packet_alloc());
    if (!packet) break;
    // Any read failure (end, damaged data, a file cut short under us) ends the file cleanly.
    if (file_->ReadPacket(packet.get()) < 0) break;
    if (!PushPacket(std::move(packet))) return;
  }
  queues_->PushEndOfAll();
}

int SourceEngine::SlotOf(const AVPacket& packet) const {
  const int index = packet.stream_index;
  return index >= 0 && index < static_cast<int>(slot_of_file_stream_.size()) ? slot_of_file_stream_[index] : -1;
}

bool SourceEngine::PushPacket(PacketPtr packet) {
  const int slot = SlotOf(*packet);
  return slot < 0 || queues_->Push(slot, std::move(packet));
}

HRESULT SourceEngine::DeliverSegment(StreamTarget* target) const {
  return target->DeliverNewSegment(segment_start_, std::max(duration_, segment_start_), 1.0);
}

void SourceEngine::StreamLoop(int slot, StreamTarget* target) {
  const ScopedFfmpegLogFile log_file(path_.c_str());
  if (DeliverSegment(target) != S_OK) {
    queues_->Close(slot);
    return;
  }
  for (;;) {
    PacketPtr packet;
    switch (queues_->Pop(slot, &packet)) {
      case PacketQueues::PopResult::kAborted:
        return;
      case PacketQueues::PopResult::kEnd:
        if (SUCCEEDED(DecodeInto(slot, nullptr, target))) target->DeliverEndOfStream();
        return;
      case PacketQueues::PopResult::kPacket: {
        HRESULT hr = DecodeInto(slot, packet.get(), target);
        if (hr == S_OK) break;
        queues_->Close(slot);
        if (hr == S_FALSE) target->DeliverEndOfStream();
        return;
      }
    }
  }
}

void SourceEngine::StillLoop(int slot, StreamTarget* target) {
  const ScopedFfmpegLogFile log_file(path_.c_str());
  if (DeliverSegment(target) != S_OK) return;
  // The picture is decoded again for every segment: once delivered, nothing more comes but the end,
  // so that no one waits for a second picture.
  const AVPacket& picture = file_->stream(streams_[slot].index)->attached_pic;
  HRESULT hr = DecodeInto(slot, &picture, target);
  if (hr == S_OK) hr = DecodeInto(slot, nullptr, target);
  if (SUCCEEDED(hr)) target->DeliverEndOfStream();
}

HRESULT SourceEngine::DecodeInto(int slot, const AVPacket* packet, StreamTarget* target) {
  Stream& stream = streams_[slot];
  HRESULT delivered = S_OK;
  if (stream.audio) {
    stream.audio->Decode(packet, [&](const AudioBlock& block) {
      if (block.start >= stop_) {
        delivered = S_FALSE;
        return false;
      }
      AudioBlock relative = block;
      relative.start -= segment_start_;
      delivered = target->DeliverAudio(relative);
      return delivered == S_OK;
    });
  } else {
    stream.video->Decode(packet, [&](const Picture& picture) {
      if (picture.start >= stop_) {
        delivered = S_FALSE;
        return false;
      }
      Picture relative = picture;
      relative.start -= segment_start_;
      relative.stop -= segment_start_;
      delivered = target->DeliverPicture(relative, *stream.video);
      return delivered == S_OK;
    });
  }
  return delivered;
}

}  // namespace dshow::source
