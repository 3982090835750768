#include "wasapi_output.h"

#include <algorithm>
#include <chrono>

namespace basswasapi {

namespace {

constexpr auto kShortFeedWait = std::chrono::milliseconds(2);
constexpr REFERENCE_TIME kHundredNanoseconds = 10000000;

// The system's class and interface identifiers of the device enumerator (published values).
constexpr CLSID kDeviceEnumerator = {0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
// AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM and _SRC_DEFAULT_QUALITY: the system converts a format other
// than its mix format in shared mode.
constexpr DWORD kAutoConvert = 0x80000000 | 0x08000000;

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT (published value).
constexpr GUID kFloatSubtype = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// The speaker positions of the system's wave formats for 1 to 8 channels.
constexpr DWORD kChannelMasks[] = {0x4, 0x3, 0x7, 0x33, 0x37, 0x3F, 0x13F, 0x63F};

WAVEFORMATEXTENSIBLE FloatFormat(DWORD rate, DWORD chans) {
  WAVEFORMATEXTENSIBLE format{};
  format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  format.Format.nChannels = WORD(chans);
  format.Format.nSamplesPerSec = rate;
  format.Format.wBitsPerSample = 32;
  format.Format.nBlockAlign = WORD(4 * chans);
  format.Format.nAvgBytesPerSec = rate * 4 * chans;
  format.Format.cbSize = sizeof(format) - sizeof(format.Format);
  format.Samples.wValidBitsPerSample = 32;
  format.dwChannelMask = kChannelMasks[chans - 1];
  format.SubFormat = kFloatSubtype;
  return format;
}

}  // namespace

WasapiOutput::~WasapiOutput() {
  if (device_thread_.joinable()) {
    Ask(Command::kQuit);
    device_thread_.join();
  }
  if (wake_) CloseHandle(wake_);
}

int WasapiOutput::Open(DWORD freq, DWORD chans, float buffer_seconds) {
  if (chans > 8) return BASS_ERROR_FORMAT;
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!wake_) return BASS_ERROR_WASAPI;
  device_thread_ = std::thread([=, this] { Run(freq, chans, buffer_seconds); });
  vg::MutexLock lock(mutex_);
  while (!has_answer_) answered_.wait(lock);
  has_answer_ = false;
  const int result = answer_;
  lock.unlock();
  if (result != BASS_OK) device_thread_.join();  // it ends after a failed set-up
  return result;
}

void WasapiOutput::Info(BASS_WASAPI_INFO* info) const {
  *info = BASS_WASAPI_INFO{};
  info->initflags = BASS_WASAPI_AUTOFORMAT;
  info->freq = rate_;
  info->chans = chans_;
  info->format = BASS_WASAPI_FORMAT_FLOAT;
  info->buflen = buffer_frames_ * 4 * chans_;
  info->volmax = 1.0f;
  info->volmin = 0.0f;
  info->volstep = 0.01f;
}

int WasapiOutput::Start() { return Ask(Command::kStart); }

void WasapiOutput::Stop(bool reset) { Ask(reset ? Command::kReset : Command::kStop); }

int WasapiOutput::Ask(Command command) {
  vg::MutexLock lock(mutex_);
  command_ = command;
  SetEvent(wake_);
  while (!has_answer_) answered_.wait(lock);
  has_answer_ = false;
  return answer_;
}

void WasapiOutput::Run(DWORD freq, DWORD chans, float buffer_seconds) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int result = SUCCEEDED(com) ? SetUp(freq, chans, buffer_seconds) : BASS_ERROR_WASAPI;
  {
    vg::MutexLock lock(mutex_);
    answer_ = result;
    has_answer_ = true;
  }
  answered_.notify_all();
  // An audio thread: ahead of the host's other threads, as sound clients are.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
  for (bool quit = result != BASS_OK; !quit;) {
    const HANDLE events[] = {wake_, buffer_event_};
    const DWORD woken = WaitForMultipleObjects(started_ ? 2 : 1, events, FALSE, INFINITE);
    if (woken == WAIT_OBJECT_0) {
      Command command;
      {
        vg::MutexLock lock(mutex_);
        command = std::exchange(command_, Command::kNone);
      }
      quit = command == Command::kQuit;
      result = Serve(command);
      {
        vg::MutexLock lock(mutex_);
        answer_ = result;
        has_answer_ = true;
      }
      answered_.notify_all();
    } else if (started_) {
      Feed();
    }
  }
  render_ = nullptr;
  client_ = nullptr;
  if (buffer_event_) CloseHandle(buffer_event_);
  if (SUCCEEDED(com)) CoUninitialize();
}

int WasapiOutput::SetUp(DWORD freq, DWORD chans, float buffer_seconds) {
  ComPtr<IMMDeviceEnumerator> devices;
  ComPtr<IMMDevice> device;
  if (FAILED(CoCreateInstance(kDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IMMDeviceEnumerator),
                              devices.PutVoid()))) {
    return BASS_ERROR_WASAPI;
  }
  if (FAILED(devices->GetDefaultAudioEndpoint(eRender, eConsole, device.Put())) ||
      FAILED(device->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr, client_.PutVoid()))) {
    return BASS_ERROR_DEVICE;
  }
  WAVEFORMATEX* mix = nullptr;
  if (FAILED(client_->GetMixFormat(&mix))) return BASS_ERROR_DEVICE;
  rate_ = freq ? freq : mix->nSamplesPerSec;
  chans_ = chans ? chans : std::min<DWORD>(mix->nChannels, 8);
  const bool converted = rate_ != mix->nSamplesPerSec || chans_ != mix->nChannels;
  CoTaskMemFree(mix);
  if (rate_ < 1000 || rate_ > 384000) return BASS_ERROR_FORMAT;

  WAVEFORMATEXTENSIBLE format = FloatFormat(rate_, chans_);
  const REFERENCE_TIME duration = REFERENCE_TIME((buffer_seconds > 0 ? buffer_seconds : 0.05) * kHundredNanoseconds);
  const DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK | (converted ? kAutoConvert : 0);
  if (FAILED(client_->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, duration, 0, &format.Format, nullptr))) {
    return BASS_ERROR_FORMAT;
  }
  buffer_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!buffer_event_ || FAILED(client_->SetEventHandle(buffer_event_)) ||
      FAILED(client_->GetBufferSize(&buffer_frames_)) ||
      FAILED(client_->GetService(__uuidof(IAudioRenderClient), render_.PutVoid()))) {
    return BASS_ERROR_DEVICE;
  }
  return BASS_OK;
}

int WasapiOutput::Serve(Command command) {
  const auto now = std::chrono::steady_clock::now();
  switch (command) {
    case Command::kStart:
      if (started_) return BASS_OK;
      if (FAILED(client_->Start())) return BASS_ERROR_START;
      started_ = true;
      delay_->Resume(now);
      Feed();  // fill the buffer at once rather than at the first event
      return BASS_OK;
    case Command::kStop:
    case Command::kQuit:
      if (!started_) return BASS_OK;
      client_->Stop();
      started_ = false;
      delay_->Hold(now);  // stopped, the client keeps what it holds, to be heard after the next start
      return BASS_OK;
    case Command::kReset:
      if (started_) client_->Stop();
      started_ = false;
      client_->Reset();  // none of what it held will be heard
      delay_->Note(0, now);
      return BASS_OK;
    case Command::kNone: return BASS_OK;
  }
  return BASS_OK;
}

void WasapiOutput::Feed() {
  UINT32 padding = 0;
  if (FAILED(client_->GetCurrentPadding(&padding)) || padding >= buffer_frames_) return;
  const UINT32 room = buffer_frames_ - padding;
  const DWORD frame = 4 * chans_;
  BYTE* data = nullptr;
  if (FAILED(render_->GetBuffer(room, &data))) return;
  const uint32_t arrivals = bass_internal::ArrivalCount();  // data put from here on wakes a wait below
  DWORD got;
  {
    bass_internal::ReadingFor output(*delay_);
    delay_->BeginRead();  // until the latency is noted, what this read takes counts as unheard
    got = proc_(data, room * frame, user_);
  }
  // A failure (-1) or nonsense counts as nothing; a short feed is written as it is.
  const UINT32 frames = got > room * frame ? 0 : got / frame;
  render_->ReleaseBuffer(frames, 0);
  if (frames > 0) {
    REFERENCE_TIME latency = 0;
    client_->GetStreamLatency(&latency);
    delay_->Note(double(padding + frames) / rate_ + double(latency) / kHundredNanoseconds,
                 std::chrono::steady_clock::now());
  } else {
    delay_->EndRead();
  }
  if (frames < room) {
    // The source had less than there is room for: wait for data to be put into a push stream rather
    // than spin, and no longer than a moment, for sources that nobody puts data into.
    bass_internal::WaitForArrival(arrivals, kShortFeedWait);
  }
}

}  // namespace basswasapi
