/*
 * Feeds a local file's bytes to libavformat through read and seek callbacks over a descriptor the
 * object owns. Opening makes the descriptor first, then the I/O context on it, then the format
 * context on top, and closing releases the format context before what it reads from. Packets and
 * seeks go through that format context, with positions shifted by the file's first time stamp so
 * that callers count from 0. Going back to the start opens the file a second time and exchanges
 * the handles.
 */
#include "media_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "ffmpeg_log.h"
#include "ffmpeg_time.h"

namespace dshow::source {
namespace {

constexpr int kIoBufferSize = 64 * 1024;

// Demuxers that reach for other files (playlists, external references, image sequences) ask
// through this hook; a local file plays from its own bytes only.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  return AVERROR(EPERM);
}

}  // namespace

HRESULT MediaFile::Open(const std::string& utf8_path, std::unique_ptr<MediaFile>* file) {
  file->reset();
  InstallFfmpegLog();
  int fd = ::open(utf8_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? VFW_E_NOT_FOUND_FILE : VFW_E_UNKNOWN_FILE_TYPE;
  std::unique_ptr<MediaFile> opened(new MediaFile);
  // The object takes the descriptor before the checks that follow, so an early return closes it
  // through the destructor.
  opened->fd_ = fd;
  opened->path_ = utf8_path;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return VFW_E_UNKNOWN_FILE_TYPE;
  HRESULT hr = opened->OpenFormat(true);
  if (FAILED(hr)) return hr;
  *file = std::move(opened);
  return S_OK;
}

HRESULT MediaFile::OpenFormat(bool with_stream_info) {
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (!buffer) return E_OUTOFMEMORY;
  io_ = avio_alloc_context(buffer, kIoBufferSize, 0, this, &ReadCallback, nullptr, &SeekCallback);
  if (!io_) {
    // No context has taken the buffer yet, so it must be freed here; later Close frees it.
    av_free(buffer);
    return E_OUTOFMEMORY;
  }
  format_ = avformat_alloc_context();
  if (!format_) return E_OUTOFMEMORY;
  format_->pb = io_;
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  format_->io_open = &RefuseNestedOpen;
  // The name only helps the probe guess the container from the extension; it is never opened.
  if (avformat_open_input(&format_, path_.c_str(), nullptr, nullptr) < 0) {
    format_ = nullptr;  // freed by the failed open
    return VFW_E_UNKNOWN_FILE_TYPE;
  }
  // OpenAgain stops here so that no packets are read ahead; it copies the start time itself.
  if (!with_stream_info) return S_OK;
  if (avformat_find_stream_info(format_, nullptr) < 0) return VFW_E_UNKNOWN_FILE_TYPE;
  if (format_->start_time != AV_NOPTS_VALUE) start_time_ = ToReferenceTime(format_->start_time, AV_TIME_BASE_Q);
  return S_OK;
}

MediaFile::~MediaFile() { Close(); }

void MediaFile::Close() {
  // The format context goes first because it still refers to `io_`, whose callbacks in turn use
  // the descriptor.
  if (format_) avformat_close_input(&format_);
  if (io_) {
    // libavformat may have replaced the buffer it was given, so the context's current one is
    // freed; freeing the context alone would leak it.
    av_freep(&io_->buffer);
    avio_context_free(&io_);
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::unique_ptr<MediaFile> MediaFile::OpenAgain() const {
  std::unique_ptr<MediaFile> fresh(new MediaFile);
  fresh->path_ = path_;
  fresh->start_time_ = start_time_;
  fresh->fd_ = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fresh->fd_ < 0 || FAILED(fresh->OpenFormat(false))) return nullptr;
  // Containers without a header (FLV, MPEG streams) make their streams as packets come.
  if (fresh->stream_count() < stream_count() && avformat_find_stream_info(fresh->format_, nullptr) < 0)
    return nullptr;
  // The file may have been replaced since.
  if (fresh->stream_count() != stream_count()) return nullptr;
  // Equal counts are not enough: each stream must also keep its codec, since the decoders were
  // chosen from the first reading.
  for (int i = 0; i < stream_count(); ++i) {
    if (fresh->stream(i)->codecpar->codec_id != stream(i)->codecpar->codec_id) return nullptr;
    fresh->format_->streams[i]->discard = AVDISCARD_ALL;
  }
  return fresh;
}

// Nothing of this object changes until the second reader is complete, so a failure leaves the old
// position usable. The discard settings are copied over because OpenAgain discards every stream.
HRESULT MediaFile::Rewind() {
  std::unique_ptr<MediaFile> fresh = OpenAgain();
  if (!fresh) return E_FAIL;
  for (int i = 0; i < stream_count(); ++i) fresh->format_->streams[i]->discard = format_->streams[i]->discard;
  Close();
  std::swap(fd_, fresh->fd_);
  std::swap(io_, fresh->io_);
  std::swap(format_, fresh->format_);
  // The callbacks find the descriptor through `opaque`, which still points at `fresh`, about to be
  // destroyed.
  io_->opaque = this;
  return S_OK;
}

// Prefers the container's own length; otherwise takes the longest stream, so streams of 10 s and
// 12 s give 12 s, and 0 if none states a length.
REFERENCE_TIME MediaFile::Duration() const {
  if (format_->duration != AV_NOPTS_VALUE && format_->duration > 0)
    return ToReferenceTime(format_->duration, AV_TIME_BASE_Q);
  REFERENCE_TIME longest = 0;
  for (unsigned i = 0; i < format_->nb_streams; ++i) {
    const AVStream* s = format_->streams[i];
    if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
      longest = std::max(longest, ToReferenceTime(s->duration, s->time_base));
  }
  return longest;
}

int MediaFile::ReadPacket(AVPacket* packet) { return av_read_frame(format_, packet); }

HRESULT MediaFile::SeekTo(REFERENCE_TIME position) {
  // With a start time of 1.4 s, position 2 s is 34,000,000 units of 100 ns, which becomes
  // 3,400,000 microseconds, the unit a seek without a stream index expects.
  int64_t target = FromReferenceTime(position + start_time_, AV_TIME_BASE_Q);
  if (avformat_seek_file(format_, -1, INT64_MIN, target, target, 0) >= 0) return S_OK;
  // Some containers know no key frame before the target (a first key frame that starts late):
  // take the nearest one after it, the decoders drop up to the target anyway.
  if (avformat_seek_file(format_, -1, INT64_MIN, target, INT64_MAX, 0) >= 0) return S_OK;
  return E_FAIL;
}

int64_t MediaFile::StampOf(int index, REFERENCE_TIME position) const {
  return FromReferenceTime(position + start_time_, format_->streams[index]->time_base);
}

int MediaFile::ReadCallback(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<MediaFile*>(opaque);
  for (;;) {
    ssize_t got = ::read(self->fd_, buffer, size);
    if (got > 0) return static_cast<int>(got);
    // End of file must be reported as AVERROR_EOF, not as a count of 0; an interrupted read is
    // simply tried again.
    if (got == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t MediaFile::SeekCallback(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<MediaFile*>(opaque);
  // A size query must answer without moving the read position.
  if (whence & AVSEEK_SIZE) {
    struct stat info;
    return fstat(self->fd_, &info) == 0 ? static_cast<int64_t>(info.st_size) : AVERROR(errno);
  }
  // The force flag is FFmpeg's own and means nothing to lseek, so it is masked out of `whence`.
  off_t at = ::lseek(self->fd_, offset, whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
}

}  // namespace dshow::source
