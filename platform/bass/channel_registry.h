// The handles of every channel: hands out handles, finds channels by handle and withdraws them.
// Thread-safe (one shared mutex; lookups take it shared). Handles are never reused.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "bass_internal.h"

namespace bass_internal {

class ChannelRegistry {
 public:
  // Publishes `channel` under a new handle made by `plugin` (0: BASS itself).
  DWORD Add(std::shared_ptr<Channel> channel, HPLUGIN plugin);
  std::shared_ptr<Channel> Find(DWORD handle) const;
  // Withdraws the handle, marks the channel freed (waiting for a call in progress on it) and lets
  // it release what it holds. False when the handle is unknown.
  bool Free(DWORD handle);
  // Frees every channel made by `plugin`, or every channel when `plugin` is 0.
  void FreeAll(HPLUGIN plugin);

 private:
  static void Retire(const std::shared_ptr<Channel>& channel);

  mutable vg::SharedMutex mutex_;
  std::unordered_map<DWORD, std::shared_ptr<Channel>> channels_ GUARDED_BY(mutex_);
};

// Handles of channels and plug-ins come from one counter, so no two things share a handle.
DWORD NewHandle();

}  // namespace bass_internal
