// One local media file opened with libavformat. The file is opened by path with open(2) and read
// through an AVIOContext of our own over that descriptor, so a name is never taken for a URL or an
// FFmpeg protocol, and demuxers that would open further files (playlists, references) are refused.
//
// Threads: Open and OpenAgain on any thread. ReadPacket, SeekTo and Rewind are called by one thread
// at a time (the demultiplexing thread, or the thread that seeks while that thread is stopped); the
// read-only accessors from any thread, but not while Rewind runs.
#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "dshow.h"

namespace dshow::source {

class MediaFile {
 public:
  // Opens `utf8_path` as media. VFW_E_NOT_FOUND_FILE when there is no such file,
  // VFW_E_UNKNOWN_FILE_TYPE when it is not a regular file or no demuxer recognises it.
  static HRESULT Open(const std::string& utf8_path, std::unique_ptr<MediaFile>* file);
  ~MediaFile();

  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;

  AVFormatContext* format() const { return format_; }
  int stream_count() const { return static_cast<int>(format_->nb_streams); }
  const AVStream* stream(int index) const { return format_->streams[index]; }

  // Length of the file, 0 when the container does not say.
  REFERENCE_TIME Duration() const;
  // Time of the file's first time stamp; time 0 of the graph.
  REFERENCE_TIME StartTime() const { return start_time_; }

  // Next packet of any stream: 0, AVERROR_EOF at the end, or another negative AVERROR on a read
  // failure (which ends the file as well).
  int ReadPacket(AVPacket* packet);

  // Moves reading to the key frame at or before `position` (graph time). S_OK, or E_FAIL when the
  // container cannot seek; reading then goes on where it was.
  HRESULT SeekTo(REFERENCE_TIME position);

  // `position` (graph time) as a stamp in stream `index`'s time base.
  int64_t StampOf(int index, REFERENCE_TIME position) const;

  // A second reader of the same file at its start, as it was read when opened (a container
  // without a header reads ahead to make its streams, and keeps what it read). Streams and start
  // time are this file's; every stream is discarded until the caller asks for it. Null when the
  // file cannot be opened again or no longer holds the same streams.
  std::unique_ptr<MediaFile> OpenAgain() const;

  // Moves reading to the very start of the file, as OpenAgain reads it: a seek to time 0 may land
  // past a stream's first packets (on another stream's first key frame), and a container may mark
  // a codec's initial padding on the first packet only when the file is read from its start.
  // The streams read and discarded stay as they were. E_FAIL when the file cannot be opened again;
  // reading then goes on where it was.
  HRESULT Rewind();

 private:
  MediaFile() = default;
  // Opens the descriptor `fd_` as media; `with_stream_info` also reads ahead to learn the streams.
  HRESULT OpenFormat(bool with_stream_info);
  void Close();

  static int ReadCallback(void* opaque, uint8_t* buffer, int size);
  static int64_t SeekCallback(void* opaque, int64_t offset, int whence);

  std::string path_;
  int fd_ = -1;
  AVIOContext* io_ = nullptr;
  AVFormatContext* format_ = nullptr;
  REFERENCE_TIME start_time_ = 0;
};

}  // namespace dshow::source
