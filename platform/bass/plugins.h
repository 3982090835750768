// Loaded plug-in modules and registered configuration procedures.
//
// Threads: any. A plug-in's procedures are called only under a shared hold of its registry's use
// lock, and a module is unloaded only under an exclusive hold, so no procedure of a module runs
// while it is unloaded. Configuration procedures likewise under the configuration lock. A module's
// load and unload handlers may register and withdraw configuration procedures (the configuration
// lock is separate), but must not load or free plug-ins.
#pragma once

#include <functional>
#include <vector>

#include "bass_addon.h"
#include "thread_annotations.h"

namespace bass_internal {

struct Plugin {
  HPLUGIN handle = 0;
  void* module = nullptr;  // host_system::LoadModule handle
  CREATEPLUGINSTREAMPROC* create = nullptr;
  const BASS_PLUGININFO* info = nullptr;
};

class PluginRegistry {
 public:
  // Loads the module at `path` (UTF-8); the plug-in's handle, or 0 with *error set.
  HPLUGIN Load(const char* path, int* error);
  // Unloads one plug-in (or every one when `handle` is 0) after `free_streams` has freed its
  // streams. False when the handle is unknown.
  bool Free(HPLUGIN handle, const std::function<void(HPLUGIN)>& free_streams);
  // Calls `offer` with each plug-in in load order until it returns true; true if one did.
  bool TryEach(const std::function<bool(const Plugin&)>& offer);

 private:
  // Shared while calling into modules, exclusive while unloading; taken before list_mutex_.
  vg::SharedMutex use_;
  vg::Mutex list_mutex_ ACQUIRED_AFTER(use_);
  // Changed only under use_ exclusively too, except for appending.
  std::vector<Plugin> plugins_ GUARDED_BY(list_mutex_);
};

class ConfigProcs {
 public:
  void Register(BASSCONFIGPROC* proc);
  void Withdraw(BASSCONFIGPROC* proc);
  // Offers the option to each procedure in registration order until one accepts.
  bool Call(DWORD option, DWORD flags, void* value);

 private:
  vg::SharedMutex mutex_;
  std::vector<BASSCONFIGPROC*> procs_ GUARDED_BY(mutex_);
};

}  // namespace bass_internal
