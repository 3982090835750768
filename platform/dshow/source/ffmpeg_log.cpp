#include "ffmpeg_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "codec_tag.h"
#include "utf_text.h"
#include "win32.h"

namespace dshow::source {
namespace {

// Levels to pass on, fixed at installation: debug output always from warning up, stderr only when
// VIDGRAPH_LOG asks (-1, below every FFmpeg level, when it does not). Atomic, as FFmpeg's threads
// may log while another thread installs.
constexpr int kDebugOutputLevel = AV_LOG_WARNING;
std::atomic<int> stderr_level{-1};

thread_local const char* thread_file = nullptr;
// FFmpeg may log a line in pieces: each thread collects its own until the line ends.
thread_local std::string pending_line;
thread_local int print_prefix = 1;
// A line that never ends is passed on in pieces of this size.
constexpr size_t kLongestLine = 4096;

int StderrLevelFromEnvironment() {
  const char* value = std::getenv("VIDGRAPH_LOG");
  if (!value) return -1;
  if (std::strcmp(value, "debug") == 0) return AV_LOG_DEBUG;
  if (std::strcmp(value, "info") == 0) return AV_LOG_INFO;
  if (std::strcmp(value, "warning") == 0) return AV_LOG_WARNING;
  return -1;
}

// The file of a format context's message, following children (a demuxer's private context) to
// the context they log for.
const char* FormatContextUrl(void* context) {
  const AVClass* format_class = avformat_get_class();
  for (int depth = 0; context && depth < 4; ++depth) {
    const AVClass* context_class = *static_cast<const AVClass**>(context);
    if (!context_class) return nullptr;
    if (context_class == format_class) return static_cast<AVFormatContext*>(context)->url;
    if (context_class->parent_log_context_offset == 0) return nullptr;
    context = *reinterpret_cast<void**>(static_cast<char*>(context) + context_class->parent_log_context_offset);
  }
  return nullptr;
}

// The file named for a codec context's message, or null.
const char* CodecContextFile(void* context) {
  if (!context || *static_cast<const AVClass**>(context) != avcodec_get_class()) return nullptr;
  const CodecTag* tag = TagOf(static_cast<AVCodecContext*>(context));
  return tag ? tag->file : nullptr;
}

std::string FileOf(void* context) {
  if (const char* url = FormatContextUrl(context); url && *url) return url;
  if (const char* file = CodecContextFile(context)) return file;
  return thread_file ? thread_file : "";
}

void Emit(int level, const std::string& file, const std::string& line) {
  const std::string text = "FFmpeg: " + (file.empty() ? std::string() : file + ": ") + line;
  if (level <= kDebugOutputLevel) OutputDebugStringW(vgtext::Utf8ToUtf16(text).c_str());
  if (level <= stderr_level.load(std::memory_order_relaxed)) std::fprintf(stderr, "vidgraph: %s", text.c_str());
}

void LogCallback(void* context, int level, const char* format, va_list arguments) {
  if (level > kDebugOutputLevel && level > stderr_level.load(std::memory_order_relaxed)) return;
  char piece[1024];
  av_log_format_line2(context, level, format, arguments, piece, sizeof piece, &print_prefix);
  pending_line += piece;
  const bool line_ended = !pending_line.empty() && pending_line.back() == '\n';
  if (!line_ended && pending_line.size() < kLongestLine) return;
  if (!line_ended) pending_line += '\n';
  Emit(level, FileOf(context), pending_line);
  pending_line.clear();
}

}  // namespace

void InstallFfmpegLog() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    stderr_level.store(StderrLevelFromEnvironment(), std::memory_order_relaxed);
    av_log_set_callback(&LogCallback);
  });
}

ScopedFfmpegLogFile::ScopedFfmpegLogFile(const char* file) : previous_(thread_file) { thread_file = file; }

ScopedFfmpegLogFile::~ScopedFfmpegLogFile() { thread_file = previous_; }

}  // namespace dshow::source
