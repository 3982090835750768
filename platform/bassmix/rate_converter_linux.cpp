// The mixer's rate conversion on Linux: a libswresample context per source.
#include <algorithm>
#include <vector>

#include "rate_converter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

using bass_internal::SampleFormat;

namespace bassmix {

namespace {

// These are the packed formats, with channels interleaved in one plane, which is why Convert and
// Drain pass a single pointer per side. Float wins if both size flags are set.
AVSampleFormat SampleFormatOf(const SampleFormat& format) {
  if (format.flags & BASS_SAMPLE_FLOAT) return AV_SAMPLE_FMT_FLT;
  if (format.flags & BASS_SAMPLE_8BITS) return AV_SAMPLE_FMT_U8;
  return AV_SAMPLE_FMT_S16;
}

constexpr int64_t kMicroseconds = 1000000;

struct SwrDeleter {
  void operator()(SwrContext* context) const { swr_free(&context); }
};

}  // namespace

struct RateConverter::State {
  std::unique_ptr<SwrContext, SwrDeleter> swr;
  DWORD ins = 0, outs = 0;
  bool downmix = false;

  // Re-initialising is the one way to empty the resampler; a custom matrix must be set again first.
  bool Initialise() {
    // Closing keeps the context's options, so swr_init starts again with the same formats and
    // rates.
    swr_close(swr.get());
    // Equal counts map one to one without a matrix (which would cost a rematrix pass); a downmix
    // uses libswresample's own matrix.
    if (!(downmix && ins > outs) && ins != outs) {
      // Row o holds the weights for output o. From 2 to 4 channels, entries 0 and 3 are 1.0 and
      // outputs 2 and 3 stay silent; from 6 to 2 without downmix, entries 0 and 7 are 1.0 and
      // inputs 2 to 5 are dropped.
      std::vector<double> matrix(size_t(ins) * outs, 0.0);
      for (DWORD o = 0; o < outs; ++o) {
        if (ins == 1) matrix[o * ins] = 1.0;
        else if (o < ins) matrix[o * ins + o] = 1.0;
      }
      swr_set_matrix(swr.get(), matrix.data(), static_cast<int>(ins));
    }
    return swr_init(swr.get()) >= 0 && swr_is_initialized(swr.get());
  }
};

RateConverter::RateConverter(std::unique_ptr<State> state) : state_(std::move(state)) {}
RateConverter::~RateConverter() = default;

std::unique_ptr<RateConverter> RateConverter::Create(const SampleFormat& source, int source_rate,
                                                     const SampleFormat& mixer, bool downmix) {
  AVChannelLayout in_layout, out_layout;
  av_channel_layout_default(&in_layout, static_cast<int>(source.chans));
  av_channel_layout_default(&out_layout, static_cast<int>(mixer.chans));
  SwrContext* raw = nullptr;
  int result = swr_alloc_set_opts2(&raw, &out_layout, AV_SAMPLE_FMT_FLT, static_cast<int>(mixer.freq), &in_layout,
                                   SampleFormatOf(source), source_rate, 0, nullptr);
  auto state = std::make_unique<State>();
  // Owned before the result is checked, so each return below frees the context. It has its own
  // copies of the layouts, which can therefore be released before it is initialised.
  state->swr.reset(raw);
  av_channel_layout_uninit(&in_layout);
  av_channel_layout_uninit(&out_layout);
  if (result < 0) return nullptr;
  state->ins = source.chans;
  state->outs = mixer.chans;
  state->downmix = downmix;
  // Initialise reads ins, outs and downmix, so they must be set first.
  if (!state->Initialise()) return nullptr;
  return std::unique_ptr<RateConverter>(new RateConverter(std::move(state)));
}

int RateConverter::Convert(const uint8_t* in, int in_frames, float* out, int max_out) {
  auto* to = reinterpret_cast<uint8_t*>(out);
  // A non-null `in` with a count of 0 gives out held data without ending the stream. A negative
  // error code becomes 0 frames, so the caller's running total never shrinks.
  return std::max(0, swr_convert(state_->swr.get(), &to, max_out, &in, in_frames));
}

int RateConverter::Drain(float* out, int max_out) {
  auto* to = reinterpret_cast<uint8_t*>(out);
  // A null input tells libswresample that no more data follows, so it also releases the filter's
  // tail.
  return std::max(0, swr_convert(state_->swr.get(), &to, max_out, nullptr, 0));
}

void RateConverter::Reset() { state_->Initialise(); }

double RateConverter::HeldSeconds() const {
  // The delay is counted in units of 1/kMicroseconds second: 480 frames held at 48000 Hz give
  // 10000, so 0.01 seconds.
  return double(swr_get_delay(state_->swr.get(), kMicroseconds)) / kMicroseconds;
}

}  // namespace bassmix
