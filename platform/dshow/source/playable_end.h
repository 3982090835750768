// Where a file's sound really ends. A container's stated duration can be missing (recordings made
// live: a browser's or an encoder's WebM), an estimate (an MPEG transport stream) or stale (an MP3
// whose Xing header counts frames that were cut away): the length a host is given must be the
// length it can play. The end is the last time stamp of the counted streams: read from the last
// bytes of a container whose packets carry their stamps (Matroska, MPEG, Ogg, FLV), counted from
// the start of a bare audio stream (MP3, AAC, AC-3), within a time bound, or taken from the packet
// index that an AVI holds. Other containers (MP4, ASF, WAV, FLAC) state their length.
//
// Threads: any thread; it reads the file through a reader of its own.
#pragma once

#include <vector>

#include "media_file.h"

namespace dshow::source {

// The end of the last packet of the file streams `counted`, in graph time; 0 when the container's
// stated length stands, or when no end was found in time.
REFERENCE_TIME MeasurePlayableEnd(const MediaFile& file, const std::vector<int>& counted);

}  // namespace dshow::source
