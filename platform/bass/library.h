// The library-wide state that BASS's interface implies: whether the device is up, every channel
// handle, the loaded plug-ins and the registered configuration procedures. One instance for the
// process, made on first use and never destroyed, so that plug-ins unloaded at process exit can
// still withdraw their procedures.
#pragma once

#include <atomic>
#include <mutex>

#include "channel_registry.h"
#include "nosound_device.h"
#include "plugins.h"
#include "thread_annotations.h"

namespace bass_internal {

struct Library {
  vg::Mutex init_mutex;               // serialises BASS_Init and BASS_Free
  std::atomic<bool> initialized{false};
  NoSoundDevice device;               // running while initialized
  ChannelRegistry channels;
  PluginRegistry plugins;
  ConfigProcs configs;
};

Library& Lib();

// The plug-in whose stream-creation procedure runs on this thread (0 outside one); add-on streams
// created meanwhile belong to it.
HPLUGIN OfferingPlugin();
void SetOfferingPlugin(HPLUGIN plugin);

// Registers a stream made by `plugin` (freed with it); 0 with BASS_ERROR_INIT before BASS_Init.
DWORD RegisterChannelOf(std::shared_ptr<Channel> channel, HPLUGIN plugin);

// The add-on service table.
const void* ServiceTable();

// Sets the calling thread's error code and returns `value`.
template <typename T>
T Done(int error, T value) {
  SetError(error);
  return value;
}

}  // namespace bass_internal
