/*
 * Hands out handles and maps them to shared channels. Freeing first withdraws the handle under the
 * registry lock, then retires the channel with that lock released, so waiting for a busy channel
 * does not hold up lookups of others.
 */
#include "channel_registry.h"

#include <atomic>

namespace bass_internal {

DWORD NewHandle() {
  static std::atomic<DWORD> next{0x10000};
  return next.fetch_add(1, std::memory_order_relaxed);
}

DWORD ChannelRegistry::Add(std::shared_ptr<Channel> channel, HPLUGIN plugin) {
  DWORD handle = NewHandle();
  // Both fields are set before the map insertion, whose lock makes them visible to threads that
  // find the channel and read them without locking.
  channel->handle_ = handle;
  channel->plugin_ = plugin;
  vg::WriterLock lock(mutex_);
  channels_.emplace(handle, std::move(channel));
  return handle;
}

std::shared_ptr<Channel> ChannelRegistry::Find(DWORD handle) const {
  vg::ReaderLock lock(mutex_);
  auto it = channels_.find(handle);
  return it == channels_.end() ? nullptr : it->second;
}

bool ChannelRegistry::Free(DWORD handle) {
  std::shared_ptr<Channel> channel;
  {
    vg::WriterLock lock(mutex_);
    auto it = channels_.find(handle);
    if (it == channels_.end()) return false;
    // Whoever takes the entry out retires it; a second Free of the handle finds nothing, so OnFree
    // runs once.
    channel = std::move(it->second);
    channels_.erase(it);
  }
  Retire(channel);
  return true;
}

void ChannelRegistry::FreeAll(HPLUGIN plugin) {
  std::vector<std::shared_ptr<Channel>> retired;
  {
    vg::WriterLock lock(mutex_);
    for (auto it = channels_.begin(); it != channels_.end();) {
      // Plug-in 0 matches every channel.
      if (plugin == 0 || it->second->plugin() == plugin) {
        retired.push_back(std::move(it->second));
        it = channels_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& channel : retired) Retire(channel);
}

void ChannelRegistry::Retire(const std::shared_ptr<Channel>& channel) {
  {
    // Waits for a call in progress on the channel; every later call sees it freed.
    vg::MutexLock lock(channel->mutex_);
    channel->freed_.store(true, std::memory_order_release);
  }
  channel->OnFree();
}

}  // namespace bass_internal
