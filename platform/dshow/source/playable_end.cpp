#include "playable_end.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "ffmpeg_time.h"

namespace dshow::source {
namespace {

// The tail is read in growing windows, from the first size to the last; a stamp found ends it.
constexpr int64_t kFirstTailBytes = 256 * 1024;
constexpr int64_t kLargestTailBytes = 4 * 1024 * 1024;
// Counting packets from the start gives up after this long.
constexpr std::chrono::milliseconds kCountingBudget{40};

using Clock = std::chrono::steady_clock;

// Containers whose packets carry their own time stamps: their last bytes tell where they end.
constexpr std::string_view kSelfStampedContainers[] = {"matroska", "mpegts", "mpeg", "ogg", "flv"};
// Bare audio streams: their frames carry no stamps, and a header's length may be stale (an MP3's
// Xing frame count) or a guess from the bit rate: their frames are counted from the start.
constexpr std::string_view kBareAudioStreams[] = {"mp3", "aac", "ac3", "eac3"};
// Containers with an index of every packet: the audio's last packet in it is where the sound ends
// (their header's length is the longest stream's, or a guess from the bit rate). Only streams of
// whole codec frames are measured so: the index of PCM counts bytes, and its stated length is exact.
constexpr std::string_view kIndexedContainers[] = {"avi"};

enum class Measure { kStated, kLastBytes, kCountFromStart, kIndex };

Measure HowToMeasure(const AVInputFormat& format) {
  // A demuxer's name lists the containers it reads, the first one first ("matroska,webm").
  const std::string_view name = std::string_view(format.name).substr(0, std::string_view(format.name).find(','));
  auto listed = [&](const auto& names) { return std::find(std::begin(names), std::end(names), name) != std::end(names); };
  if (listed(kSelfStampedContainers)) return Measure::kLastBytes;
  if (listed(kBareAudioStreams)) return Measure::kCountFromStart;
  if (listed(kIndexedContainers)) return Measure::kIndex;
  return Measure::kStated;
}

// The latest end of a counted stream's packet seen so far, in graph time.
class EndFinder {
 public:
  EndFinder(const MediaFile& file, const std::vector<int>& counted)
      : file_(file), counted_(counted), stream_ends_(counted.size(), AV_NOPTS_VALUE) {}

  // A packet without a stamp (the later frames of one stamped block) follows the one before it.
  void Note(const AVPacket& packet) {
    const auto counted = std::find(counted_.begin(), counted_.end(), packet.stream_index);
    if (counted == counted_.end()) return;
    REFERENCE_TIME& stream_end = stream_ends_[counted - counted_.begin()];
    const AVStream* stream = file_.stream(packet.stream_index);
    const int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (stamp != AV_NOPTS_VALUE)
      stream_end = ToReferenceTime(stamp, stream->time_base) + Length(packet, *stream);
    else if (stream_end != AV_NOPTS_VALUE)
      stream_end += Length(packet, *stream);
    else
      return;
    NoteEnd(stream_end);
  }

  // The end of the last entry of each counted stream's index, for streams of codec frames.
  void NoteIndexEnds() {
    for (int index : counted_) {
      AVStream* stream = file_.format()->streams[index];
      if (stream->codecpar->frame_size <= 0) continue;
      const int entries = avformat_index_get_entries_count(stream);
      const AVIndexEntry* last = entries > 0 ? avformat_index_get_entry(stream, entries - 1) : nullptr;
      if (!last || last->timestamp == AV_NOPTS_VALUE) continue;
      AVPacket packet{};
      packet.size = last->size;
      NoteEnd(ToReferenceTime(last->timestamp, stream->time_base) + Length(packet, *stream));
    }
  }

  bool found() const { return found_; }
  REFERENCE_TIME end() const { return end_ - file_.StartTime(); }

 private:
  void NoteEnd(REFERENCE_TIME end) {
    end_ = found_ ? std::max(end_, end) : end;
    found_ = true;
  }

  // Containers leave some packets' length unsaid; an audio frame's length is the codec's, and PCM's
  // is its bytes.
  static REFERENCE_TIME Length(const AVPacket& packet, const AVStream& stream) {
    if (packet.duration > 0) return ToReferenceTime(packet.duration, stream.time_base);
    const AVCodecParameters& codec = *stream.codecpar;
    if (codec.sample_rate <= 0) return 0;
    if (codec.frame_size > 0) return av_rescale(codec.frame_size, kUnitsPerSecond, codec.sample_rate);
    if (codec.block_align > 0 && av_get_bits_per_sample(codec.codec_id) > 0)
      return av_rescale(packet.size / codec.block_align, kUnitsPerSecond, codec.sample_rate);
    return 0;
  }

  const MediaFile& file_;
  const std::vector<int>& counted_;
  std::vector<REFERENCE_TIME> stream_ends_;  // per counted stream, its last packet's end
  REFERENCE_TIME end_ = 0;
  bool found_ = false;
};

// Reads `reader` to its end, noting each packet; false when `deadline` came first.
bool ReadToEnd(MediaFile& reader, EndFinder* finder, Clock::time_point deadline) {
  AVPacket* packet = av_packet_alloc();
  if (!packet) return false;
  bool ended = false;
  while (Clock::now() < deadline) {
    if (reader.ReadPacket(packet) < 0) {
      ended = true;
      break;
    }
    finder->Note(*packet);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return ended;
}

// A reader of `file` that hands out the counted streams only.
std::unique_ptr<MediaFile> CountingReader(const MediaFile& file, const std::vector<int>& counted) {
  std::unique_ptr<MediaFile> reader = file.OpenAgain();
  if (reader)
    for (int index : counted) reader->format()->streams[index]->discard = AVDISCARD_DEFAULT;
  return reader;
}

REFERENCE_TIME EndOfLastBytes(const MediaFile& file, const std::vector<int>& counted) {
  std::unique_ptr<MediaFile> reader = CountingReader(file, counted);
  if (!reader) return 0;
  const int64_t size = avio_size(reader->format()->pb);
  for (int64_t tail = kFirstTailBytes; tail <= kLargestTailBytes; tail *= 4) {
    const int64_t from = std::max<int64_t>(size - tail, 0);
    if (avformat_seek_file(reader->format(), -1, from, from, from, AVSEEK_FLAG_BYTE) < 0) return 0;
    EndFinder finder(file, counted);
    // The tail is read whole, however long it takes: it is bounded in bytes.
    ReadToEnd(*reader, &finder, Clock::time_point::max());
    if (finder.found()) return finder.end();
    if (from == 0) return 0;
  }
  return 0;
}

REFERENCE_TIME EndOfCountedPackets(const MediaFile& file, const std::vector<int>& counted) {
  std::unique_ptr<MediaFile> reader = CountingReader(file, counted);
  EndFinder finder(file, counted);
  if (!reader || !ReadToEnd(*reader, &finder, Clock::now() + kCountingBudget) || !finder.found()) return 0;
  return finder.end();
}

REFERENCE_TIME EndOfIndex(const MediaFile& file, const std::vector<int>& counted) {
  EndFinder finder(file, counted);
  finder.NoteIndexEnds();
  return finder.found() ? finder.end() : 0;
}

}  // namespace

REFERENCE_TIME MeasurePlayableEnd(const MediaFile& file, const std::vector<int>& counted) {
  if (counted.empty()) return 0;
  switch (HowToMeasure(*file.format()->iformat)) {
    case Measure::kLastBytes:
      return EndOfLastBytes(file, counted);
    case Measure::kCountFromStart:
      return EndOfCountedPackets(file, counted);
    case Measure::kIndex:
      return EndOfIndex(file, counted);
    case Measure::kStated:
      break;
  }
  return 0;
}

}  // namespace dshow::source
