#include "fuzz_inputs.h"

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "bass.h"
#include "vidgraph.h"
#include "source_engine.h"
#include "thread_annotations.h"

namespace vgfuzz {
namespace {

using Clock = std::chrono::steady_clock;
using dshow::source::AudioBlock;
using dshow::source::Picture;
using dshow::source::PictureBytes;
using dshow::source::PictureLayout;
using dshow::source::SourceEngine;
using dshow::source::StreamTarget;
using dshow::source::VideoDecoder;

// Per run of the source: what a sink takes before it stops its stream, and how long the run may
// last in all. Tiny inputs decode far within these; they only bound inputs that claim to be long.
constexpr int kAudioBlocksPerRun = 64;
constexpr int kPicturesPerRun = 12;
constexpr auto kSourceRunTime = std::chrono::milliseconds(1500);
// Pictures larger than this are counted, not written: the sink is a test double, and a header that
// claims a giant size must not make the fuzzer's memory limit the finding.
constexpr size_t kLargestPictureWritten = 64u << 20;
constexpr size_t kGuardBytes = 256;
constexpr uint8_t kGuardValue = 0xA5;

// Host path: the graph plays in real time, so reads are bounded by wall time more than by bytes.
constexpr auto kFirstReadTime = std::chrono::milliseconds(250);
constexpr auto kReadAfterSeekTime = std::chrono::milliseconds(150);

// Takes what one streaming thread delivers, touching every byte so that the sanitizers see a block
// or picture that is smaller than it claims, and stops its stream after a bounded number of samples.
class BoundedSink : public StreamTarget {
 public:
  HRESULT DeliverNewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return S_OK; }

  HRESULT DeliverAudio(const AudioBlock& block) override {
    if (block.frames < 0 || block.format.block_align() <= 0) __builtin_trap();
    const size_t bytes = static_cast<size_t>(block.frames) * block.format.block_align();
    unsigned checksum = 0;
    for (size_t i = 0; i < bytes; ++i) checksum += block.data[i];
    checksum_ += checksum;
    return ++audio_blocks_ < kAudioBlocksPerRun ? S_OK : Finish(E_ABORT);
  }

  HRESULT DeliverPicture(const Picture& picture, VideoDecoder& decoder) override {
    // The pin writes at the size it connected with, whatever size the decoder hands out now.
    const int width = decoder.format().width, height = decoder.format().height;
    static constexpr PictureLayout kLayouts[] = {PictureLayout::kI420, PictureLayout::kYV12, PictureLayout::kRGB32};
    const PictureLayout layout = kLayouts[pictures_ % 3];
    const size_t bytes = PictureBytes(layout, width, height);
    if (bytes <= kLargestPictureWritten) {
      // FFmpeg's own writes are not seen by the sanitizers: a guard zone after the picture is.
      buffer_.assign(bytes + kGuardBytes, kGuardValue);
      decoder.writer()->Write(picture.frame, layout, width, height, buffer_.data());
      for (size_t i = bytes; i < buffer_.size(); ++i)
        if (buffer_[i] != kGuardValue) __builtin_trap();
    }
    return ++pictures_ < kPicturesPerRun ? S_OK : Finish(E_ABORT);
  }

  HRESULT DeliverEndOfStream() override { return Finish(S_OK); }

  void Rearm() {
    vg::MutexLock lock(mutex_);
    done_ = false;
    audio_blocks_ = pictures_ = 0;
  }

  bool WaitUntilDone(Clock::time_point deadline) {
    vg::MutexLock lock(mutex_);
    while (!done_)
      if (done_changed_.wait_until(lock, deadline) == std::cv_status::timeout) break;
    return done_;
  }

 private:
  HRESULT Finish(HRESULT result) {
    vg::MutexLock lock(mutex_);
    done_ = true;
    done_changed_.notify_all();
    return result;
  }

  int audio_blocks_ = 0;
  int pictures_ = 0;
  unsigned checksum_ = 0;
  std::vector<uint8_t> buffer_;
  vg::Mutex mutex_;
  std::condition_variable_any done_changed_;  // signalled by the streaming thread, waited on by the feeder
  bool done_ GUARDED_BY(mutex_) = false;
};

void RunSourceOnce(SourceEngine& engine, std::vector<BoundedSink>& sinks) {
  std::vector<StreamTarget*> targets;
  for (BoundedSink& sink : sinks) {
    sink.Rearm();
    targets.push_back(&sink);
  }
  engine.Start(targets);
  const auto deadline = Clock::now() + kSourceRunTime;
  for (BoundedSink& sink : sinks)
    if (!sink.WaitUntilDone(deadline)) break;
  engine.Stop();
}

// Reads the stream for `limit` of wall time or until a second of audio came; an empty read means
// the graph has not delivered yet.
void ReadFor(HSTREAM stream, Clock::duration limit) {
  std::vector<float> buffer(4096);
  const auto deadline = Clock::now() + limit;
  DWORD total = 0;
  while (Clock::now() < deadline && total < 48000 * 2 * sizeof(float)) {
    const DWORD asked = static_cast<DWORD>(buffer.size() * sizeof(float));
    const DWORD got = BASS_ChannelGetData(stream, buffer.data(), asked);
    if (got == 0xFFFFFFFF) return;
    if (got > asked) __builtin_trap();
    total += got;
    if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

InputFile::InputFile(const uint8_t* data, size_t size) {
  fd_ = memfd_create("vgfuzz-input", MFD_CLOEXEC);
  if (fd_ < 0) return;
  size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(fd_, data + written, size - written);
    if (n <= 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    written += static_cast<size_t>(n);
  }
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

void QuietFfmpeg() { av_log_set_level(AV_LOG_QUIET); }

void FeedSource(const uint8_t* data, size_t size) {
  InputFile file(data, size);
  if (!file.ok()) return;
  std::unique_ptr<SourceEngine> engine;
  if (FAILED(SourceEngine::Load(file.path(), &engine))) return;
  std::vector<BoundedSink> sinks(engine->streams().size());
  RunSourceOnce(*engine, sinks);
  const REFERENCE_TIME duration = engine->Duration();
  if (FAILED(engine->Seek(duration / 2))) return;
  engine->SetStop(duration / 2 + duration / 4);
  RunSourceOnce(*engine, sinks);
}

bool SetUpHost(const std::string& addon_path) {
  if (!BASS_Init(0, 44100, 0, 0, nullptr)) return false;
  if (!BASS_PluginLoad(addon_path.c_str(), 0)) return false;
  BASS_SetConfig(CONFIG_VIDEOWINDOW, 0);  // no window: the picture path runs without painting
  return true;
}

void FeedHost(const uint8_t* data, size_t size) {
  InputFile file(data, size);
  if (!file.ok()) return;
  const HSTREAM stream =
      BASS_StreamCreateFile(FALSE, file.path().c_str(), 0, 0, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  if (!stream) return;
  BASS_CHANNELINFO info{};
  BASS_ChannelGetInfo(stream, &info);
  const QWORD length = BASS_ChannelGetLength(stream, BASS_POS_BYTE);
  BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, 1.0f);
  ReadFor(stream, kFirstReadTime);
  if (length != 0xFFFFFFFFFFFFFFFF && info.chans > 0) {
    const QWORD frame = QWORD{info.chans} * sizeof(float);
    BASS_ChannelSetPosition(stream, length / 2 / frame * frame, BASS_POS_BYTE);
  }
  ReadFor(stream, kReadAfterSeekTime);
  float position_ms = 0;
  BASS_ChannelGetAttribute(stream, ATTRIB_POSITION, &position_ms);
  BASS_ChannelSetAttribute(stream, ATTRIB_POSITION, 0.0f);
  BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, 0.0f);
  BASS_StreamFree(stream);
}

}  // namespace vgfuzz
