// The file source: a filter that opens one local media file and offers one output pin per audio
// or video stream that FFmpeg can decode, carrying decoded samples. RenderFile finds it through the
// filter registry. Behind the pins a SourceEngine runs one demultiplexing thread and one streaming
// thread per connected pin while the filter is paused or running; an unconnected stream is never
// decoded.
//
// Seeking: SetPositions on any pin seeks the whole file: flush downstream, stop the threads, seek
// to the key frame before the target (the decoders drop up to it), restart with a new segment
// whose time stamps start at 0. The graph asks every renderer, and each passes the call up to its
// own pin; a call for the position just sought to, from a pin that has not yet asked for it, joins
// that seek instead of seeking again.
// While the streams run, the seeking thread only begins the flush, records the target and returns:
// the seek worker (`seek_worker_`) then joins the old threads (which may be inside a decode), ends
// the flush, seeks the file and starts the new segment. A seek that comes meanwhile replaces the
// target; the flush ends only for the latest one, so no sample from before it reaches a renderer.
// A seek that fails there ends the streams and posts EC_ERRORABORT with the error.
//
// Ownership: the filter owns its engine, its pins and the seek worker. Born with a count of 0
// (TBCUnknown).
//
// Threads and locks: control calls (Stop, Pause, Run, connection) and seeks take the interface
// lock. The engine is driven under it while stopped or paused without a restart pending, and by
// the seek worker (without it) while one is: Stop and the destructor wait for the worker to finish
// before they touch the engine. `seek_mutex_` (taken after the interface lock, before the
// renderers' locks) guards the restart requests and is held across the BeginFlush and EndFlush
// calls downstream, so the two never cross. Streaming threads take neither.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "source_engine.h"
#include "source_output_pin.h"
#include "tbc_base_filter.h"

namespace dshow::source {

// {6D7A1C52-3E0B-4F4A-9C1E-5B2D8F7A9E31}: the class identifier GetClassID answers.
inline constexpr CLSID CLSID_VgFileSource{0x6d7a1c52, 0x3e0b, 0x4f4a, {0x9c, 0x1e, 0x5b, 0x2d, 0x8f, 0x7a, 0x9e, 0x31}};

class FileSourceFilter : public TBCBaseFilter, public IFileSourceFilter {
 public:
  // Makes a source for `path` with its file loaded; the errors of SourceEngine::Load otherwise.
  static HRESULT Create(LPCWSTR path, IBaseFilter** filter);

  FileSourceFilter();
  ~FileSourceFilter() override;

  TBC_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;  // + IFileSourceFilter

  // IFileSourceFilter: Load once, before the filter is connected.
  HRESULT Load(LPCOLESTR file_name, const AM_MEDIA_TYPE* type) override;
  HRESULT GetCurFile(LPOLESTR* file_name, AM_MEDIA_TYPE* type) override;

  // TBCBaseFilter
  int GetPinCount() override;
  TBCBasePin* GetPin(int n) override;
  HRESULT Stop() override;
  HRESULT Pause() override;

  // For the pins (any thread, no lock taken: a renderer may ask while a seek flushes it).
  REFERENCE_TIME Duration() const { return duration_; }
  REFERENCE_TIME SegmentStart() const { return segment_start_; }
  REFERENCE_TIME StopPosition() const { return stop_position_; }
  // Seek requested through `pin`; `stop` (when given) becomes the stop position.
  HRESULT SeekFrom(SourceOutputPin* pin, REFERENCE_TIME position, const REFERENCE_TIME* stop);
  // A new stop position without a seek; it applies from the next start of the streams.
  HRESULT SetStopPosition(REFERENCE_TIME stop);

 private:
  // What the seek worker is asked to do: restart the streams at `position` with `stop`.
  struct Restart {
    REFERENCE_TIME position = 0;
    REFERENCE_TIME stop = 0;
    std::vector<StreamTarget*> targets;  // per slot of the engine, as Start takes them
  };

  std::vector<StreamTarget*> ConnectedTargetsLocked() REQUIRES(interface_lock_);
  // Flushes downstream and hands the restart at `position` to the seek worker.
  void AskRestartLocked(REFERENCE_TIME position) REQUIRES(interface_lock_);
  // The seek worker's loop; `engine` is engine_, which Load set before any seek.
  void SeekWorker(SourceEngine* engine);
  // Joins the old threads, ends the flush and starts the streams at the restart's target, unless a
  // newer restart was asked for meanwhile (then it leaves the flush on for that one).
  void RestartStreams(SourceEngine& engine, uint64_t request, const Restart& restart);
  void EndFlushLocked() REQUIRES(seek_mutex_);
  // Waits until the seek worker has no restart left to do.
  void AwaitRestarts();
  void StopSeekWorker();

  // Set once by Load.
  std::unique_ptr<SourceEngine> engine_ GUARDED_BY(interface_lock_);
  std::u16string file_name_ GUARDED_BY(interface_lock_);
  std::vector<std::unique_ptr<SourceOutputPin>> pins_ GUARDED_BY(interface_lock_);
  // The last seek, and which pins have asked for it.
  bool seek_made_ GUARDED_BY(interface_lock_) = false;
  REFERENCE_TIME last_seek_ GUARDED_BY(interface_lock_) = 0;
  std::vector<bool> pins_joined_seek_ GUARDED_BY(interface_lock_);
  vg::Mutex seek_mutex_;
  // Guarded by seek_mutex_: restarts asked for and done (the latest asked is `restart_`), whether
  // the pins are flushing downstream, and the worker's end.
  Restart restart_ GUARDED_BY(seek_mutex_);
  uint64_t restarts_asked_ GUARDED_BY(seek_mutex_) = 0;
  uint64_t restarts_done_ GUARDED_BY(seek_mutex_) = 0;
  std::vector<SourceOutputPin*> flushing_ GUARDED_BY(seek_mutex_);  // pins flushing downstream
  bool closing_ GUARDED_BY(seek_mutex_) = false;
  // restart_asked_: signalled by AskRestartLocked and StopSeekWorker, waited on by the worker.
  // restart_done_: signalled by the worker after each restart, waited on by AwaitRestarts.
  std::condition_variable_any restart_asked_;
  std::condition_variable_any restart_done_;
  std::thread seek_worker_;  // started by the first seek while streaming; joined by the destructor

  // Written under the interface lock, read without it.
  std::atomic<REFERENCE_TIME> duration_{0};
  std::atomic<REFERENCE_TIME> segment_start_{0};
  std::atomic<REFERENCE_TIME> stop_position_{0};
};

}  // namespace dshow::source
