/*
 * Feeds hand-made audio samples into a filter under test. WaveType builds the media type that a
 * test offers, and the filter's single pin proposes that type and accepts no other. ConnectTo has
 * to succeed before Deliver, because connecting settles the allocator that the delivery buffers
 * come from.
 */
#include "test_audio_source.h"

#include <algorithm>
#include <cstring>

namespace vgtest {
namespace {

// {6B1A8C2E-3F0D-4E5A-9C7B-1D2E3F405162}: a class identifier for the test filter only.
constexpr CLSID kTestSourceClsid{0x6B1A8C2E, 0x3F0D, 0x4E5A, {0x9C, 0x7B, 0x1D, 0x2E, 0x3F, 0x40, 0x51, 0x62}};
constexpr LONG kBufferBytes = 64 * 1024;

}  // namespace

TBCMediaType WaveType(const GUID& subtype, WORD bits, DWORD rate, WORD channels, ULONG format_bytes) {
  WAVEFORMATEX wave{};
  wave.wFormatTag = subtype == MEDIASUBTYPE_IEEE_FLOAT ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
  wave.nChannels = channels;
  wave.nSamplesPerSec = rate;
  // 16-bit stereo gives 2 * 16 / 8 = 4 bytes a frame, so 48000 Hz makes 192000 bytes a second.
  wave.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  wave.nAvgBytesPerSec = rate * wave.nBlockAlign;
  wave.wBitsPerSample = bits;
  // At least a whole WAVEFORMATEX, so the copy below fits even when format_bytes asks for a
  // shorter block; any bytes beyond the structure stay zero.
  std::vector<uint8_t> block(std::max<size_t>(format_bytes, sizeof(wave)));
  std::memcpy(block.data(), &wave, sizeof(wave));
  TBCMediaType type;
  type.majortype = MEDIATYPE_Audio;
  type.subtype = subtype;
  type.formattype = FORMAT_WaveFormatEx;
  type.bFixedSizeSamples = TRUE;
  type.lSampleSize = wave.nBlockAlign;
  // With format_bytes 0 the type names FORMAT_WaveFormatEx but gets no format block here.
  if (format_bytes > 0) type.SetFormat(block.data(), format_bytes);
  return type;
}

class TestAudioSource::OutputPin : public TBCBaseOutputPin {
 public:
  OutputPin(TestAudioSource* filter, const TBCMediaType& offered)
      : TBCBaseOutputPin("test source pin", filter, &filter->InterfaceLock(), WTEXT("Out")), offered_(offered) {}

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override {
    return type && MediaTypesEqual(*type, offered_) ? S_OK : S_FALSE;
  }
  HRESULT GetMediaType(int position, TBCMediaType* type) override {
    if (position != 0) return VFW_S_NO_MORE_ITEMS;
    *type = offered_;
    return S_OK;
  }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override {
    ALLOCATOR_PROPERTIES wanted{4, kBufferBytes, 1, 0};
    // A downstream request can raise the count above four, but its buffer size is not taken up.
    if (request->cBuffers > wanted.cBuffers) wanted.cBuffers = request->cBuffers;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = allocator->SetProperties(&wanted, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant less than it was asked for, so the granted size decides.
    return actual.cbBuffer >= kBufferBytes ? S_OK : E_FAIL;
  }

 private:
  const TBCMediaType offered_;
};

TestAudioSource::TestAudioSource(const AM_MEDIA_TYPE& offered)
    : TBCBaseFilter("test audio source", nullptr, kTestSourceClsid), offered_(offered) {}

// Defined here, where OutputPin is complete, because unique_ptr needs the full type to delete the
// pin.
TestAudioSource::~TestAudioSource() = default;

TBCBasePin* TestAudioSource::GetPin(int n) { return n == 0 ? Output() : nullptr; }

TBCBaseOutputPin* TestAudioSource::Output() {
  // The lock keeps two threads from each creating a pin on first use.
  vg::RecursiveMutexLock lock(InterfaceLock());
  if (!pin_) pin_ = std::make_unique<OutputPin>(this, offered_);
  return pin_.get();
}

HRESULT TestAudioSource::ConnectTo(IPin* input) { return Output()->Connect(input, &offered_); }

HRESULT TestAudioSource::Deliver(const std::vector<uint8_t>& bytes, const Times* times,
                                 const AM_MEDIA_TYPE* new_type) {
  IMediaSample* raw = nullptr;
  HRESULT hr = Output()->GetDeliveryBuffer(&raw, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  // Adopt takes over the reference that came with the buffer, so every return below releases it.
  ComPtr<IMediaSample> sample = ComPtr<IMediaSample>::Adopt(raw);
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  std::memcpy(buffer, bytes.data(), bytes.size());
  sample->SetActualDataLength(static_cast<LONG>(bytes.size()));
  if (times) {
    // SetTime takes pointers to non-const values, hence the local copies.
    REFERENCE_TIME start = times->start, stop = times->stop;
    sample->SetTime(&start, &stop);
  }
  if (new_type) sample->SetMediaType(const_cast<AM_MEDIA_TYPE*>(new_type));
  return Output()->Deliver(sample.get());
}

}  // namespace vgtest
