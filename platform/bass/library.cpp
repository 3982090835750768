/*
 * Holds each thread's error code and the process-wide Library, and passes channel handles on to
 * its registry. LockedChannel turns a handle into a channel that is locked and not freed, or into
 * nothing.
 */
#include "library.h"

namespace bass_internal {

namespace {
thread_local int g_error = BASS_OK;
thread_local HPLUGIN g_offering_plugin = 0;
}  // namespace

void SetError(int code) { g_error = code; }
int Error() { return g_error; }

HPLUGIN OfferingPlugin() { return g_offering_plugin; }
void SetOfferingPlugin(HPLUGIN plugin) { g_offering_plugin = plugin; }

Library& Lib() {
  static Library* library = new Library;  // see library.h: deliberately never destroyed
  return *library;
}

DWORD RegisterChannel(std::shared_ptr<Channel> channel) { return RegisterChannelOf(std::move(channel), 0); }

DWORD RegisterChannelOf(std::shared_ptr<Channel> channel, HPLUGIN plugin) {
  if (!Lib().initialized.load()) return Done(BASS_ERROR_INIT, DWORD{0});
  return Lib().channels.Add(std::move(channel), plugin);
}

std::shared_ptr<Channel> FindChannel(DWORD handle) { return Lib().channels.Find(handle); }

LockedChannel::LockedChannel(DWORD handle) : LockedChannel(FindChannel(handle)) {}

LockedChannel::LockedChannel(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {
  if (!channel_) return;
  channel_->mutex().lock();
  // The channel may have been freed between the lookup and the lock, so this is asked under the
  // lock. Dropping the pointer leaves the destructor nothing to unlock.
  if (channel_->IsFreed()) {
    channel_->mutex().unlock();
    channel_.reset();
  }
}

LockedChannel::~LockedChannel() {
  if (channel_) channel_->mutex().unlock();
}

}  // namespace bass_internal
