// CodecTag: what a decoder's codec context carries in its opaque field. libavcodec copies that field
// to the contexts of its own worker threads, so whatever FFmpeg calls back about the codec, on any
// thread, finds the tag: the log callback (ffmpeg_log.h) the file its messages name, the picture
// buffer callback (picture_pool.h) the pool to take from.
//
// Ownership: the decoder owns its tag, which outlives its codec context; the context's opaque field
// has no other use. Threads: the tag is filled in before the context decodes its first packet, then
// only read, by any thread.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace dshow::source {

class PicturePool;

struct CodecTag {
  const char* file = nullptr;       // UTF-8; null when not named
  PicturePool* pictures = nullptr;  // null: libavcodec's own buffers
};

inline void TagCodec(AVCodecContext* codec, CodecTag* tag) { codec->opaque = tag; }

// Null for a context that carries no tag (one that libavformat made for itself).
inline const CodecTag* TagOf(const AVCodecContext* codec) { return static_cast<const CodecTag*>(codec->opaque); }

}  // namespace dshow::source
