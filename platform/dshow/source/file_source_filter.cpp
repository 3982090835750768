#include "file_source_filter.h"

#include <algorithm>
#include <cstring>

#include "filter_registry.h"
#include "utf8_path.h"

namespace dshow::source {
namespace {

std::u16string PinName(const SourceEngine::Stream& stream, int audio_count, int video_count, int number) {
  const bool audio = stream.audio != nullptr;
  std::u16string name = audio ? u"Audio" : u"Video";
  // Numbered only when the file has more than one stream of the kind.
  if ((audio ? audio_count : video_count) > 1) {
    std::string digits = std::to_string(number);
    name += u' ';
    name.append(digits.begin(), digits.end());
  }
  return name;
}

// The order of the pins: the slots in file order, except that the audio track that plays comes
// before the other audio tracks, so that RenderFile connects it to the first audio renderer.
std::vector<size_t> PinOrder(const SourceEngine& engine) {
  std::vector<size_t> order;
  const int chosen = engine.DefaultAudioSlot();
  bool chosen_placed = false;
  for (size_t slot = 0; slot < engine.streams().size(); ++slot) {
    if (engine.streams()[slot].audio && !chosen_placed) {
      order.push_back(static_cast<size_t>(chosen));
      chosen_placed = true;
    }
    if (static_cast<int>(slot) != chosen) order.push_back(slot);
  }
  return order;
}

// Registered when libdshow loads, so RenderFile finds the source.
const bool kRegistered = [] {
  RegisterSource({u"File Source", MERIT_NORMAL, &FileSourceFilter::Create});
  return true;
}();

}  // namespace

HRESULT FileSourceFilter::Create(LPCWSTR path, IBaseFilter** filter) {
  if (!filter) return E_POINTER;
  *filter = nullptr;
  ComPtr<IBaseFilter> made(new FileSourceFilter);
  ComPtr<IFileSourceFilter> loader = made.As<IFileSourceFilter>();
  HRESULT hr = loader->Load(path, nullptr);
  if (FAILED(hr)) return hr;
  *filter = made.Detach();
  return S_OK;
}

FileSourceFilter::FileSourceFilter() : TBCBaseFilter("FileSourceFilter", nullptr, CLSID_VgFileSource) {
  (void)kRegistered;
}

FileSourceFilter::~FileSourceFilter() {
  // The engine's threads call into the pins: end them, and the worker that starts them, before the
  // pins go.
  StopSeekWorker();
  if (engine_) engine_->Stop();
}

HRESULT FileSourceFilter::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), object);
  return TBCBaseFilter::NonDelegatingQueryInterface(riid, object);
}

HRESULT FileSourceFilter::Load(LPCOLESTR file_name, const AM_MEDIA_TYPE*) {
  if (!file_name) return E_POINTER;
  vg::RecursiveMutexLock lock(InterfaceLock());
  if (engine_) return E_UNEXPECTED;
  std::optional<std::string> path = Utf8FromUtf16(file_name);
  if (!path || path->empty()) return VFW_E_NOT_FOUND_FILE;
  std::unique_ptr<SourceEngine> engine;
  HRESULT hr = SourceEngine::Load(*path, &engine);
  if (FAILED(hr)) return hr;

  int audio_count = 0, video_count = 0;
  for (const auto& stream : engine->streams()) (stream.audio ? audio_count : video_count)++;
  // Pins are numbered by their stream's place in the file.
  std::vector<int> numbers(engine->streams().size());
  int audio_number = 0, video_number = 0;
  for (size_t slot = 0; slot < engine->streams().size(); ++slot)
    numbers[slot] = engine->streams()[slot].audio ? ++audio_number : ++video_number;
  for (size_t slot : PinOrder(*engine)) {
    const auto& stream = engine->streams()[slot];
    pins_.push_back(std::make_unique<SourceOutputPin>(this, PinName(stream, audio_count, video_count, numbers[slot]),
                                                      static_cast<int>(slot), stream.audio.get(), stream.video.get()));
  }
  pins_joined_seek_.assign(pins_.size(), false);
  duration_ = engine->Duration();
  stop_position_ = engine->Duration();
  engine_ = std::move(engine);
  file_name_ = file_name;
  return S_OK;
}

HRESULT FileSourceFilter::GetCurFile(LPOLESTR* file_name, AM_MEDIA_TYPE* type) {
  if (!file_name) return E_POINTER;
  vg::RecursiveMutexLock lock(InterfaceLock());
  *file_name = nullptr;
  if (!engine_) return E_FAIL;
  const size_t bytes = (file_name_.size() + 1) * sizeof(WCHAR);
  auto* copy = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, file_name_.c_str(), bytes);
  *file_name = copy;
  if (type) {
    std::memset(type, 0, sizeof *type);
    type->majortype = MEDIATYPE_Stream;
  }
  return S_OK;
}

int FileSourceFilter::GetPinCount() {
  vg::RecursiveMutexLock lock(InterfaceLock());
  return static_cast<int>(pins_.size());
}

TBCBasePin* FileSourceFilter::GetPin(int n) {
  vg::RecursiveMutexLock lock(InterfaceLock());
  return n >= 0 && n < static_cast<int>(pins_.size()) ? pins_[n].get() : nullptr;
}

std::vector<StreamTarget*> FileSourceFilter::ConnectedTargetsLocked() {
  std::vector<StreamTarget*> targets(engine_ ? engine_->streams().size() : 0, nullptr);
  for (auto& pin : pins_)
    if (pin->IsConnected()) targets[pin->slot()] = pin.get();
  return targets;
}

HRESULT FileSourceFilter::Pause() {
  vg::RecursiveMutexLock lock(InterfaceLock());
  const bool was_stopped = IsStopped();
  HRESULT hr = TBCBaseFilter::Pause();  // commits the pins' allocators
  if (FAILED(hr)) return hr;
  if (was_stopped && engine_) engine_->Start(ConnectedTargetsLocked());
  return hr;
}

HRESULT FileSourceFilter::Stop() {
  vg::RecursiveMutexLock lock(InterfaceLock());
  AwaitRestarts();
  // Decommitting the allocators first wakes a streaming thread that waits for a buffer; the graph
  // has stopped the renderers already, so none waits inside a downstream Receive.
  HRESULT hr = TBCBaseFilter::Stop();
  if (engine_) engine_->Stop();
  return hr;
}

HRESULT FileSourceFilter::SetStopPosition(REFERENCE_TIME stop) {
  vg::RecursiveMutexLock lock(InterfaceLock());
  if (!engine_) return E_UNEXPECTED;
  stop_position_ = std::clamp<REFERENCE_TIME>(stop, 0, engine_->Duration());
  // While the streams run, the next restart applies it.
  if (IsStopped()) engine_->SetStop(stop_position_);
  return S_OK;
}

HRESULT FileSourceFilter::SeekFrom(SourceOutputPin* pin, REFERENCE_TIME position, const REFERENCE_TIME* stop) {
  vg::RecursiveMutexLock lock(InterfaceLock());
  if (!engine_) return E_UNEXPECTED;
  if (stop) stop_position_ = std::clamp<REFERENCE_TIME>(*stop, 0, engine_->Duration());
  const size_t index = static_cast<size_t>(pin->slot());
  if (seek_made_ && position == last_seek_ && !pins_joined_seek_[index]) {
    pins_joined_seek_[index] = true;
    return S_OK;
  }
  const REFERENCE_TIME target = std::clamp<REFERENCE_TIME>(position, 0, std::max<REFERENCE_TIME>(engine_->Duration(), 0));
  if (IsStopped()) {
    engine_->SetStop(stop_position_);
    const HRESULT hr = engine_->Seek(target);
    if (FAILED(hr)) return hr;
  } else {
    AskRestartLocked(target);
  }
  segment_start_ = target;
  seek_made_ = true;
  last_seek_ = position;
  pins_joined_seek_.assign(pins_.size(), false);
  pins_joined_seek_[index] = true;
  return S_OK;
}

void FileSourceFilter::AskRestartLocked(REFERENCE_TIME position) {
  vg::MutexLock lock(seek_mutex_);
  // Flushing first lets go of every streaming thread that waits downstream (a renderer holding a
  // sample, a full allocator), so that the worker can join them. Pins already flushing for an
  // earlier restart stay so.
  if (flushing_.empty()) {
    for (auto& output : pins_)
      if (output->IsConnected()) flushing_.push_back(output.get());
    for (SourceOutputPin* output : flushing_) output->DeliverBeginFlush();
  }
  restart_ = Restart{position, stop_position_, ConnectedTargetsLocked()};
  ++restarts_asked_;
  if (!seek_worker_.joinable()) seek_worker_ = std::thread(&FileSourceFilter::SeekWorker, this, engine_.get());
  restart_asked_.notify_all();
}

void FileSourceFilter::SeekWorker(SourceEngine* engine) {
  vg::MutexLock lock(seek_mutex_);
  for (;;) {
    while (!closing_ && restarts_done_ == restarts_asked_) restart_asked_.wait(lock);
    if (closing_) return;
    const uint64_t request = restarts_asked_;
    const Restart restart = restart_;
    lock.unlock();
    RestartStreams(*engine, request, restart);
    lock.lock();
    // A newer request leaves restarts_done_ behind it, and the loop serves that one next.
    if (request == restarts_asked_) restarts_done_ = request;
    restart_done_.notify_all();
  }
}

void FileSourceFilter::RestartStreams(SourceEngine& engine, uint64_t request, const Restart& restart) {
  // The flush has let go of every thread that waited downstream; one inside a decode ends after it.
  engine.Stop();
  {
    vg::MutexLock lock(seek_mutex_);
    if (request != restarts_asked_) return;
    EndFlushLocked();
  }
  engine.SetStop(restart.stop);
  const HRESULT hr = engine.Seek(restart.position);
  if (SUCCEEDED(hr)) {
    engine.Start(restart.targets);
    return;
  }
  // The file could not be read at the target: the streams end there, and the graph hears why.
  for (StreamTarget* target : restart.targets)
    if (target) target->DeliverEndOfStream();
  NotifyEvent(EC_ERRORABORT, hr, 0);
}

void FileSourceFilter::EndFlushLocked() {
  for (SourceOutputPin* output : flushing_) output->DeliverEndFlush();
  flushing_.clear();
}

void FileSourceFilter::AwaitRestarts() {
  vg::MutexLock lock(seek_mutex_);
  while (restarts_done_ != restarts_asked_) restart_done_.wait(lock);
}

void FileSourceFilter::StopSeekWorker() {
  {
    vg::MutexLock lock(seek_mutex_);
    closing_ = true;
    restart_asked_.notify_all();
  }
  if (seek_worker_.joinable()) seek_worker_.join();
  // A restart the worker did not reach leaves the pins flushing; nothing streams any more.
  vg::MutexLock lock(seek_mutex_);
  EndFlushLocked();
}

}  // namespace dshow::source
