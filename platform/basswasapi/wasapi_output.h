// A shared-mode WASAPI output on the system's default render device, fed by a procedure.
//
// Threads: Open, Start, Stop and the destructor are called by one thread at a time (the API's lock).
// Every WASAPI object lives on the output's own device thread, which Open starts and the destructor
// ends: it joins the process's multithreaded apartment, so the calling threads' apartments do not
// matter. Commands (start, stop, reset, quit) pass to it under `mutex_`: the caller sets `command_`,
// signals `wake_` and waits on `answered_`, which the device thread signals with the result.
// While started, the device thread waits on the client's buffer event, calls the feed procedure
// without any lock held, and writes what it got; when the feed had less than there was room for,
// it waits for data to be put into a push stream (bass_internal::WaitForArrival), for at most a
// moment.
//
// Heard position: the feed procedure runs as this output's read (bass_internal::ReadingFor), and
// after each write the output notes what the device buffer holds plus the stream's latency, so that
// the channels read for it report the position being heard.
#pragma once

#include <windows.h>
#include <mmreg.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <condition_variable>
#include <memory>
#include <thread>

#include "bass_internal.h"
#include "basswasapi.h"
#include "com_ptr.h"
#include "thread_annotations.h"

namespace basswasapi {

class WasapiOutput {
 public:
  WasapiOutput(WASAPIPROC* proc, void* user) : proc_(proc), user_(user) {}
  ~WasapiOutput();
  WasapiOutput(const WasapiOutput&) = delete;
  WasapiOutput& operator=(const WasapiOutput&) = delete;

  // Sets up a stopped float stream on the default device at its mix rate and channel count (or
  // `freq` / `chans` when non-zero, converted by the system) with a buffer of `buffer_seconds`.
  // A BASS error code.
  int Open(DWORD freq, DWORD chans, float buffer_seconds);
  void Info(BASS_WASAPI_INFO* info) const;
  int Start();
  void Stop(bool reset);

 private:
  enum class Command { kNone, kStart, kStop, kReset, kQuit };

  // Hands `command` to the device thread and waits for its result.
  int Ask(Command command);
  // The device thread: sets up, reports Open's result, then serves commands and feeds until kQuit.
  void Run(DWORD freq, DWORD chans, float buffer_seconds);
  int SetUp(DWORD freq, DWORD chans, float buffer_seconds);
  int Serve(Command command);
  void Feed();

  WASAPIPROC* const proc_;
  void* const user_;

  // Device thread only (set up before Open returns; read by Info after that).
  ComPtr<IAudioClient> client_;
  ComPtr<IAudioRenderClient> render_;
  HANDLE buffer_event_ = nullptr;  // signalled by the system when the buffer has room
  UINT32 buffer_frames_ = 0;
  DWORD rate_ = 0, chans_ = 0;
  bool started_ = false;

  std::thread device_thread_;
  HANDLE wake_ = nullptr;  // signalled by Ask, waited for by the device thread
  vg::Mutex mutex_;
  std::condition_variable_any answered_;  // signalled by the device thread when `answer_` is set
  Command command_ GUARDED_BY(mutex_) = Command::kNone;
  bool has_answer_ GUARDED_BY(mutex_) = false;
  int answer_ GUARDED_BY(mutex_) = BASS_OK;

  const std::shared_ptr<bass_internal::PlaybackDelay> delay_ = std::make_shared<bass_internal::PlaybackDelay>();
};

}  // namespace basswasapi
