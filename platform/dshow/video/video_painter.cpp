#include "video_painter.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <system_error>
#include <utility>

extern "C" {
#include <libavutil/frame.h>
}

#include "frame_scaler.h"
#include "window_surface.h"

namespace dshow::video {
namespace {

int MakeWakeEvent() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return fd;
}

// COLORREF is 0x00BBGGRR; the window takes 0x00RRGGBB.
uint32_t RgbOf(COLORREF color) {
  return ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}

// Fills an image with one colour (0x00RRGGBB) in the window's pixel order, opaque.
void FillImage(uint8_t* image, int stride, int width, int height, PixelOrder order, uint32_t rgb) {
  const uint8_t r = uint8_t(rgb >> 16), g = uint8_t(rgb >> 8), b = uint8_t(rgb);
  const uint8_t pixel[4] = {order == PixelOrder::kBgrx ? b : uint8_t(0xFF), order == PixelOrder::kBgrx ? g : r,
                            order == PixelOrder::kBgrx ? r : g, order == PixelOrder::kBgrx ? uint8_t(0xFF) : b};
  for (int x = 0; x < width; ++x) std::memcpy(image + size_t(x) * 4, pixel, 4);
  for (int y = 1; y < height; ++y) std::memcpy(image + size_t(y) * size_t(stride), image, size_t(width) * 4);
}

bool operator==(const Placement& a, const Placement& b) { return a.crop == b.crop && a.target == b.target; }

}  // namespace

VideoPainter::VideoPainter() : wake_fd_(MakeWakeEvent()) { thread_ = std::thread(&VideoPainter::Run, this); }

VideoPainter::~VideoPainter() {
  {
    vg::MutexLock lock(mutex_);
    stopping_ = true;
  }
  Wake();
  thread_.join();
  close(wake_fd_);
}

void VideoPainter::Wake() {
  const uint64_t one = 1;
  // The counter only saturates after 2^64 - 2 wakes without a read; a failed write cannot lose one.
  [[maybe_unused]] ssize_t written = write(wake_fd_, &one, sizeof one);
}

void VideoPainter::ChangeSettingsLocked() { repaint_ = true; }

void VideoPainter::SetWindow(HWND window) {
  {
    vg::MutexLock lock(mutex_);
    settings_.window = window;
    reattach_ = true;
    ChangeSettingsLocked();
  }
  Wake();
}

HWND VideoPainter::window() const {
  vg::MutexLock lock(mutex_);
  return settings_.window;
}

void VideoPainter::SetPosition(const SourceRect& source, const RECT& destination) {
  {
    vg::MutexLock lock(mutex_);
    settings_.source = source;
    settings_.destination = destination;
    ChangeSettingsLocked();
  }
  Wake();
}

void VideoPainter::GetPosition(SourceRect* source, RECT* destination) const {
  vg::MutexLock lock(mutex_);
  *source = settings_.source;
  *destination = settings_.destination;
}

void VideoPainter::SetKeepAspect(bool keep) {
  {
    vg::MutexLock lock(mutex_);
    settings_.keep_aspect = keep;
    ChangeSettingsLocked();
  }
  Wake();
}

bool VideoPainter::keep_aspect() const {
  vg::MutexLock lock(mutex_);
  return settings_.keep_aspect;
}

void VideoPainter::SetBorderColor(COLORREF color) {
  {
    vg::MutexLock lock(mutex_);
    settings_.border = color;
    ChangeSettingsLocked();
  }
  Wake();
}

COLORREF VideoPainter::border_color() const {
  vg::MutexLock lock(mutex_);
  return settings_.border;
}

void VideoPainter::Repaint() {
  {
    vg::MutexLock lock(mutex_);
    ChangeSettingsLocked();
  }
  Wake();
}

void VideoPainter::SetFormat(const VideoFormat& format) {
  {
    vg::MutexLock lock(mutex_);
    format_ = format;
    prepare_ = true;
  }
  Wake();
}

std::optional<VideoFormat> VideoPainter::NativeFormat() const {
  vg::MutexLock lock(mutex_);
  return format_;
}

void VideoPainter::FreeAVFrame::operator()(AVFrame* frame) const { av_frame_free(&frame); }

bool VideoPainter::Frame::HoldsDecoded() const { return decoded && decoded->buf[0]; }

void VideoPainter::Frame::ForgetDecoded() {
  if (decoded) av_frame_unref(decoded.get());
}

std::unique_ptr<VideoPainter::Frame> VideoPainter::FrameFor(const VideoFormat& format) {
  std::unique_ptr<Frame> frame;
  {
    vg::MutexLock lock(mutex_);
    frame = TakeSpareLocked();
    format_ = format;
  }
  if (!frame) frame = std::make_unique<Frame>();
  frame->format = format;
  return frame;
}

void VideoPainter::SubmitFrame(const VideoFormat& format, const uint8_t* data) {
  const auto submitted = std::chrono::steady_clock::now();
  const size_t size = format.FrameBytes();
  std::unique_ptr<Frame> frame = FrameFor(format);
  // Made and copied outside the lock: the control calls never wait for a frame's bytes.
  if (frame->bytes.size() != size) {
    frame->bytes = vg::PageMemory(size);
    if (frame->bytes.empty()) return;  // no memory for it: the picture is skipped
    ++frames_made_;
  }
  std::memcpy(frame->bytes.data(), data, size);
  HandOver(std::move(frame), submitted);
}

void VideoPainter::SubmitDecoded(const VideoFormat& format, const AVFrame* picture) {
  const auto submitted = std::chrono::steady_clock::now();
  std::unique_ptr<Frame> frame = FrameFor(format);
  if (!frame->decoded) frame->decoded.reset(av_frame_alloc());
  // No memory for the record: the picture is skipped.
  if (!frame->decoded || av_frame_ref(frame->decoded.get(), picture) < 0) return;
  HandOver(std::move(frame), submitted);
}

void VideoPainter::HandOver(std::unique_ptr<Frame> frame, std::chrono::steady_clock::time_point submitted) {
  frame->submitted = submitted;
  {
    vg::MutexLock lock(mutex_);
    pending_.swap(frame);
  }
  Wake();
  // A frame the painter never took serves a later one.
  RecycleFrame(std::move(frame));
}

std::chrono::nanoseconds VideoPainter::ShowDelay() const {
  vg::MutexLock lock(mutex_);
  return show_delays_.LowerQuartile();
}

void VideoPainter::RecentDelays::Add(std::chrono::nanoseconds delay) {
  delays_[count_++ % kKept] = delay;
  const size_t kept = std::min(count_, kKept);
  std::array<std::chrono::nanoseconds, kKept> sorted = delays_;
  std::nth_element(sorted.begin(), sorted.begin() + kept / 4, sorted.begin() + kept);
  lower_quartile_ = sorted[kept / 4];
}

uint64_t VideoPainter::frames_made() const { return frames_made_.load(); }

uint64_t VideoPainter::paints() const {
  vg::MutexLock lock(mutex_);
  return paints_;
}

bool VideoPainter::WaitForPaints(uint64_t count, int timeout_ms) const {
  vg::MutexLock lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (paints_ < count) {
    if (painted_.wait_until(lock, deadline) == std::cv_status::timeout) return paints_ >= count;
  }
  return true;
}

// ---- Painter thread -----------------------------------------------------------------------------

void VideoPainter::Run() {
  scaler_ = std::make_unique<FrameScaler>();
  WindowSurface::Events events;
  for (;;) {
    Work work = TakeWork();
    if (work.stop) break;
    const bool new_picture = work.frame != nullptr;
    if (new_picture) {
      RecycleFrame(std::move(current_));
      current_ = std::move(work.frame);
      scaled_.reset();
    }
    if (work.reattach) AttachWindow(work.settings.window);
    // A format to get ready for matters only before the first picture.
    const bool prepare = work.prepare && !current_;
    if (new_picture || work.reattach || work.repaint || events.exposed || prepare) Paint(work.settings, work.format);
    // Painting may have read events off the socket; they are handled before sleeping on it.
    events = surface_ ? surface_->TakeEvents() : WindowSurface::Events{};
    if (events.Any()) continue;
    WaitForWakeOrEvents();
    events = surface_ ? surface_->TakeEvents() : WindowSurface::Events{};
  }
  current_.reset();
  surface_.reset();
  scaler_.reset();
}

VideoPainter::Work VideoPainter::TakeWork() {
  vg::MutexLock lock(mutex_);
  Work work;
  work.stop = stopping_;
  work.reattach = std::exchange(reattach_, false);
  work.repaint = std::exchange(repaint_, false);
  work.prepare = std::exchange(prepare_, false);
  work.settings = settings_;
  work.format = format_;
  work.frame = std::move(pending_);
  return work;
}

void VideoPainter::RecycleFrame(std::unique_ptr<Frame> frame) {
  if (!frame) return;
  // The decoder's picture goes back outside the lock: its last reference may free the buffer.
  frame->ForgetDecoded();
  vg::MutexLock lock(mutex_);
  KeepSpareLocked(std::move(frame));
}

void VideoPainter::KeepSpareLocked(std::unique_ptr<Frame> frame) {
  for (std::unique_ptr<Frame>& spare : spares_) {
    if (spare) continue;
    spare = std::move(frame);
    return;
  }
}

std::unique_ptr<VideoPainter::Frame> VideoPainter::TakeSpareLocked() {
  for (std::unique_ptr<Frame>& spare : spares_)
    if (spare) return std::move(spare);
  return nullptr;
}

void VideoPainter::AttachWindow(HWND window) {
  scaled_.reset();
  if (window == 0) {
    if (surface_) surface_->Detach();
    return;
  }
  // The connection is made on first use, and made again when the server dropped it.
  if (!surface_ || !surface_->connected()) surface_ = std::make_unique<WindowSurface>();
  surface_->Attach(window);
}

void VideoPainter::Paint(const Settings& settings, const std::optional<VideoFormat>& format) {
  if (!surface_ || !surface_->attached()) return;
  if (!current_) {
    if (!format || !PrepareFor(settings, *format)) PaintEmpty(settings);
    return;
  }
  const std::optional<Placement> placement = Place(settings, current_->format);
  if (!placement) return;
  int stride = 0;
  uint8_t* image = nullptr;
  if (!ScaleCurrent(*placement, &stride, &image)) return;
  if (!SendImage(settings, placement->target)) {
    scaled_.reset();
    return;
  }
  const auto shown = std::chrono::steady_clock::now();
  {
    vg::MutexLock lock(mutex_);
    ++paints_;
    // Repaints of a picture already shown say nothing about how long a new one takes.
    if (current_->submitted) show_delays_.Add(shown - *std::exchange(current_->submitted, std::nullopt));
  }
  painted_.notify_all();
}

void VideoPainter::PaintEmpty(const Settings& settings) {
  // The whole destination is border, black unless the border colour was changed, so that the window
  // never shows what covered it before.
  const std::vector<RECT> area = BarsAround(settings.destination, RECT{}, surface_->width(), surface_->height());
  if (!area.empty()) surface_->Fill(area, RgbOf(settings.border));
}

// Paints the empty destination as PaintEmpty does, but through an image buffer sized, and with a
// scaler made, for pictures of `format`. Making the shared segment, the scaler's context and the
// server's first read of the segment (which maps its pages in) cost the first picture 9 to 16 ms
// where the next ones take 1 to 3; done here, they are done before it. False when no picture of
// that format would show: nothing is painted then.
bool VideoPainter::PrepareFor(const Settings& settings, const VideoFormat& format) {
  const std::optional<Placement> placement = Place(settings, format);
  if (!placement) return false;
  const RECT& target = placement->target;
  const int width = target.right - target.left;
  const int height = target.bottom - target.top;
  int stride = 0;
  uint8_t* image = surface_->ImageBuffer(width, height, &stride);
  if (!image) return false;
  scaler_->Prepare(format, placement->crop, surface_->pixel_order(), width, height);
  FillImage(image, stride, width, height, surface_->pixel_order(), RgbOf(settings.border));
  return SendImage(settings, target);
}

std::optional<Placement> VideoPainter::Place(const Settings& settings, const VideoFormat& format) const {
  return PlacePicture(format, settings.source, settings.destination, settings.keep_aspect, surface_->width(),
                      surface_->height());
}

bool VideoPainter::SendImage(const Settings& settings, const RECT& target) {
  const std::vector<RECT> bars = BarsAround(settings.destination, target, surface_->width(), surface_->height());
  return surface_->Paint(target.left, target.top, target.right - target.left, target.bottom - target.top, bars,
                         RgbOf(settings.border));
}

bool VideoPainter::ScaleCurrent(const Placement& placement, int* stride, uint8_t** image) {
  const int width = placement.target.right - placement.target.left;
  const int height = placement.target.bottom - placement.target.top;
  *image = surface_->ImageBuffer(width, height, stride);
  if (!*image) return false;
  if (scaled_ && *scaled_ == placement) return true;  // the buffer still holds this very image
  scaled_.reset();
  const bool scaled =
      current_->HoldsDecoded()
          ? scaler_->ScaleDecoded(current_->decoded.get(), placement.crop, surface_->pixel_order(), *image, *stride,
                                  width, height)
          : scaler_->Scale(current_->format, current_->bytes.data(), placement.crop, surface_->pixel_order(), *image,
                           *stride, width, height);
  if (!scaled) return false;
  scaled_ = placement;
  return true;
}

void VideoPainter::WaitForWakeOrEvents() {
  pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {surface_ ? surface_->FileDescriptor() : -1, POLLIN, 0}};
  while (poll(fds, 2, -1) < 0 && errno == EINTR) {
  }
  uint64_t count = 0;
  [[maybe_unused]] ssize_t got = read(wake_fd_, &count, sizeof count);  // resets the counter
}

}  // namespace dshow::video
