// Where FFmpeg's messages go. FFmpeg keeps one log callback for the whole process and would write
// to stderr by default, which belongs to the host; the file source installs its own callback before
// it first opens a file. Messages at warning level and above go to the debug output
// (OutputDebugStringW, seen by attached listeners) as "FFmpeg: <file>: <message>". The environment
// variable VIDGRAPH_LOG (debug, info or warning), read once at installation, also sends the messages
// of that level and above to stderr, for diagnosis.
//
// Which file a message concerns: a message of a format context names the file it was opened with
// (its url); a decoder's names the file in its codec's tag (codec_tag.h), which libavcodec hands on
// to its own worker threads; any other message (a scaler's, a decoder's while it opens) names the file that
// the logging thread works on, as set by a ScopedFfmpegLogFile; without one the name is left out.
//
// Threads: InstallFfmpegLog from any thread, any number of times (the first call installs). FFmpeg
// calls the callback on whichever thread logs, several at once; it keeps its partial lines per thread
// and takes no lock of ours but the debug output's own.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace dshow::source {

void InstallFfmpegLog();

// For its lifetime, names `file` (UTF-8) as the file that FFmpeg's messages on the calling thread
// concern. Scopes nest; the innermost names the file. `file` must outlive the scope.
class ScopedFfmpegLogFile {
 public:
  explicit ScopedFfmpegLogFile(const char* file);
  ~ScopedFfmpegLogFile();
  ScopedFfmpegLogFile(const ScopedFfmpegLogFile&) = delete;
  ScopedFfmpegLogFile& operator=(const ScopedFfmpegLogFile&) = delete;

 private:
  const char* previous_;
};

}  // namespace dshow::source
