// The rig's reference: plays a 20 ms beep every second to the sink and paints `window` white at the
// instant the sound server says each beep is heard (the playback stream's reported latency), black
// 100 ms later. Measured like a player, it shows the rig's own offset and spread.
//
// Runs in a process of its own (the rig starts itself for it), for `seconds`; returns an exit status.
#pragma once

#include <cstdint>

namespace lipsync {

int RunReferenceFlasher(uint32_t window, int seconds);

}  // namespace lipsync
