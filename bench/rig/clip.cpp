#include "clip.h"

#include <unistd.h>

#include <filesystem>
#include <vector>

#include "child_process.h"

namespace rig {
namespace {

namespace fs = std::filesystem;

std::string Box(const std::string& geometry, const std::string& color, const std::string& enable) {
  std::string box = "drawbox=" + geometry + ":color=" + color + ":t=fill";
  if (!enable.empty()) box += ":enable='" + enable + "'";
  return box;
}

// The flash over the whole frame, then the code strip drawn over it: black, and one white cell
// for each set bit of the frame's number plus one.
std::string PictureFilter() {
  std::string filter = Box("x=0:y=0:w=iw:h=ih", "white", "eq(mod(n," + std::to_string(kClipFps) + "),0)");
  filter.append(",").append(Box("x=0:y=ih*7/8:w=iw:h=ih/8", "black", ""));
  for (int bit = 0; bit < kCodeBits; ++bit) {
    const std::string cell = "x=iw*" + std::to_string(bit) + "/" + std::to_string(kCodeBits) +
                             ":y=ih*7/8:w=iw/" + std::to_string(kCodeBits) + ":h=ih/8";
    filter.append(",").append(Box(cell, "white", "mod(floor((n+1)/" + std::to_string(1 << bit) + "),2)"));
  }
  return filter;
}

std::string SoundSource(const ClipSpec& spec) {
  const std::string beep = std::to_string(kBeepLevel) + "*sin(2*PI*1000*t)";
  // Two tones, so that the copies of several streams started a fraction of a period apart never
  // cancel out in the mix: one tone alone falls silent when two copies are half its period apart.
  const std::string half = std::to_string(kToneLevel / 2);
  const std::string tone = half + "*sin(2*PI*440*t)+" + half + "*sin(2*PI*587*t)";
  std::string expression = tone;
  if (spec.sound != ClipSound::kToneAlone) {
    const std::string between = spec.sound == ClipSound::kBeepsOverTone ? tone : "0";
    expression = "if(lt(mod(t,1),0.02)," + beep + "," + between + ")";
  }
  return "aevalsrc=exprs='" + expression + "|" + expression + "':s=" + std::to_string(kClipRate) +
         ":d=" + std::to_string(spec.seconds);
}

std::string ClipName(const ClipSpec& spec) {
  const char* sound = spec.sound == ClipSound::kBeepsOverTone ? "tones"
                      : spec.sound == ClipSound::kToneAlone   ? "tones_alone"
                                                              : "silence";
  const bool vp9 = spec.codecs == ClipCodecs::kVp9Opus;
  return std::string(spec.busy ? "busy_" : "") + "flash_beep_" + std::to_string(spec.width) + "x" +
         std::to_string(spec.height) + "_" + std::to_string(spec.seconds) + "s_" + sound +
         (vp9 ? "_vp9_opus.webm" : ".mp4");
}

// Encoder options: fast settings, so that making a clip takes a fraction of a run, but a stream as
// a camera's or a site's would be (the decoder's work does not depend on the encoder's effort).
std::vector<std::string> CodecArguments(ClipCodecs codecs) {
  const std::string key_interval = std::to_string(2 * kClipFps);
  const std::vector<std::string> key_frames = {"-g", key_interval, "-keyint_min", key_interval};
  std::vector<std::string> args;
  if (codecs == ClipCodecs::kVp9Opus) {
    args = {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8", "-row-mt", "1", "-b:v", "2M",
            "-pix_fmt", "yuv420p", "-c:a", "libopus", "-b:a", "128k"};
  } else {
    args = {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-sc_threshold", "0",
            "-c:a", "aac", "-b:a", "160k", "-movflags", "+faststart"};
  }
  args.insert(args.end(), key_frames.begin(), key_frames.end());
  return args;
}

}  // namespace

std::string MakeClip(const ClipSpec& spec, std::string* error) {
  const fs::path dir = fs::read_symlink("/proc/self/exe").parent_path() / "bench_clips";
  fs::create_directories(dir);
  const fs::path clip = dir / ClipName(spec);
  if (fs::exists(clip)) return clip;
  // Written under a name of this process, then renamed: a clip that exists is always whole.
  const fs::path partial = dir / ("partial_" + std::to_string(getpid()) + clip.extension().string());
  const std::string size = std::to_string(spec.width) + "x" + std::to_string(spec.height);
  // A source filter and the start of its options, which the size, rate and length follow.
  const std::string picture = spec.busy ? "testsrc2=" : "color=c=black:";
  std::vector<std::string> args = {
      "ffmpeg", "-nostdin", "-loglevel", "error", "-y",
      "-f", "lavfi", "-i", picture + "s=" + size + ":r=" + std::to_string(kClipFps) + ":d=" + std::to_string(spec.seconds),
      "-f", "lavfi", "-i", SoundSource(spec),
      "-vf", (spec.busy ? "lutyuv=y=val*0.4," : "") + PictureFilter()};
  const std::vector<std::string> codecs = CodecArguments(spec.codecs);
  args.insert(args.end(), codecs.begin(), codecs.end());
  args.insert(args.end(), {"-shortest", partial.string()});
  const Child ffmpeg = Spawn(args, ChildOutput::kDropped);
  if (ffmpeg.pid < 0 || !WaitSucceeded(ffmpeg.pid)) {
    *error = "ffmpeg could not make " + clip.string();
    fs::remove(partial);
    return "";
  }
  fs::rename(partial, clip);
  return clip;
}

}  // namespace rig
