/*
 * Connects one stream of the source engine to a downstream DirectShow filter and lets a host seek
 * through the same object. While connecting, it offers types built from the decoder's format,
 * remembers the agreed one and sizes the buffers from it. The engine's streaming thread for this
 * stream then calls DeliverNewSegment, DeliverAudio or DeliverPicture, and DeliverEndOfStream, in
 * that order. Sample times arrive relative to the segment's start, and the seeking methods add
 * that start back to report positions in the file. Seeks and stop changes are handed to the
 * filter, which holds the positions.
 */
#include "source_output_pin.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "file_source_filter.h"
#include "picture_sample.h"

namespace dshow::source {
namespace {

// The order is the order of preference in which GetMediaType offers the layouts downstream.
constexpr PictureLayout kLayouts[] = {PictureLayout::kI420, PictureLayout::kYV12, PictureLayout::kRGB32};
// Must equal the number of entries in kLayouts: GetMediaType indexes the array modulo this count.
constexpr int kLayoutCount = 3;
// Buffers between the pin and the filter downstream.
constexpr LONG kAudioBuffers = 8;
constexpr LONG kVideoBuffers = 4;

}  // namespace

// When `audio` is null, `video` must not be: the connection methods test audio_ alone and
// otherwise dereference video_.
SourceOutputPin::SourceOutputPin(FileSourceFilter* filter, std::u16string_view name, int slot,
                                 const AudioDecoder* audio, const VideoDecoder* video)
    : TBCBaseOutputPin("SourceOutputPin", filter, &filter->InterfaceLock(), name),
      source_(filter),
      slot_(slot),
      audio_(audio),
      video_(video) {}

HRESULT SourceOutputPin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), object);
  return TBCBaseOutputPin::NonDelegatingQueryInterface(riid, object);
}

// ---- Connection ---------------------------------------------------------------------------------

HRESULT SourceOutputPin::CheckMediaType(const AM_MEDIA_TYPE* type) {
  if (!type) return E_POINTER;
  if (audio_) return IsAudioTypeFor(*type, audio_->format()) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  // Only the picture's size is compared, so a type is accepted with or without the aspect ratio; a
  // type from which no shape can be read is refused.
  std::optional<PictureShape> shape = ReadPictureShape(*type);
  const VideoFormat& format = video_->format();
  return shape && shape->width == format.width && shape->height == format.height ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT SourceOutputPin::GetMediaType(int position, TBCMediaType* type) {
  if (!type) return E_POINTER;
  if (position < 0) return E_INVALIDARG;
  type->Clear();
  if (audio_) return position == 0 ? MakeAudioType(audio_->format(), type) : VFW_S_NO_MORE_ITEMS;
  // A picture whose pixels are not square is offered with its aspect ratio first.
  const VideoFormat& format = video_->format();
  const bool square = format.sample_aspect.num == format.sample_aspect.den;
  // With pixels that are not square there are six types: positions 0 to 2 carry the aspect ratio,
  // 3 to 5 repeat the layouts without it. Position 4, for instance, is kYV12 (4 % 3 = 1) without
  // an aspect ratio.
  const int variants = square ? kLayoutCount : 2 * kLayoutCount;
  if (position >= variants) return VFW_S_NO_MORE_ITEMS;
  const bool with_aspect = !square && position < kLayoutCount;
  return MakeVideoType(format, kLayouts[position % kLayoutCount], with_aspect, type);
}

HRESULT SourceOutputPin::SetMediaType(const TBCMediaType& type) {
  // The base class goes first, so that a type it refuses leaves the remembered format and shape as
  // they were.
  HRESULT hr = TBCBaseOutputPin::SetMediaType(type);
  if (FAILED(hr)) return hr;
  // The baseline that DeliverAudioChunk compares each block with, to notice a format change in
  // mid-stream.
  if (audio_) delivered_format_ = audio_->format();
  else picture_shape_ = ReadPictureShape(type);
  return S_OK;
}

HRESULT SourceOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (!allocator || !request) return E_POINTER;
  LONG bytes;
  LONG count;
  if (audio_) {
    // A tenth of a second per buffer, whole sample frames.
    const AudioFormat& format = audio_->format();
    // At 44100 Hz this is 4410 frames; at 8000 Hz a tenth would be 800, so the floor of 1024
    // frames applies.
    bytes = std::max(format.rate / 10, 1024) * format.block_align();
    count = kAudioBuffers;
  } else {
    if (!picture_shape_) return VFW_E_TYPE_NOT_ACCEPTED;
    bytes = static_cast<LONG>(PictureBytes(picture_shape_->layout, picture_shape_->width, picture_shape_->height));
    count = kVideoBuffers;
  }
  ALLOCATOR_PROPERTIES wanted = *request;
  // The request may already hold the downstream filter's wishes: each is raised where it is too
  // small, never lowered.
  wanted.cbBuffer = std::max(wanted.cbBuffer, bytes);
  wanted.cBuffers = std::max(wanted.cBuffers, count);
  wanted.cbAlign = std::max<LONG>(wanted.cbAlign, 1);
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(&wanted, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may grant something other than what was asked. Fewer buffers will do, but one too
  // small for the computed size fails the connection.
  return actual.cbBuffer >= bytes && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

// ---- Streaming ----------------------------------------------------------------------------------

HRESULT SourceOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
  // Marks the first sample of the new segment, whose data does not follow on from what was sent
  // before.
  discontinuity_ = true;
  last_sample_time_ = 0;
  // A downstream pin that minds the segment says so on its samples; the stream goes on either way.
  TBCBaseOutputPin::DeliverNewSegment(start, stop, rate);
  // The engine's StreamLoop abandons the stream on anything but S_OK, so the base class's result
  // is not passed on.
  return S_OK;
}

HRESULT SourceOutputPin::DeliverAudio(const AudioBlock& block) {
  ALLOCATOR_PROPERTIES properties{};
  if (!Allocator() || FAILED(Allocator()->GetProperties(&properties))) return VFW_E_NO_ALLOCATOR;
  const int frames_per_buffer = properties.cbBuffer / block.format.block_align();
  // A buffer smaller than one sample frame gives 0 here, with which the loop below would never
  // advance.
  if (frames_per_buffer <= 0) return VFW_E_BUFFER_OVERFLOW;
  for (int first = 0; first < block.frames; first += frames_per_buffer) {
    HRESULT hr = DeliverAudioChunk(block, first, std::min(frames_per_buffer, block.frames - first));
    // S_FALSE must end the loop too: it is how a downstream filter says that it wants no more
    // data, and the engine then ends the stream.
    if (hr != S_OK) return hr;
  }
  return S_OK;
}

HRESULT SourceOutputPin::DeliverAudioChunk(const AudioBlock& block, int first_frame, int frames) {
  ComPtr<IMediaSample> sample;
  HRESULT hr = GetDeliveryBuffer(sample.Put(), nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  const int align = block.format.block_align();
  std::memcpy(data, block.data + static_cast<size_t>(first_frame) * align, static_cast<size_t>(frames) * align);
  sample->SetActualDataLength(frames * align);
  // Both stamps are computed from the block's start, so one chunk's stop is exactly the next one's
  // start and rounding never adds up. At 44100 Hz, 1024 frames round to 232200 units and 2048 to
  // 464399, where adding two rounded chunks would give 464400.
  REFERENCE_TIME start = block.start + av_rescale(first_frame, kUnitsPerSecond, block.format.rate);
  REFERENCE_TIME stop = block.start + av_rescale(first_frame + frames, kUnitsPerSecond, block.format.rate);
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  if (discontinuity_) sample->SetDiscontinuity(TRUE);
  discontinuity_ = false;
  if (!(block.format == delivered_format_)) {
    // The rate or channel count changed in the stream: the sample carries its new type.
    TBCMediaType type;
    if (FAILED(MakeAudioType(block.format, &type))) return E_OUTOFMEMORY;
    sample->SetMediaType(&type);
    // Remembered so that the samples after this one go out without a type until the format changes
    // again.
    delivered_format_ = block.format;
  }
  last_sample_time_ = start;
  return Deliver(sample.get());
}

HRESULT SourceOutputPin::DeliverPicture(const Picture& picture, VideoDecoder& decoder) {
  if (!picture_shape_) return VFW_E_NOT_CONNECTED;
  const PictureShape& shape = *picture_shape_;
  ComPtr<IMediaSample> buffer;
  HRESULT hr = GetDeliveryBuffer(buffer.Put(), nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  const size_t bytes = PictureBytes(shape.layout, shape.width, shape.height);
  if (static_cast<size_t>(buffer->GetSize()) < bytes) return S_OK;  // the picture is skipped; the stream goes on
  // The picture travels by reference: it is written into the buffer only for a reader that asks
  // for the buffer, so a renderer that takes it as decoded costs no pass over it here.
  ComPtr<PictureSample> sample = PictureSample::Make(std::move(buffer), picture.frame,
                                                     {shape.layout, shape.width, shape.height}, decoder.writer());
  // This return and the one for a short buffer come before discontinuity_ is cleared, so the next
  // picture that is delivered still carries the mark.
  if (!sample) return S_OK;
  sample->SetActualDataLength(static_cast<LONG>(bytes));
  // The picture that covers a seek target began before it: it is shown from the segment's start.
  REFERENCE_TIME start = picture.stop > 0 ? std::max<REFERENCE_TIME>(picture.start, 0) : picture.start;
  // A picture from -200000 to 200000 is stamped 0 to 200000. One that ends at or before 0 keeps
  // its negative start, as raising it to 0 could put the start after the stop.
  REFERENCE_TIME stop = picture.stop;
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(picture.frame->key_frame ? TRUE : FALSE);
  if (discontinuity_) sample->SetDiscontinuity(TRUE);
  discontinuity_ = false;
  last_sample_time_ = start;
  return Deliver(sample.get());
}

HRESULT SourceOutputPin::DeliverEndOfStream() { return TBCBaseOutputPin::DeliverEndOfStream(); }

// ---- IMediaSeeking ------------------------------------------------------------------------------

HRESULT SourceOutputPin::GetCapabilities(DWORD* capabilities) {
  if (!capabilities) return E_POINTER;
  *capabilities = kSeekingCapabilities;
  return S_OK;
}

HRESULT SourceOutputPin::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  *duration = source_->Duration();
  return S_OK;
}

HRESULT SourceOutputPin::GetStopPosition(LONGLONG* stop) {
  if (!stop) return E_POINTER;
  *stop = source_->StopPosition();
  return S_OK;
}

// The position is the start of the last sample handed downstream, which may run ahead of what is
// being heard or shown.
HRESULT SourceOutputPin::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  *current = source_->SegmentStart() + last_sample_time_;
  return S_OK;
}

HRESULT SourceOutputPin::SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) {
  // The mask separates the positioning mode from modifiers such as AM_SEEKING_ReturnTime, which
  // share the same DWORD.
  const DWORD current_mode = current_flags & AM_SEEKING_PositioningBitsMask;
  const DWORD stop_mode = stop_flags & AM_SEEKING_PositioningBitsMask;
  if ((current_mode != AM_SEEKING_NoPositioning && !current) || (stop_mode != AM_SEEKING_NoPositioning && !stop))
    return E_POINTER;
  // An increment is measured from the current position, so it has a meaning for the stop only.
  if (current_mode == AM_SEEKING_IncrementalPositioning) return E_INVALIDARG;

  std::optional<REFERENCE_TIME> new_stop;
  if (stop_mode == AM_SEEKING_AbsolutePositioning) new_stop = *stop;
  else if (stop_mode == AM_SEEKING_RelativePositioning) new_stop = source_->StopPosition() + *stop;
  else if (stop_mode == AM_SEEKING_IncrementalPositioning) new_stop = *current + *stop;

  HRESULT hr = S_OK;
  if (current_mode != AM_SEEKING_NoPositioning) {
    REFERENCE_TIME position = *current;
    // With a segment start of 20 s, a last sample at 3 s and an offset of -5 s, the target is 18
    // s.
    if (current_mode == AM_SEEKING_RelativePositioning) {
      LONGLONG now = 0;
      GetCurrentPosition(&now);
      position += now;
    }
    // Position and stop go to the filter in one call; a null stop means that none was given.
    hr = source_->SeekFrom(this, position, new_stop ? &*new_stop : nullptr);
    // Read back from the filter, so a caller that passed an offset gets an absolute position.
    if (SUCCEEDED(hr) && (current_flags & AM_SEEKING_ReturnTime)) *current = source_->SegmentStart();
  } else if (new_stop) {
    hr = source_->SetStopPosition(*new_stop);
  }
  // Also answers a caller that left the stop unchanged but asked for its value.
  if (SUCCEEDED(hr) && stop && (stop_flags & AM_SEEKING_ReturnTime)) *stop = source_->StopPosition();
  return hr;
}

HRESULT SourceOutputPin::GetPositions(LONGLONG* current, LONGLONG* stop) {
  if (current) GetCurrentPosition(current);
  if (stop) GetStopPosition(stop);
  return S_OK;
}

HRESULT SourceOutputPin::GetAvailable(LONGLONG* earliest, LONGLONG* latest) {
  if (earliest) *earliest = 0;
  if (latest) *latest = source_->Duration();
  return S_OK;
}

// Only normal speed is accepted, matching the rate of 1.0 that the engine gives every segment.
HRESULT SourceOutputPin::SetRate(double rate) { return rate == 1.0 ? S_OK : E_INVALIDARG; }

HRESULT SourceOutputPin::GetRate(double* rate) {
  if (!rate) return E_POINTER;
  *rate = 1.0;
  return S_OK;
}

}  // namespace dshow::source
