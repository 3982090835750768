// VideoPainter: the painting engine behind the windowless video renderers. It keeps the settings
// that the renderer's control interfaces make (window, position, aspect-ratio mode, border colour)
// and the last picture, and paints that picture into the window whenever a frame arrives, a setting
// changes or the window is exposed. A picture is touched once: converted and scaled straight into
// the image that goes to the window, from the decoder's own memory when the renderer hands it over
// by reference; a picture replaced by a newer one before the painter thread gets to it is dropped
// without being read. Until the first picture, the destination is painted in the
// border colour (black unless set otherwise) at the same moments, and the image buffer and scaler
// for the format to come are made ready, so that the first picture is painted as fast as the next.
//
// Threads: the painter owns one thread of its own, the painter thread, which alone makes, uses and
// closes the X connection (a WindowSurface) and the scaler. Any other thread may call the public
// methods: the application's thread sets and reads the settings, the streaming thread submits frames.
// They hand their work over under mutex_ and wake the painter thread; none of them waits for the
// painting, and none touches X.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "page_memory.h"
#include "picture_placement.h"
#include "thread_annotations.h"
#include "video_format.h"

struct AVFrame;

namespace dshow::video {

class WindowSurface;

class VideoPainter {
 public:
  VideoPainter();
  ~VideoPainter();  // stops and joins the painter thread
  VideoPainter(const VideoPainter&) = delete;
  VideoPainter& operator=(const VideoPainter&) = delete;

  // Settings. Each one repaints the last picture with the new value.
  // Window 0 paints nothing; a handle that names no window paints nothing.
  void SetWindow(HWND window);
  HWND window() const;
  void SetPosition(const SourceRect& source, const RECT& destination);
  void GetPosition(SourceRect* source, RECT* destination) const;
  void SetKeepAspect(bool keep);
  bool keep_aspect() const;
  void SetBorderColor(COLORREF color);
  COLORREF border_color() const;
  void Repaint();

  // The format of the pictures to come (the connection's type), reported by NativeFormat until the
  // first frame; the painter gets ready for it.
  void SetFormat(const VideoFormat& format);
  // The format of the last picture, else that of the connection.
  std::optional<VideoFormat> NativeFormat() const;

  // Copies one frame (at least format.FrameBytes() bytes) to be painted as soon as the painter
  // thread gets to it. A frame not yet painted when the next one comes is skipped.
  void SubmitFrame(const VideoFormat& format, const uint8_t* data);
  // The same for a picture as libavcodec decoded it, of the format's buffer size, in a pixel format
  // libswscale reads: the painter takes a reference on it instead of a copy, and lets go of it when
  // a newer picture replaces it.
  void SubmitDecoded(const VideoFormat& format, const AVFrame* picture);

  // How long a submitted frame takes to be on screen, from SubmitFrame to the server's answer to the
  // paint: the lower quartile of the last fifteen new pictures, so what a paint takes when nothing
  // holds it up. Pictures held up (at a start that takes all the CPU, they take up to 140 ms) do not
  // make the ones after them early. Zero until a picture has been painted. The renderer hands frames
  // over this much ahead of their time.
  std::chrono::nanoseconds ShowDelay() const;

  // Pictures painted into the window so far (frames and repaints; not the fills of an empty
  // destination), and a wait until `count` is reached; tests and benchmarks watch it. False when the
  // wait timed out.
  uint64_t paints() const;
  bool WaitForPaints(uint64_t count, int timeout_ms) const;
  // Frame buffers made for copies so far; tests watch it.
  uint64_t frames_made() const;

 private:
  struct FreeAVFrame {
    void operator()(AVFrame* frame) const;
  };
  // One picture: the decoder's, by reference, or else a copy of a sample's bytes.
  struct Frame {
    VideoFormat format;
    std::unique_ptr<AVFrame, FreeAVFrame> decoded;  // holds a picture while its buf[0] is set
    vg::PageMemory bytes;  // format.FrameBytes() of them
    std::optional<std::chrono::steady_clock::time_point> submitted;  // until its first paint

    bool HoldsDecoded() const;
    // Lets go of the decoder's picture; the records and the byte buffer stay for a later picture.
    void ForgetDecoded();
  };
  // The last few show delays and their lower quartile, worked out once per picture on the painter
  // thread so that the streaming thread, which asks for it with every frame, only reads it.
  class RecentDelays {
   public:
    void Add(std::chrono::nanoseconds delay);
    std::chrono::nanoseconds LowerQuartile() const { return lower_quartile_; }

   private:
    static constexpr size_t kKept = 15;
    std::array<std::chrono::nanoseconds, kKept> delays_{};
    size_t count_ = 0;  // added so far
    std::chrono::nanoseconds lower_quartile_{0};
  };
  struct Settings {
    HWND window = 0;
    SourceRect source;
    RECT destination{};
    bool keep_aspect = true;
    COLORREF border = 0;  // 0x00BBGGRR, black
  };
  // What the painter thread takes over in one go under mutex_.
  struct Work {
    bool stop = false;
    bool reattach = false;
    bool repaint = false;
    bool prepare = false;
    Settings settings;
    std::optional<VideoFormat> format;  // of the pictures to come
    std::unique_ptr<Frame> frame;  // a new picture, or null
  };

  void ChangeSettingsLocked() REQUIRES(mutex_);
  void Wake();
  // A spare frame, or a new one, for a picture of `format` (which becomes the native format).
  std::unique_ptr<Frame> FrameFor(const VideoFormat& format);
  // Makes `frame` the pending picture; the one it replaces was never painted and goes back to the
  // spares.
  void HandOver(std::unique_ptr<Frame> frame, std::chrono::steady_clock::time_point submitted);
  // Painter thread.
  void Run();
  Work TakeWork();
  void AttachWindow(HWND window);
  void Paint(const Settings& settings, const std::optional<VideoFormat>& format);
  void PaintEmpty(const Settings& settings);
  bool PrepareFor(const Settings& settings, const VideoFormat& format);
  // Where a picture of `format` goes in the window; none when it would not show.
  std::optional<Placement> Place(const Settings& settings, const VideoFormat& format) const;
  // Sends the image buffer to `target` and fills the rest of the destination with the border colour.
  bool SendImage(const Settings& settings, const RECT& target);
  bool ScaleCurrent(const Placement& placement, int* stride, uint8_t** image);
  void WaitForWakeOrEvents();
  // Keeps `frame` (if any) as a spare, without the picture it held (any thread).
  void RecycleFrame(std::unique_ptr<Frame> frame);
  // Keeps `frame` (if any, holding no decoded picture) as a spare for a later picture; with no room
  // for it, it goes.
  void KeepSpareLocked(std::unique_ptr<Frame> frame) REQUIRES(mutex_);
  // A spare frame, or null when there is none.
  std::unique_ptr<Frame> TakeSpareLocked() REQUIRES(mutex_);

  const int wake_fd_;  // eventfd: written by any thread with new work, read by the painter thread

  mutable vg::Mutex mutex_;
  Settings settings_ GUARDED_BY(mutex_);
  std::optional<VideoFormat> format_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool reattach_ GUARDED_BY(mutex_) = false;
  bool repaint_ GUARDED_BY(mutex_) = false;
  bool prepare_ GUARDED_BY(mutex_) = false;
  std::unique_ptr<Frame> pending_ GUARDED_BY(mutex_);  // submitted, not yet taken by the painter thread
  // Frames for the next pictures. At most three are in use at once (the one shown, the one pending,
  // the one being filled), so with two spares a skipped frame's buffer serves a later picture: a
  // buffer made anew costs its page faults on the streaming thread. Spares hold no decoded picture,
  // so that the decoder's memory goes back to it as soon as a picture is replaced.
  std::array<std::unique_ptr<Frame>, 2> spares_ GUARDED_BY(mutex_);
  std::atomic<uint64_t> frames_made_{0};
  uint64_t paints_ GUARDED_BY(mutex_) = 0;
  RecentDelays show_delays_ GUARDED_BY(mutex_);
  // Signalled by the painter thread after each paint; WaitForPaints waits on it.
  mutable std::condition_variable_any painted_;

  // Painter thread only:
  std::unique_ptr<WindowSurface> surface_;
  std::unique_ptr<class FrameScaler> scaler_;
  std::unique_ptr<Frame> current_;  // the last picture
  // The placement of the image that the surface's buffer holds, so that a repaint with nothing
  // changed sends it again without scaling; reset by each new picture.
  std::optional<Placement> scaled_;

  std::thread thread_;  // started last, joined first
};

}  // namespace dshow::video
