#include "my_render.h"

#include <string>

#include "bassmix.h"
#include "call_guard.h"
#include "filters_unit.h"
#include "win32.h"

namespace {

constexpr DWORD kMixerRate = 48000;
constexpr DWORD kMixerChannels = 2;
constexpr DWORD kSampleFormatFlags = BASS_SAMPLE_8BITS | BASS_SAMPLE_FLOAT;
// Audio queued for a reader that does not come: a reader at the pace of the output never lets this
// much gather, while a film nobody reads would otherwise pile up until it ends.
constexpr DWORD kQueueBoundSeconds = 4;
// Audio queued after Run or a flush before the reader may start on it.
constexpr DWORD kCueDivisor = 10;  // a tenth of a second

// The format of a push stream that can carry a connection's samples as they are.
struct PushFormat {
  DWORD freq = 0;
  DWORD chans = 0;
  DWORD sample_flags = 0;  // BASS_SAMPLE_8BITS, BASS_SAMPLE_FLOAT, or 0 for 16-bit
};

bool IsWaveAudio(const AM_MEDIA_TYPE& type) {
  return type.majortype == MEDIATYPE_Audio && type.formattype == FORMAT_WaveFormatEx &&
         (type.subtype == MEDIASUBTYPE_PCM || type.subtype == MEDIASUBTYPE_IEEE_FLOAT);
}

// The push format of a wave-audio type. False when the format block is missing or shorter than a
// WAVEFORMATEX, or when the samples are of a size the push stream cannot hold: feeding 24- or
// 32-bit integers as 16-bit or float samples would turn them into noise.
bool ReadPushFormat(const AM_MEDIA_TYPE& type, PushFormat* format) {
  if (!IsWaveAudio(type) || type.pbFormat == nullptr || type.cbFormat < sizeof(WAVEFORMATEX)) return false;
  const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(type.pbFormat);
  const bool is_float = type.subtype == MEDIASUBTYPE_IEEE_FLOAT;
  if (is_float && wave->wBitsPerSample == 32) {
    format->sample_flags = BASS_SAMPLE_FLOAT;
  } else if (!is_float && wave->wBitsPerSample == 8) {
    format->sample_flags = BASS_SAMPLE_8BITS;
  } else if (!is_float && wave->wBitsPerSample == 16) {
    format->sample_flags = 0;
  } else {
    return false;
  }
  format->freq = wave->nSamplesPerSec;
  format->chans = wave->nChannels;
  return true;
}

DWORD BytesPerSample(const PushFormat& format) {
  return format.sample_flags == BASS_SAMPLE_8BITS ? 1 : format.sample_flags == BASS_SAMPLE_FLOAT ? 4 : 2;
}

uint64_t QueueBoundBytes(const PushFormat& format) {
  return uint64_t{format.freq} * format.chans * BytesPerSample(format) * kQueueBoundSeconds;
}

// The outcome of the latest host-library call on this thread, as decimal text on the debug output.
void WriteErrorCodeToDebugOutput(int code) {
  std::string digits = std::to_string(code);
  WString text(digits.begin(), digits.end());
  OutputDebugStringW(text.c_str());
}

}  // namespace

TMyRender::TMyRender(std::string_view /*obj_name*/, IUnknown* outer, HRESULT& hr)
    : TBCBaseRenderer(CLSID_MyRender, "myrender_cls", outer, &hr),
      fRefClock(std::make_unique<TBCSystemClock>("TBCSystemClock", nullptr, &hr, &playback_)) {}

// The clock goes first: nothing can be advised on it any more, since an advise holds a reference on
// the renderer and the renderer dies only when its count is 0.
TMyRender::~TMyRender() { fRefClock.reset(); }

TBCUnknown* TMyRender::CreateFromFactory(TBCClassFactory& factory, IUnknown* controller) {
  HRESULT ignored = S_OK;
  return new TMyRender(factory.Name(), controller, ignored);
}

HRESULT TMyRender::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), object);
  if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(static_cast<IBaseFilter*>(this)), object);
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(static_cast<IBaseFilter*>(this)), object);
  return TBCBaseRenderer::NonDelegatingQueryInterface(riid, object);
}

HRESULT TMyRender::Stop() {
  SetRunning(false);
  BASS_StreamFree(foutchan);
  BASS_StreamFree(chan);
  foutchan = 0;
  chan = 0;
  playback_.Pause();
  playback_.SetStream(0, 0);
  return TBCBaseRenderer::Stop();
}

HRESULT TMyRender::Run(REFERENCE_TIME start) {
  BASS_ChannelPlay(chan, kAllBitsTrue);  // restart
  playback_.Run(start);
  SetRunning(true);
  return TBCBaseRenderer::Run(start);
}

HRESULT TMyRender::Pause() {
  SetRunning(false);
  playback_.Pause();
  return TBCBaseRenderer::Pause();
}

void TMyRender::SetRunning(bool running) {
  vg::MutexLock lock(cue_lock_);
  running_ = running;
  cueing_ = true;
  if (running) {
    const DWORD queued = BASS_ChannelGetData(chan, nullptr, BASS_DATA_AVAILABLE);
    cueing_ = queued == kFailed || queued < cue_bytes_;
  }
  UpdateSourcePauseLocked(chan);
}

void TMyRender::NoteQueued(DWORD queued) {
  vg::MutexLock lock(cue_lock_);
  if (!cueing_ || queued < cue_bytes_) return;
  cueing_ = false;
  UpdateSourcePauseLocked(chan);
}

void TMyRender::CueReached() {
  vg::MutexLock lock(cue_lock_);
  if (!cueing_) return;
  cueing_ = false;
  UpdateSourcePauseLocked(chan);
}

void TMyRender::UpdateSourcePauseLocked(HSTREAM stream) {
  const bool paused = !running_ || cueing_;
  BASS_Mixer_ChannelFlags(stream, paused ? BASS_MIXER_CHAN_PAUSE : 0, BASS_MIXER_CHAN_PAUSE);
}

int TMyRender::GetPinCount() { return 1; }

HRESULT TMyRender::BeginFlush() {
  {
    vg::MutexLock lock(end_lock_);
    flushing_ = true;
  }
  BASS_ChannelStop(chan);
  if (FChanFlags & BASS_STREAM_DECODE) {
    BASS_ChannelSetPosition(chan, 0, BASS_POS_BYTE);
    TakeBackEndedStreams();
  }
  playback_.Restart();
  {
    vg::MutexLock lock(cue_lock_);
    cueing_ = true;
    UpdateSourcePauseLocked(chan);
  }
  return TBCBaseRenderer::BeginFlush();
}

HRESULT TMyRender::EndFlush() {
  {
    vg::MutexLock lock(end_lock_);
    flushing_ = false;
  }
  return TBCBaseRenderer::EndFlush();
}

HRESULT TMyRender::EndOfStream() {
  const HRESULT hr = TBCBaseRenderer::EndOfStream();
  if (hr == S_OK) {
    EndPushStream();
    playback_.NoteEnded();
    CueReached();  // nothing more comes: what is queued plays
  }
  return hr;
}

void TMyRender::EndPushStream() {
  vg::MutexLock lock(end_lock_);
  if (!flushing_) BASS_StreamPutData(chan, nullptr, BASS_STREAMPROC_END);
}

// A mixer that ended with its source stays ended until its position is set; the rewound push
// stream is its source again from the start.
void TMyRender::TakeBackEndedStreams() { BASS_ChannelSetPosition(foutchan, 0, BASS_POS_BYTE); }

HRESULT TMyRender::SetMediaType(const AM_MEDIA_TYPE* type) {
  return GuardHResult([&] { return ConnectPushStream(type); });
}

HRESULT TMyRender::ConnectPushStream(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  PushFormat format;
  if (!ReadPushFormat(*type, &format)) return E_INVALIDARG;
  const DWORD host_flags = FChanFlags;
  const DWORD push_flags = (host_flags & ~kSampleFormatFlags) | format.sample_flags | BASS_STREAM_DECODE;

  // A freed source leaves its mixer, so a format change swaps the mixer's one source.
  if (chan != 0) BASS_StreamFree(chan);
  queue_bound_bytes_ = QueueBoundBytes(format);
  chan = BASS_StreamCreate(format.freq, format.chans, push_flags, STREAMPROC_PUSH, nullptr);
  playback_.SetStream(chan, format.freq * format.chans * BytesPerSample(format));
  // One mixer for the renderer's life: OutChan stays what the opener was given. It takes the
  // host's flags, so its output has the host's sample format, and ends when its source has ended.
  if (foutchan == 0) foutchan = BASS_Mixer_StreamCreate(kMixerRate, kMixerChannels, host_flags | BASS_MIXER_END);
  {
    // A new push stream starts paused; it plays when the graph runs and its cue is queued.
    vg::MutexLock lock(cue_lock_);
    cue_bytes_ = format.freq * format.chans * BytesPerSample(format) / kCueDivisor;
    cueing_ = true;
  }
  BASS_Mixer_StreamAddChannel(foutchan, chan, BASS_MIXER_DOWNMIX | BASS_MIXER_CHAN_PAUSE);
  WriteErrorCodeToDebugOutput(BASS_ErrorGetCode());
  return chan != 0 ? S_OK : S_FALSE;
}

HRESULT TMyRender::Receive(IMediaSample* sample) { return TBCBaseRenderer::Receive(sample); }

HRESULT TMyRender::ShouldDrawSampleNow(IMediaSample*, REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  const REFERENCE_TIME lead = playback_.Lead();
  *start -= lead;
  *stop -= lead;
  return S_FALSE;
}

HRESULT TMyRender::DoRenderSample(IMediaSample* sample) {
  if (sample == nullptr) return E_POINTER;
  const LONG length = sample->GetActualDataLength();
  BYTE* address = nullptr;
  sample->GetPointer(&address);
  REFERENCE_TIME start = 0, stop = 0;
  if (FAILED(sample->GetTime(&start, &stop))) start = TPlaybackTime::kUntimed;
  const HSTREAM stream = chan;
  DropUnreadAudio(stream, static_cast<DWORD>(length));
  const DWORD queued = BASS_StreamPutData(stream, address, static_cast<DWORD>(length));
  NoteQueuedAfterPut(queued);
  if (queued != kFailed) playback_.NotePushed(static_cast<DWORD>(length), start);
  if (queued != kFailed) NoteQueued(queued);
  return S_OK;
}

// Once more than the bound would be queued, the push stream is taken to have no reader: what it holds
// is dropped, and from then on whatever is still unread at the next put, until a reader takes some.
// Memory stays flat however long nobody reads, and a reader that comes finds the newest audio, in
// step with the picture. A reader that keeps pace never meets the bound, so it loses nothing.
void TMyRender::DropUnreadAudio(HSTREAM stream, DWORD incoming) {
  const DWORD queued = BASS_ChannelGetData(stream, nullptr, BASS_DATA_AVAILABLE);
  if (queued == kFailed) return;
  const bool nothing_read = reader_absent_ && queued >= queued_after_put_;
  reader_absent_ = nothing_read || uint64_t{queued} + incoming > queue_bound_bytes_;
  // Position 0 empties a decoding push stream and lets it take data again.
  if (reader_absent_ && queued > 0) {
    BASS_ChannelSetPosition(stream, 0, BASS_POS_BYTE);
    playback_.Dropped();
  }
}

void TMyRender::NoteQueuedAfterPut(DWORD queued) { queued_after_put_ = queued == kFailed ? 0 : queued; }

HRESULT TMyRender::CheckMediaType(const AM_MEDIA_TYPE* type) {
  if (type == nullptr) return E_POINTER;
  PushFormat format;
  return ReadPushFormat(*type, &format) ? S_OK : E_INVALIDARG;
}

HRESULT TMyRender::GetTime(REFERENCE_TIME* time) { return fRefClock->GetTime(time); }

HRESULT TMyRender::AdviseTime(REFERENCE_TIME base_time, REFERENCE_TIME stream_time, HEVENT event, DWORD_PTR* cookie) {
  return fRefClock->AdviseTime(base_time, stream_time, event, cookie);
}

HRESULT TMyRender::AdvisePeriodic(REFERENCE_TIME start_time, REFERENCE_TIME period_time, HSEMAPHORE semaphore,
                                  DWORD_PTR* cookie) {
  return fRefClock->AdvisePeriodic(start_time, period_time, semaphore, cookie);
}

HRESULT TMyRender::Unadvise(DWORD_PTR cookie) { return fRefClock->Unadvise(cookie); }

void RegisterRendererTemplate() {
  TBCClassFactory::CreateFilter(TBCComClassOf<TMyRender>(), "stationdesk_renderer", CLSID_MyRender,
                                CLSID_AudioRendererCategory, kTemplateMerit, 0, nullptr);
}
