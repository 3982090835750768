/*
 * Keeps the loaded plug-ins and the configuration procedures, and calls into both. TryEach works
 * under a shared hold of use_, and Free takes it exclusively, so unloading waits for offers in
 * progress. Load needs only list_mutex_ to append.
 */
#include "plugins.h"

#include <algorithm>

#include "host_system.h"

namespace bass_internal {

DWORD NewHandle();

HPLUGIN PluginRegistry::Load(const char* path, int* error) {
  // The module's load handler runs here; it may call back into BASS (configuration, service table).
  void* module = host_system::LoadModule(path);
  if (!module) {
    *error = BASS_ERROR_FILEOPEN;
    return 0;
  }
  auto* query = reinterpret_cast<BASSPLUGINPROC*>(host_system::ModuleExport(module, "BASSplugin"));
  Plugin plugin;
  if (query) {
    plugin.info = static_cast<const BASS_PLUGININFO*>(query(0));
    plugin.create = reinterpret_cast<CREATEPLUGINSTREAMPROC*>(const_cast<void*>(query(1)));
  }
  if (!plugin.create) {
    host_system::UnloadModule(module);
    *error = BASS_ERROR_FILEFORM;
    return 0;
  }
  vg::MutexLock lock(list_mutex_);
  // Loading a loaded module gives the same module pointer, so this finds a duplicate even when the
  // path is spelled differently.
  if (std::any_of(plugins_.begin(), plugins_.end(), [&](const Plugin& p) { return p.module == module; })) {
    host_system::UnloadModule(module);  // drops the extra reference that this load took
    *error = BASS_ERROR_ALREADY;
    return 0;
  }
  plugin.module = module;
  plugin.handle = NewHandle();
  plugins_.push_back(plugin);
  return plugin.handle;
}

bool PluginRegistry::Free(HPLUGIN handle, const std::function<void(HPLUGIN)>& free_streams) {
  vg::WriterLock use(use_);
  std::vector<Plugin> going;
  {
    vg::MutexLock lock(list_mutex_);
    // Handle 0 keeps nothing, so all go. With handles 1, 2 and 3, freeing 2 keeps 1 and 3, still
    // in load order.
    auto first = std::stable_partition(plugins_.begin(), plugins_.end(),
                                       [&](const Plugin& p) { return handle != 0 && p.handle != handle; });
    going.assign(first, plugins_.end());
    plugins_.erase(first, plugins_.end());
  }
  if (handle != 0 && going.empty()) return false;
  for (const Plugin& plugin : going) {
    // Streams go first, because freeing them may still call into the module's code.
    free_streams(plugin.handle);
    host_system::UnloadModule(plugin.module);  // the module's unload handler runs here
  }
  return true;
}

bool PluginRegistry::TryEach(const std::function<bool(const Plugin&)>& offer) {
  vg::ReaderLock use(use_);
  std::vector<Plugin> plugins;
  {
    vg::MutexLock lock(list_mutex_);
    // Offers run on a copy, without list_mutex_, so a slow one does not hold up Load; the shared
    // hold keeps the copied modules loaded.
    plugins = plugins_;
  }
  for (const Plugin& plugin : plugins) {
    if (offer(plugin)) return true;
  }
  return false;
}

void ConfigProcs::Register(BASSCONFIGPROC* proc) {
  vg::WriterLock lock(mutex_);
  // Registering twice has no effect, so one Withdraw is enough.
  if (std::find(procs_.begin(), procs_.end(), proc) == procs_.end()) procs_.push_back(proc);
}

void ConfigProcs::Withdraw(BASSCONFIGPROC* proc) {
  vg::WriterLock lock(mutex_);
  std::erase(procs_, proc);
}

bool ConfigProcs::Call(DWORD option, DWORD flags, void* value) {
  vg::ReaderLock lock(mutex_);
  for (BASSCONFIGPROC* proc : procs_) {
    // Runs under the shared lock, so Withdraw returns only once no call is in progress; a
    // procedure must not register or withdraw from in here.
    if (proc(option, flags, value)) return true;
  }
  return false;
}

}  // namespace bass_internal
