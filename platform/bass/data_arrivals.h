// The writer's side of the arrival count (the reader's side, ArrivalCount and WaitForArrival, is in
// bass_internal.h for the sibling libraries). Only libbass's push streams announce arrivals.
#pragma once

namespace bass_internal {

// Counts one arrival and wakes those waiting for it. Called after data was put into a push stream;
// any thread, no lock, and no system call while nobody waits.
void AnnounceArrival();

}  // namespace bass_internal
