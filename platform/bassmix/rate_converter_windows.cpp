// The mixer's rate conversion on Windows: the system's Audio Resampler DSP
// (CLSID_CResamplerMediaObject), driven through its Media Foundation transform interface. The DSP
// answers both IMediaObject and IMFTransform; Wine 8 implements only the second (its IMediaObject
// methods return E_NOTIMPL), so this uses the one that works on every implementation.
//
// The channel mapping is done here, before the DSP, which then converts only the rate with the same
// channel count on both sides: the mapping (and the downmix's levels) are the same on every
// implementation of the DSP. At equal rates the DSP is not used at all and samples pass unchanged.
//
// Converted samples that do not fit the caller's buffer wait in `pending`, as libswresample holds
// them on Linux.
#include <mfapi.h>
#include <mferror.h>
#include <mftransform.h>
#include <wmcodecdsp.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "com_ptr.h"
#include "rate_converter.h"

using bass_internal::SampleFormat;

namespace bassmix {

namespace {

constexpr float kMinus3dB = 0.70710678f;

// Where each channel of a source sits, in the order of the system's wave formats for the usual
// counts (front left, front right, centre, low frequency, back left, back right, back centre, side
// left, side right).
enum class Role { kLeft, kRight, kCentre, kLowFrequency, kBackLeft, kBackRight, kBackCentre, kSideLeft, kSideRight };

std::vector<Role> RolesOf(DWORD chans) {
  using R = Role;
  switch (chans) {
    case 2: return {R::kLeft, R::kRight};
    case 3: return {R::kLeft, R::kRight, R::kLowFrequency};
    case 4: return {R::kLeft, R::kRight, R::kBackLeft, R::kBackRight};
    case 5: return {R::kLeft, R::kRight, R::kCentre, R::kBackLeft, R::kBackRight};
    case 6: return {R::kLeft, R::kRight, R::kCentre, R::kLowFrequency, R::kBackLeft, R::kBackRight};
    case 7: return {R::kLeft, R::kRight, R::kCentre, R::kLowFrequency, R::kBackCentre, R::kSideLeft, R::kSideRight};
    case 8:
      return {R::kLeft, R::kRight, R::kCentre, R::kLowFrequency, R::kBackLeft, R::kBackRight, R::kSideLeft,
              R::kSideRight};
    default: return {};
  }
}

// The standard stereo downmix: the centre and the surrounds at -3 dB on their sides, the back
// centre at -3 dB on both, no low-frequency channel. {left weight, right weight} for each role.
std::pair<float, float> StereoWeights(Role role) {
  switch (role) {
    case Role::kLeft: return {1, 0};
    case Role::kRight: return {0, 1};
    case Role::kCentre:
    case Role::kBackCentre: return {kMinus3dB, kMinus3dB};
    case Role::kBackLeft:
    case Role::kSideLeft: return {kMinus3dB, 0};
    case Role::kBackRight:
    case Role::kSideRight: return {0, kMinus3dB};
    case Role::kLowFrequency: return {0, 0};
  }
  return {0, 0};
}

// Weights of the mapping, outs rows of ins: mixer channel o = sum of weight[o * ins + i] * source i.
std::vector<float> ChannelMatrix(DWORD ins, DWORD outs, bool downmix) {
  std::vector<float> matrix(size_t(ins) * outs, 0.0f);
  const std::vector<Role> roles = RolesOf(ins);
  if (downmix && ins > outs && outs <= 2 && !roles.empty()) {
    for (DWORD i = 0; i < ins; ++i) {
      auto [left, right] = StereoWeights(roles[i]);
      if (outs == 2) {
        matrix[i] = left;
        matrix[ins + i] = right;
      } else {
        matrix[i] = (left + right) * kMinus3dB;  // mono: both sides of the stereo downmix at -3 dB
      }
    }
    return matrix;
  }
  for (DWORD o = 0; o < outs; ++o) {
    if (ins == 1) matrix[o * ins] = 1.0f;
    else if (o < ins) matrix[o * ins + o] = 1.0f;
  }
  return matrix;
}

float SampleAt(const uint8_t* in, size_t index, DWORD sample_bytes) {
  switch (sample_bytes) {
    case 4: {
      float value;
      std::memcpy(&value, in + index * 4, 4);
      return value;
    }
    case 2: {
      int16_t value;
      std::memcpy(&value, in + index * 2, 2);
      return float(value) / 32768.0f;
    }
    default: return (float(in[index]) - 128.0f) / 128.0f;
  }
}

// The speaker positions of the system's wave formats for 1 to 8 channels.
constexpr UINT32 kChannelMasks[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};

ComPtr<IMFMediaType> FloatAudioType(DWORD rate, DWORD chans) {
  ComPtr<IMFMediaType> type;
  if (FAILED(MFCreateMediaType(type.Put()))) return nullptr;
  const UINT32 block = 4 * chans;
  const bool set = SUCCEEDED(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio)) &&
                   SUCCEEDED(type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float)) &&
                   SUCCEEDED(type->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, chans)) &&
                   SUCCEEDED(type->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, rate)) &&
                   SUCCEEDED(type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 32)) &&
                   SUCCEEDED(type->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, block)) &&
                   SUCCEEDED(type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, block * rate)) &&
                   SUCCEEDED(type->SetUINT32(MF_MT_AUDIO_CHANNEL_MASK, kChannelMasks[chans - 1])) &&
                   SUCCEEDED(type->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, TRUE));
  return set ? type : nullptr;
}

// Threads that never initialised COM may create and call the DSP once the process's multithreaded
// apartment exists: the mixer is read from the host's and the outputs' threads, which do not. The
// apartment is kept for the life of the process. CoIncrementMTAUsage came with Windows 8, so it is
// looked up; where it is missing, the calling thread must have initialised COM itself.
void KeepMultithreadedApartment() {
  static std::once_flag once;
  std::call_once(once, [] {
    using IncrementMtaUsage = HRESULT(WINAPI*)(void** cookie);
    HMODULE ole32 = ::GetModuleHandleW(L"ole32.dll");
    FARPROC proc = ole32 ? ::GetProcAddress(ole32, "CoIncrementMTAUsage") : nullptr;
    if (!proc) return;
    void* cookie = nullptr;
    reinterpret_cast<IncrementMtaUsage>(reinterpret_cast<void*>(proc))(&cookie);
  });
}

// A fresh resampler from `in_rate` to `out_rate` on `chans` float channels; null when the system has
// none or it refuses the formats.
ComPtr<IMFTransform> NewResampler(DWORD in_rate, DWORD out_rate, DWORD chans) {
  KeepMultithreadedApartment();
  ComPtr<IMFTransform> transform;
  if (FAILED(::CoCreateInstance(CLSID_CResamplerMediaObject, nullptr, CLSCTX_INPROC_SERVER, IID_IMFTransform,
                                transform.PutVoid()))) {
    return nullptr;
  }
  ComPtr<IMFMediaType> input = FloatAudioType(in_rate, chans);
  ComPtr<IMFMediaType> output = FloatAudioType(out_rate, chans);
  if (!input || !output || FAILED(transform->SetInputType(0, input.get(), 0)) ||
      FAILED(transform->SetOutputType(0, output.get(), 0))) {
    return nullptr;
  }
  return transform;
}

}  // namespace

struct RateConverter::State {
  SampleFormat source;
  DWORD in_rate = 0, out_rate = 0, outs = 0;
  std::vector<float> matrix;

  bool media_foundation = false;           // MFStartup succeeded; balanced in the destructor
  ComPtr<IMFTransform> resampler;          // null at equal rates
  ComPtr<IMFSample> output_sample;         // reused for every ProcessOutput
  ComPtr<IMFMediaBuffer> output_buffer;    // its one buffer
  static constexpr DWORD kOutputFrames = 8192;

  std::vector<float> mapped;   // one piece of source data in the mixer's channel layout
  std::vector<float> pending;  // converted samples not given out yet, from pending_start on
  size_t pending_start = 0;
  uint64_t frames_in = 0;      // source frames given to the resampler since the last reset
  uint64_t frames_out = 0;     // frames it gave back

  ~State() {
    resampler = nullptr;
    output_sample = nullptr;
    output_buffer = nullptr;
    if (media_foundation) MFShutdown();
  }

  bool StartResampler() {
    media_foundation = SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_LITE));
    if (!media_foundation) return false;
    resampler = NewResampler(in_rate, out_rate, outs);
    return resampler && SUCCEEDED(MFCreateMemoryBuffer(kOutputFrames * outs * 4, output_buffer.Put())) &&
           SUCCEEDED(MFCreateSample(output_sample.Put())) &&
           SUCCEEDED(output_sample->AddBuffer(output_buffer.get()));
  }

  void MapChannels(const uint8_t* in, int frames) {
    const DWORD ins = source.chans, sample_bytes = source.SampleBytes();
    mapped.resize(size_t(frames) * outs);
    for (size_t f = 0; f < size_t(frames); ++f) {
      for (DWORD o = 0; o < outs; ++o) {
        float sum = 0;
        for (DWORD i = 0; i < ins; ++i) {
          const float weight = matrix[o * ins + i];
          if (weight != 0) sum += weight * SampleAt(in, f * ins + i, sample_bytes);
        }
        mapped[f * outs + o] = sum;
      }
    }
  }

  void Append(const float* samples, size_t count) {
    if (pending_start == pending.size()) {
      pending.clear();
      pending_start = 0;
    }
    pending.insert(pending.end(), samples, samples + count);
  }

  // Moves everything the resampler has ready into `pending`.
  void CollectOutput() {
    for (;;) {
      output_buffer->SetCurrentLength(0);
      MFT_OUTPUT_DATA_BUFFER output{};
      output.pSample = output_sample.get();
      DWORD status = 0;
      const HRESULT hr = resampler->ProcessOutput(0, 1, &output, &status);
      if (output.pEvents) output.pEvents->Release();
      if (FAILED(hr)) return;  // MF_E_TRANSFORM_NEED_MORE_INPUT: all given out
      BYTE* data = nullptr;
      DWORD length = 0;
      if (FAILED(output_buffer->Lock(&data, nullptr, &length))) return;
      const size_t samples = length / sizeof(float);
      Append(reinterpret_cast<const float*>(data), samples);
      output_buffer->Unlock();
      frames_out += samples / outs;
      if (samples == 0 && !(output.dwStatus & MFT_OUTPUT_DATA_BUFFER_INCOMPLETE)) return;
    }
  }

  void Resample(const float* samples, int frames) {
    const DWORD bytes = DWORD(frames) * outs * sizeof(float);
    ComPtr<IMFMediaBuffer> buffer;
    ComPtr<IMFSample> sample;
    BYTE* data = nullptr;
    if (FAILED(MFCreateMemoryBuffer(bytes, buffer.Put())) || FAILED(buffer->Lock(&data, nullptr, nullptr))) return;
    std::memcpy(data, samples, bytes);
    buffer->Unlock();
    buffer->SetCurrentLength(bytes);
    if (FAILED(MFCreateSample(sample.Put())) || FAILED(sample->AddBuffer(buffer.get()))) return;
    HRESULT hr = resampler->ProcessInput(0, sample.get(), 0);
    if (hr == MF_E_NOTACCEPTING) {
      // It still holds output of earlier input: take that, then it accepts more.
      CollectOutput();
      hr = resampler->ProcessInput(0, sample.get(), 0);
    }
    if (SUCCEEDED(hr)) frames_in += DWORD(frames);
    CollectOutput();
  }

  int TakePending(float* out, int max_out) {
    const size_t available = (pending.size() - pending_start) / outs;
    const size_t frames = std::min(available, size_t(std::max(max_out, 0)));
    std::memcpy(out, pending.data() + pending_start, frames * outs * sizeof(float));
    pending_start += frames * outs;
    return int(frames);
  }
};

RateConverter::RateConverter(std::unique_ptr<State> state) : state_(std::move(state)) {}
RateConverter::~RateConverter() = default;

std::unique_ptr<RateConverter> RateConverter::Create(const SampleFormat& source, int source_rate,
                                                     const SampleFormat& mixer, bool downmix) {
  if (source_rate <= 0 || source.chans < 1 || source.chans > 8 || mixer.chans < 1 || mixer.chans > 8) {
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->source = source;
  state->in_rate = DWORD(source_rate);
  state->out_rate = mixer.freq;
  state->outs = mixer.chans;
  state->matrix = ChannelMatrix(source.chans, mixer.chans, downmix);
  if (state->in_rate != state->out_rate && !state->StartResampler()) return nullptr;
  return std::unique_ptr<RateConverter>(new RateConverter(std::move(state)));
}

int RateConverter::Convert(const uint8_t* in, int in_frames, float* out, int max_out) {
  State& s = *state_;
  if (in_frames > 0) {
    s.MapChannels(in, in_frames);
    if (s.resampler) s.Resample(s.mapped.data(), in_frames);
    else s.Append(s.mapped.data(), s.mapped.size());
  }
  return s.TakePending(out, max_out);
}

int RateConverter::Drain(float* out, int max_out) {
  State& s = *state_;
  if (s.resampler && SUCCEEDED(s.resampler->ProcessMessage(MFT_MESSAGE_COMMAND_DRAIN, 0))) s.CollectOutput();
  return s.TakePending(out, max_out);
}

void RateConverter::Reset() {
  State& s = *state_;
  s.pending.clear();
  s.pending_start = 0;
  s.frames_in = s.frames_out = 0;
  if (!s.resampler) return;
  // A new resampler is empty on every implementation; Wine 8 takes MFT_MESSAGE_COMMAND_FLUSH
  // without emptying its own.
  if (ComPtr<IMFTransform> fresh = NewResampler(s.in_rate, s.out_rate, s.outs)) {
    s.resampler = std::move(fresh);
  } else {
    s.resampler->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
  }
}

double RateConverter::HeldSeconds() const {
  const State& s = *state_;
  const double in_resampler =
      std::max(0.0, double(s.frames_in) / s.in_rate - double(s.frames_out) / s.out_rate);
  const double waiting = double((s.pending.size() - s.pending_start) / s.outs) / s.out_rate;
  return (s.resampler ? in_resampler : 0.0) + waiting;
}

}  // namespace bassmix
