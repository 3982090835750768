// PictureSample: a video sample of the file source. It wraps a sample of the connection's allocator
// and carries the decoded picture by reference (IDecodedFrame), so that a renderer that takes the
// picture as decoded costs no pass over it here. The picture is written into the wrapped sample's
// buffer only when someone asks for the buffer (GetPointer), once; every other call goes to the
// wrapped sample.
//
// Ownership: made with one reference for the source pin, which hands it downstream. It holds the
// wrapped sample (back to its allocator when this object goes), a reference on the decoded frame
// and a share of the decoder's writer, so it may outlive the decoder.
// Threads: as any sample, one holder at a time; the reference count is atomic, so the last Release
// may come from any thread. The writer locks itself, so a late GetPointer may come from any thread.
#pragma once

#include <atomic>
#include <memory>

#include "com_ptr.h"
#include "decoded_frame.h"
#include "dshow.h"
#include "picture_writer.h"

namespace dshow::source {

class PictureSample final : public IMediaSample, public IDecodedFrame {
 public:
  // How the picture goes into the buffer when it is asked for.
  struct Shape {
    PictureLayout layout;
    int width;
    int height;
  };

  // Wraps `buffer` (a sample of at least PictureBytes(shape) bytes) for `frame`; null when no memory.
  static ComPtr<PictureSample> Make(ComPtr<IMediaSample> buffer, const AVFrame* frame, const Shape& shape,
                                    std::shared_ptr<PictureWriter> writer);

  // IUnknown: IUnknown, IMediaSample and IDecodedFrame.
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  // IMediaSample. GetPointer writes the picture first; when it cannot, the call fails (E_FAIL)
  // and the picture is to be skipped.
  HRESULT GetPointer(BYTE** buffer) override;
  LONG GetSize() override;
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  HRESULT IsSyncPoint() override;
  HRESULT SetSyncPoint(BOOL sync_point) override;
  HRESULT IsPreroll() override;
  HRESULT SetPreroll(BOOL preroll) override;
  LONG GetActualDataLength() override;
  HRESULT SetActualDataLength(LONG length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** type) override;
  HRESULT SetMediaType(AM_MEDIA_TYPE* type) override;
  HRESULT IsDiscontinuity() override;
  HRESULT SetDiscontinuity(BOOL discontinuity) override;
  HRESULT GetMediaTime(LONGLONG* start, LONGLONG* stop) override;
  HRESULT SetMediaTime(LONGLONG* start, LONGLONG* stop) override;

  // IDecodedFrame
  const AVFrame* DecodedFrame() override;

 private:
  PictureSample(ComPtr<IMediaSample> buffer, AVFrame* frame, const Shape& shape,
                std::shared_ptr<PictureWriter> writer);
  ~PictureSample();

  std::atomic<ULONG> ref_count_{1};
  const ComPtr<IMediaSample> buffer_;
  AVFrame* const frame_;  // a reference of our own
  const Shape shape_;
  const std::shared_ptr<PictureWriter> writer_;
  bool written_ = false;  // the buffer holds the picture
};

}  // namespace dshow::source
