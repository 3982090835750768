/*
 * Carries sample data from a channel's producer to its reader and works out how much of it the
 * listener has heard. ReadLocked notes the thread's current reader, counts the bytes and names its
 * own channel as reader while ProduceLocked runs, so nested reads form a chain. Position queries
 * follow that chain towards the output, adding up delays. Two thread-locals carry the context of
 * an output into the reads, so these must run on the thread that called BeginRead.
 */
#include <algorithm>
#include <cstring>

#include "bass_internal.h"

namespace bass_internal {

namespace {
// The reader that the calling thread reads for (see ReadingFor); null: the host reads for itself.
thread_local Reader* tls_reader = nullptr;
// The read under way of the output whose thread this is (PlaybackDelay::BeginRead); 0: none. Every
// channel read during it is read on this thread, so a read needs no walk up its readers to know it.
thread_local uint64_t tls_output_read = 0;
}  // namespace

Reader::~Reader() = default;

ReadingFor::ReadingFor(Reader& reader) : previous_(tls_reader) { tls_reader = &reader; }

ReadingFor::~ReadingFor() { tls_reader = previous_; }

void PlaybackDelay::BeginRead() {
  vg::MutexLock lock(mutex_);
  // Counted up before use, so the first read is number 1 and 0 stays free to mean that none is
  // under way.
  ++reads_;
  reading_ = true;
  tls_output_read = reads_;
}

// Leaves seconds_ and at_ alone: nothing was passed on, so the delay noted earlier simply goes on
// running down.
void PlaybackDelay::EndRead() {
  vg::MutexLock lock(mutex_);
  reading_ = false;
  tls_output_read = 0;
}

void PlaybackDelay::Note(double seconds, SteadyTime at) {
  vg::MutexLock lock(mutex_);
  // Replaces the earlier delay instead of adding to it, so `seconds` has to cover everything the
  // output still holds, not just the latest read.
  seconds_ = seconds;
  at_ = at;
  held_ = false;
  reading_ = false;
  tls_output_read = 0;
}

void PlaybackDelay::Hold(SteadyTime at) {
  vg::MutexLock lock(mutex_);
  // A second Hold must not subtract again, since nothing was played since the first.
  if (held_) return;
  // Settles what was played up to `at`: 0.5 s noted and held 0.2 s later leaves 0.3 s, which then
  // stays fixed.
  seconds_ = std::max(0.0, seconds_ - std::chrono::duration<double>(at - at_).count());
  at_ = at;
  held_ = true;
}

void PlaybackDelay::Resume(SteadyTime at) {
  vg::MutexLock lock(mutex_);
  if (!held_) return;
  // Only the starting time moves; seconds_ keeps its value, so the time spent held does not count
  // as played.
  at_ = at;
  held_ = false;
}

uint64_t PlaybackDelay::ReadInProgress() const {
  vg::MutexLock lock(mutex_);
  return reading_ ? reads_ : 0;
}

double PlaybackDelay::UnheardSeconds(SteadyTime now) const {
  vg::MutexLock lock(mutex_);
  if (held_) return seconds_;
  return std::max(0.0, seconds_ - std::chrono::duration<double>(now - at_).count());
}

Channel::Channel(const SampleFormat& format, DWORD ctype)
    : format_(format), ctype_(ctype), freq_attr_(static_cast<float>(format.freq)) {}

Channel::~Channel() = default;

void Channel::NoteReader(Reader* reader) {
  vg::MutexLock lock(reader_mutex_);
  // The same reader coming back keeps the amount it reported through SetHeldByReader; only a
  // change of reader resets it.
  if (reader_.lock().get() == reader) return;
  reader_ = reader ? reader->weak_from_this() : std::weak_ptr<Reader>();
  held_by_reader_.store(0, std::memory_order_relaxed);
}

double Channel::UnheardSeconds(SteadyTime now) const {
  // The strong reference keeps the reader alive during the call below, and the lock is dropped
  // first because that reader may be a channel that locks its own reader_mutex_ and goes on down
  // the chain.
  std::shared_ptr<Reader> reader;
  {
    vg::MutexLock lock(reader_mutex_);
    reader = reader_.lock();
  }
  const double held = held_by_reader_.load(std::memory_order_relaxed);
  return held + (reader ? reader->UnheardSeconds(now) : 0.0);
}

uint64_t Channel::ReadInProgress() const {
  std::shared_ptr<Reader> reader;
  {
    vg::MutexLock lock(reader_mutex_);
    reader = reader_.lock();
  }
  return reader ? reader->ReadInProgress() : 0;
}

// What was read before the output's read under way, less what is not yet heard, in whole frames at
// the rate the channel plays at.
QWORD Channel::HeardBytesLocked() const {
  const uint64_t read = ReadInProgress();
  // If this channel was read during the output's current read, the count from before that read
  // applies; a channel not touched by it uses its full count.
  const QWORD counted = read != 0 && read == read_seen_ ? bytes_before_read_ : bytes_read_;
  const double unheard = UnheardSeconds(std::chrono::steady_clock::now());
  // At 44100 Hz, 16-bit stereo, 0.5 s unheard gives 22050 frames or 88200 bytes, so 200000 bytes
  // read are reported as 111800. The playing rate, not the format's, turns time into frames.
  const auto frames = static_cast<QWORD>(std::max(0.0, unheard * freq_attr_ + 0.5));
  const QWORD unheard_bytes = frames * format_.FrameBytes();
  // QWORD is unsigned, so the comparison keeps a delay longer than the data counted, as just after
  // a seek to 0, from wrapping to a huge position.
  return counted > unheard_bytes ? counted - unheard_bytes : 0;
}

ReadResult Channel::ReadLocked(void* buffer, DWORD length) {
  NoteReader(tls_reader);
  // Only the first read of the channel within one output read saves the count; further pieces
  // pulled in the same read must not move the mark.
  if (tls_output_read != read_seen_) {
    read_seen_ = tls_output_read;
    bytes_before_read_ = bytes_read_;
  }
  ReadResult result;
  // Filled in before the ended check, so a reader learns of a new epoch, rate or volume even when
  // it gets no data.
  result.epoch = epoch_;
  result.freq = freq_attr_;
  result.volume = volume_;
  if (ended_) {
    result.error = BASS_ERROR_ENDED;
    return result;
  }
  // With 4-byte frames a request for 4099 bytes becomes 4096. One that shrinks to 0 returns
  // without an error and leaves last_read_empty_ as it was.
  length -= length % format_.FrameBytes();
  if (length == 0) return result;
  Chunk chunk;
  {
    ReadingFor producing(*this);
    chunk = ProduceLocked(buffer, length);
  }
  bytes_read_ += chunk.bytes;
  last_read_empty_ = chunk.bytes == 0;
  if (chunk.ended) ended_ = true;
  // Last bytes are delivered without an error; the next read then fails at the ended_ check above.
  if (chunk.ended && chunk.bytes == 0) result.error = BASS_ERROR_ENDED;
  result.bytes = chunk.bytes;
  return result;
}

namespace {

void ToFloat(const void* in, DWORD samples, DWORD sample_bytes, float* out) {
  if (sample_bytes == 1) {
    const auto* p = static_cast<const uint8_t*>(in);
    // 8-bit samples are unsigned with silence at 128: 0 becomes -1, 128 becomes 0 and 255 becomes
    // 127/128.
    for (DWORD i = 0; i < samples; ++i) out[i] = (int(p[i]) - 128) * (1.0f / 128);
  } else {
    const auto* p = static_cast<const int16_t*>(in);
    for (DWORD i = 0; i < samples; ++i) out[i] = p[i] * (1.0f / 32768);
  }
}

}  // namespace

ReadResult Channel::ReadFloatLocked(float* buffer, DWORD length) {
  if (format_.flags & BASS_SAMPLE_FLOAT) return ReadLocked(buffer, length);
  // Read in pieces through a stack buffer so that the audio path allocates nothing.
  const DWORD sample_bytes = format_.SampleBytes();
  const DWORD frame_floats = format_.chans;
  // `length` counts output bytes, 4 per sample: 4096 bytes of stereo are 512 frames, whatever the
  // source's sample size.
  DWORD frames_wanted = length / (4 * frame_floats);
  uint8_t scratch[8192];
  const DWORD piece_frames = std::max<DWORD>(1, sizeof(scratch) / format_.FrameBytes());
  ReadResult total;
  bool first = true;
  while (frames_wanted > 0) {
    DWORD frames = std::min(frames_wanted, piece_frames);
    ReadResult piece = ReadLocked(scratch, frames * format_.FrameBytes());
    if (first) {
      // Epoch, rate and volume come from the first piece and stand for the whole result; bytes
      // restart at 0 because they are counted in float bytes below.
      total = piece;
      total.bytes = 0;
      first = false;
    }
    if (piece.error != BASS_OK) {
      // An error after some data is held back so that the data is not lost; an ended channel
      // reports its end again on the next call.
      if (total.bytes == 0) total.error = piece.error;
      break;
    }
    DWORD got_frames = piece.bytes / format_.FrameBytes();
    ToFloat(scratch, got_frames * frame_floats, sample_bytes, buffer + total.bytes / 4);
    total.bytes += got_frames * frame_floats * 4;
    // A short piece means the source has no more for now, so the loop does not ask again.
    if (got_frames < frames) break;
    frames_wanted -= got_frames;
  }
  return total;
}

int Channel::SetPositionLocked(QWORD pos, DWORD mode) {
  // Starts as the requested position for a SeekLocked that leaves it unset. If the seek fails,
  // count, epoch and ended state stay untouched.
  QWORD reached = pos;
  int error = SeekLocked(pos, mode, &reached);
  if (error != BASS_OK) return error;
  MovedLocked(reached);
  return BASS_OK;
}

void Channel::MovedLocked(QWORD reached) {
  ended_ = false;
  last_read_empty_ = false;
  bytes_read_ = reached;
  // Without this, a move during an output's read would leave HeardBytesLocked counting from the
  // old position.
  bytes_before_read_ = reached;
  ++epoch_;
}

// TellLocked gets the bytes heard by now, not all those read.
int Channel::PositionLocked(DWORD mode, QWORD* pos) { return TellLocked(mode, HeardBytesLocked(), pos); }

int Channel::LengthLocked(DWORD mode, QWORD*) {
  return mode == BASS_POS_BYTE ? BASS_ERROR_NOTAVAIL : BASS_ERROR_ILLPARAM;
}

void Channel::InfoLocked(BASS_CHANNELINFO* info) {
  *info = BASS_CHANNELINFO{};
  info->freq = format_.freq;
  info->chans = format_.chans;
  info->flags = format_.flags;
  info->ctype = ctype_;
  info->origres = format_.SampleBytes() * 8;
  info->plugin = plugin_;
}

int Channel::SetAttributeLocked(DWORD attrib, float value) {
  switch (attrib) {
    case BASS_ATTRIB_VOL:
      // Written as a negated comparison so that NaN is refused too; there is no upper limit.
      if (!(value >= 0)) return BASS_ERROR_ILLPARAM;
      volume_ = value;
      return BASS_OK;
    case BASS_ATTRIB_FREQ:
      // 0 restores the channel's own rate.
      if (value == 0) value = static_cast<float>(format_.freq);
      if (!(value >= 100 && value <= 1000000)) return BASS_ERROR_ILLPARAM;
      freq_attr_ = value;
      return BASS_OK;
    default:
      return BASS_ERROR_ILLTYPE;  // not BASS's own: OwnerAttribute
  }
}

int Channel::GetAttributeLocked(DWORD attrib, float* value) {
  switch (attrib) {
    case BASS_ATTRIB_VOL:
      *value = volume_;
      return BASS_OK;
    case BASS_ATTRIB_FREQ:
      *value = freq_attr_;
      return BASS_OK;
    default:
      return BASS_ERROR_ILLTYPE;  // not BASS's own: OwnerAttribute
  }
}

void Channel::StopLocked() {
  if (format_.IsDecoding()) ended_ = true;
  state_ = BASS_ACTIVE_STOPPED;
}

int Channel::PlayLocked(bool restart) {
  if (format_.IsDecoding()) return BASS_ERROR_DECODE;
  if (restart || ended_) {
    // Success clears ended_ through MovedLocked, so the check below fails only a channel that is
    // still at its end.
    int error = SetPositionLocked(0, BASS_POS_BYTE);
    // Channels that cannot rewind simply continue.
    if (error != BASS_OK && ended_) return BASS_ERROR_ENDED;
  }
  state_ = BASS_ACTIVE_PLAYING;
  return BASS_OK;
}

DWORD Channel::ActivityLocked() const {
  if (format_.IsDecoding()) {
    // Tested before stalling, because a final empty read sets last_read_empty_ as well.
    if (ended_) return BASS_ACTIVE_STOPPED;
    return StalledLocked() ? BASS_ACTIVE_STALLED : BASS_ACTIVE_PLAYING;
  }
  // Reaching the end does not change state_, so a playing channel reports stalled until StopLocked
  // is called.
  if (state_ == BASS_ACTIVE_PLAYING && (ended_ || StalledLocked())) return BASS_ACTIVE_STALLED;
  return state_;
}

int Channel::SeekLocked(QWORD, DWORD mode, QWORD*) {
  return mode == BASS_POS_BYTE ? BASS_ERROR_NOTAVAIL : BASS_ERROR_ILLPARAM;
}

int Channel::TellLocked(DWORD mode, QWORD bytes_read, QWORD* pos) {
  if (mode != BASS_POS_BYTE) return BASS_ERROR_ILLPARAM;
  *pos = bytes_read;
  return BASS_OK;
}

int Channel::OwnerAttribute(DWORD, float*, bool) { return BASS_ERROR_ILLTYPE; }

bool Channel::OwnerSeek(QWORD, DWORD, int*) { return false; }

bool Channel::OwnerLength(DWORD, QWORD*, int*) { return false; }

bool Channel::OwnerPosition(DWORD, QWORD*, int*) { return false; }

bool Channel::OwnerInfo(BASS_CHANNELINFO*) { return false; }

}  // namespace bass_internal
