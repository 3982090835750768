// TMyRender: the add-on's audio capture renderer. It plays nothing itself: the bytes of every audio
// sample, at the sample's time on the renderer's own clock and only while the graph runs, go into a
// push stream of the host audio library, and that push stream is the one source of a 48 kHz stereo
// decoding mixer, the renderer's output channel (OutChan) that the add-on stream reads.
//
// Accepted connections: PCM with 8- or 16-bit samples and 32-bit IEEE float, with a complete
// WAVEFORMATEX. Integer PCM of other sizes (24-bit, 32-bit) and floats of other sizes are refused,
// because the push stream holds only 8-bit, 16-bit or 32-bit float samples.
//
// Ownership: the renderer owns its reference clock (fRefClock), which it answers as its own
// IReferenceClock, and the push stream and mixer handles from the first SetMediaType until Stop.
// Born with a count of 0, as every object of the filter base classes: wrap it in a ComPtr at once.
// Its clock is destroyed with it; the host streams are NOT freed by the destructor (Stop frees them).
//
// Threads:
//   - the thread that renders the file: CheckMediaType and SetMediaType at connection;
//   - the upstream streaming thread: Receive, and through the base DoRenderSample (interface and
//     renderer locks held), and SetMediaType for an in-band format change (interface lock held);
//   - the thread that flushes (a seek): BeginFlush;
//   - the graph's control thread: Run, Pause, Stop, and the properties;
//   - any thread: the clock methods (the clock's own worker signals the advises).
// chan and foutchan have no lock: Stop and Run make their host-library calls before the base takes
// its locks, so Stop may free the streams while a sample is being pushed; the host library rejects a
// call on a freed handle without effect. They are atomics so that these threads read whole values.
//
// Clock: the renderer's reference clock keeps the system clock's interface and advise behaviour,
// but its time comes from playback_ (TPlaybackTime): it follows the sound as the host hears it, so
// the graph's pictures are shown when their sound is heard and the graph delivers audio at the rate
// the host consumes it. To keep the host's reader fed, samples are scheduled a lead ahead of their
// time (ShouldDrawSampleNow); the clock holds after Run and after a flush until the sound starts to
// be heard, and while the host holds its output or mixer it stands with the sound. The push stream
// is paused in its mixer while the graph is not running, so pausing stops the sound at once and
// keeps what is queued, and after Run it stays paused until a tenth of a second of audio
// (1 / kCueDivisor) is queued, or the stream has ended: the reader never meets a half-filled start.
//
// Bounded queue: the push stream never holds much more than a few seconds of audio. Past that, no
// reader is taken to be there and unread audio is dropped (DropUnreadAudio); a reader that keeps up
// with the output loses nothing.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "bass.h"
#include "dshow.h"
#include "tbc_base_renderer.h"
#include "tbc_class_factory.h"
#include "playback_time.h"
#include "tbc_system_clock.h"
#include "thread_annotations.h"

// {D784B1D6-7E98-4544-8641-723015427A54}: the renderer's class identifier, answered by GetClassID
// and used by its template.
inline constexpr CLSID CLSID_MyRender{0xD784B1D6, 0x7E98, 0x4544, {0x86, 0x41, 0x72, 0x30, 0x15, 0x42, 0x7A, 0x54}};

class TMyRender : public TBCBaseRenderer, public IReferenceClock {
 public:
  // `obj_name` is not used: the base is always named "myrender_cls". `hr` is written only when the
  // clock cannot start (E_FAIL, E_OUTOFMEMORY); otherwise it keeps the caller's value.
  TMyRender(std::string_view obj_name, IUnknown* outer, HRESULT& hr);
  ~TMyRender() override;

  // The virtual constructor of the renderer's template: a new renderer (count 0) named after the
  // template, aggregated by `controller` when it is given.
  static TBCUnknown* CreateFromFactory(TBCClassFactory& factory, IUnknown* controller);

  TBC_DECLARE_IUNKNOWN
  // Adds IReferenceClock (the renderer's clock), IMediaFilter and IPersist to the base's answers.
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  // The mixer that carries the renderer's audio at 48 kHz stereo: 0 until the first SetMediaType,
  // then the mixer until Stop.
  HSTREAM OutChan() const { return foutchan; }
  // The push stream that feeds the mixer; 0 when none. For diagnostics and tests.
  HSTREAM PushChan() const { return chan; }
  // The host library's channel flags given by the opener (BASS_STREAM_DECODE among them when the
  // add-on opened the file). Set before the renderer is connected; setting has no other effect.
  DWORD ChanFlags() const { return FChanFlags; }
  void SetChanFlags(DWORD flags) { FChanFlags = flags; }

  // Frees the mixer and the push stream, then the base's Stop.
  HRESULT STDMETHODCALLTYPE Stop() override;
  // Asks the host library to play the push stream (a decoding stream refuses; the result is not
  // used), starts the clock's cue for stream time 0 at `start`, then the base's Run.
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
  // The clock stops following the sound (nothing new is pushed), then the base's Pause.
  HRESULT STDMETHODCALLTYPE Pause() override;
  int GetPinCount() override;
  // Empties the push stream and, for a decoding stream, rewinds it so that it takes data again;
  // then the base's flush. The mixer stays, taken back if it had ended.
  HRESULT BeginFlush() override;
  // The end of a flush: an end of stream counts again.
  HRESULT EndFlush() override;
  // After the last sample of the stream (all of it pushed: Receive returns only once its sample is
  // rendered): the base's end of stream, then the push stream is told that no data follows, so that
  // the mixer, and the add-on stream reading it, end once they have given out the last sample.
  HRESULT EndOfStream() override;
  // Makes a push stream for the format (replacing an earlier one in the same mixer) and, the first
  // time, the mixer. S_OK; S_FALSE when the push stream could not be made (the connection still
  // completes); E_POINTER; E_INVALIDARG for a format that CheckMediaType refuses.
  HRESULT SetMediaType(const AM_MEDIA_TYPE* type) override;
  HRESULT Receive(IMediaSample* sample) override;
  // S_FALSE (schedule on the clock), with the sample's times moved a lead earlier, so that its
  // audio is queued before it is heard.
  HRESULT ShouldDrawSampleNow(IMediaSample* sample, REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
  // Puts the sample's bytes into the push stream (copied there; nothing is allocated here), first
  // dropping what a reader that is not there left unread.
  HRESULT DoRenderSample(IMediaSample* sample) override;
  // S_OK for PCM (8- or 16-bit) and IEEE float (32-bit) audio with a wave format; E_INVALIDARG for
  // anything else, a missing or short format block included; E_POINTER for null.
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* type) override;

  // IReferenceClock: each passes its arguments unchanged to fRefClock and returns its result.
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) override;
  HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME base_time, REFERENCE_TIME stream_time, HEVENT event, DWORD_PTR* cookie) override;
  HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME start_time, REFERENCE_TIME period_time, HSEMAPHORE semaphore, DWORD_PTR* cookie) override;
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR cookie) override;

 private:
  static constexpr DWORD kFailed = 0xFFFFFFFF;

  HRESULT ConnectPushStream(const AM_MEDIA_TYPE* type);
  void DropUnreadAudio(HSTREAM stream, DWORD incoming);
  void NoteQueuedAfterPut(DWORD queued);

  std::atomic<HSTREAM> chan{0};      // the push stream that receives the samples; 0 = none
  std::atomic<HSTREAM> foutchan{0};  // the mixer whose source is chan; 0 = none
  TPlaybackTime playback_;           // the clock's time; outlives fRefClock, which reads it
  std::unique_ptr<TBCSystemClock> fRefClock;
  std::atomic<DWORD> FChanFlags{0};

  // The queue bound. Written by SetMediaType, read by DoRenderSample: both run on the streaming
  // thread with the interface lock held, or (at connection) before it streams.
  std::atomic<uint64_t> queue_bound_bytes_{0};
  // Streaming thread only (DoRenderSample).
  DWORD queued_after_put_ = 0;  // what the push stream held after the latest put
  bool reader_absent_ = false;  // the bound was met and nothing has been read since

  void EndPushStream();
  // Pauses the push stream in the mixer, or lets it play once the cue is queued. Cue lock held.
  void UpdateSourcePauseLocked(HSTREAM stream) REQUIRES(cue_lock_);
  void SetRunning(bool running);
  void CueReached();
  // After a put: the cue is complete once `queued` bytes reach it.
  void NoteQueued(DWORD queued);
  void TakeBackEndedStreams();
  // An end of stream that races a flush must not end the rewound push stream: the flush marks
  // itself under this lock before it rewinds, and the end is passed on only outside a flush.
  vg::Mutex end_lock_;
  bool flushing_ GUARDED_BY(end_lock_) = false;

  // Whether the push stream plays in its mixer. Control thread (Run, Pause, Stop) and streaming
  // thread (a put that completes the cue, the end of stream) meet here; under it the mixer is told.
  vg::Mutex cue_lock_;
  bool running_ GUARDED_BY(cue_lock_) = false;
  bool cueing_ GUARDED_BY(cue_lock_) = true;  // not enough queued since Run or a flush
  DWORD cue_bytes_ GUARDED_BY(cue_lock_) = 0;
};

// Makes the renderer's template and puts it at the head of the process-wide template list. Called
// once by the module's load sequence, after FiltersUnitInitialize (see filters_unit.h).
void RegisterRendererTemplate();
