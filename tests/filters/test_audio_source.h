// TestAudioSource: an upstream filter for renderer tests, built on the filter base classes. Its one
// output pin "Out" offers one media type and delivers the samples that the test hands it, with the
// times and in-band media type the test chooses, as a decoder's streaming thread would.
//
// Ownership: born with a count of 0, like every base-class filter; wrap it in a ComPtr.
// Threads: connection and state calls from the test's control thread; Deliver and the flush calls
// from whichever thread plays the streaming thread (Deliver blocks while the renderer holds the
// sample).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tbc_base_filter.h"
#include "tbc_media_type.h"
#include "tbc_output_pin.h"

namespace vgtest {

// A wave-audio media type: MEDIATYPE_Audio, FORMAT_WaveFormatEx, `subtype`, with a WAVEFORMATEX of
// these values (its format block cut to `format_bytes` when given, so a short block can be made).
TBCMediaType WaveType(const GUID& subtype, WORD bits, DWORD rate, WORD channels, ULONG format_bytes = sizeof(WAVEFORMATEX));

class TestAudioSource : public TBCBaseFilter {
 public:
  explicit TestAudioSource(const AM_MEDIA_TYPE& offered);
  ~TestAudioSource() override;

  int GetPinCount() override { return 1; }
  TBCBasePin* GetPin(int n) override;
  TBCBaseOutputPin* Output();

  // Connects "Out" to `input` with the offered type; the pin's result.
  HRESULT ConnectTo(IPin* input);

  // Delivers one sample holding `bytes`: times [start, stop) when `timed`, else none; `new_type`
  // announces a format change on the sample. The downstream pin's Receive result.
  struct Times {
    REFERENCE_TIME start, stop;
  };
  HRESULT Deliver(const std::vector<uint8_t>& bytes, const Times* times = nullptr,
                  const AM_MEDIA_TYPE* new_type = nullptr);

 private:
  class OutputPin;
  TBCMediaType offered_;
  std::unique_ptr<OutputPin> pin_;
};

}  // namespace vgtest
