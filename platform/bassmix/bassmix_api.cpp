// The exported functions of libbassmix.
#include "bass_internal.h"
#include "bassmix.h"
#include "mixer.h"

using namespace bass_internal;
using bassmix::Mixer;

namespace {

// Records the outcome in the same step as the return, so a success also replaces the error of an
// earlier call.
template <typename T>
T Done(int error, T value) {
  SetError(error);
  return value;
}

}  // namespace

extern "C" {

HSTREAM BASS_Mixer_StreamCreate(DWORD freq, DWORD chans, DWORD flags) {
  bool both_sizes = (flags & BASS_SAMPLE_8BITS) && (flags & BASS_SAMPLE_FLOAT);
  if (freq < 1000 || freq > 384000 || chans < 1 || chans > 8 || both_sizes) {
    return Done(BASS_ERROR_FORMAT, HSTREAM{0});
  }
  HSTREAM handle = RegisterChannel(std::make_shared<Mixer>(SampleFormat{freq, chans, flags}));
  // On a zero handle the current error code is set again, so the reason for the failure is kept.
  return handle ? Done(BASS_OK, handle) : Done(Error(), HSTREAM{0});
}

BOOL BASS_Mixer_StreamAddChannel(HSTREAM handle, DWORD channel, DWORD flags) {
  std::shared_ptr<Channel> mixer_channel = FindChannel(handle);
  std::shared_ptr<Channel> source = FindChannel(channel);
  // This type check is what makes the static_cast to Mixer below valid.
  if (!mixer_channel || !dynamic_cast<Mixer*>(mixer_channel.get()) || !source) {
    return Done(BASS_ERROR_HANDLE, FALSE);
  }
  if (source == mixer_channel) return Done(BASS_ERROR_ILLPARAM, FALSE);
  if (!source->format().IsDecoding()) return Done(BASS_ERROR_DECODE, FALSE);
  DWORD none = 0;
  // Claims the source by swapping 0 for this mixer's handle in one atomic step. Of two threads
  // adding the same source, one wins and the other gets BASS_ERROR_ALREADY, as does adding it
  // twice to one mixer.
  if (!source->mixer().compare_exchange_strong(none, handle)) return Done(BASS_ERROR_ALREADY, FALSE);
  // Stays the result when the mixer can no longer be locked.
  int error = BASS_ERROR_HANDLE;
  {
    LockedChannel locked(mixer_channel);
    if (locked) error = static_cast<Mixer&>(*locked).AddSourceLocked(source, flags);
  }
  if (error != BASS_OK) {
    DWORD mine = handle;
    // Gives the claim back only if it still names this mixer.
    source->mixer().compare_exchange_strong(mine, 0);
    return Done(error, FALSE);
  }
  return Done(BASS_OK, TRUE);
}

BOOL BASS_Mixer_ChannelRemove(DWORD handle) {
  std::shared_ptr<Channel> source = FindChannel(handle);
  if (!source || source->IsFreed()) return Done(BASS_ERROR_HANDLE, FALSE);
  LockedChannel mixer(source->mixer().load());
  // The source is looked up again under the mixer's lock, so a claim that changed after the load
  // ends in BASS_ERROR_NOTAVAIL.
  if (!mixer || !static_cast<Mixer&>(*mixer).RemoveSourceLocked(handle)) {
    return Done(BASS_ERROR_NOTAVAIL, FALSE);
  }
  return Done(BASS_OK, TRUE);
}

DWORD BASS_Mixer_ChannelFlags(DWORD handle, DWORD flags, DWORD mask) {
  // All bits set, because 0 is a valid set of flags.
  constexpr DWORD kFail = ~DWORD{0};
  std::shared_ptr<Channel> source = FindChannel(handle);
  if (!source || source->IsFreed()) return Done(BASS_ERROR_HANDLE, kFail);
  LockedChannel mixer(source->mixer().load());
  DWORD now = 0;
  // A mask of 0 changes nothing and just reads the flags; of the other masks, only the
  // BASS_MIXER_CHAN_PAUSE bit has an effect.
  if (!mixer || !static_cast<Mixer&>(*mixer).SourceFlagsLocked(handle, flags, mask, &now)) {
    return Done(BASS_ERROR_NOTAVAIL, kFail);
  }
  return Done(BASS_OK, now);
}

HSTREAM BASS_Mixer_ChannelGetMixer(DWORD handle) {
  std::shared_ptr<Channel> source = FindChannel(handle);
  if (!source || source->IsFreed()) return Done(BASS_ERROR_HANDLE, HSTREAM{0});
  DWORD mixer = source->mixer().load();
  return mixer ? Done(BASS_OK, mixer) : Done(BASS_ERROR_NOTAVAIL, HSTREAM{0});
}

}  // extern "C"
