// The video decoder on its own, against the ffmpeg command line's decode of the same fixture: every
// picture byte for byte in the decoder's own pixel format, across codecs and pixel formats whose
// planes and rows it lays out in memory of its own.
#include "video_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "fixtures.h"

namespace {

using dshow::source::Picture;
using dshow::source::VideoDecoder;

// One decoded picture, its planes packed one after another with no padding.
using PackedPicture = std::vector<uint8_t>;

struct DecodedVideo {
  std::string pixel_format;  // libavutil's name of the decoder's format
  int width = 0, height = 0;
  std::vector<PackedPicture> pictures;
};

PackedPicture Pack(const AVFrame& frame) {
  const auto format = static_cast<AVPixelFormat>(frame.format);
  const int bytes = av_image_get_buffer_size(format, frame.width, frame.height, 1);
  if (bytes <= 0) return {};
  PackedPicture packed(static_cast<size_t>(bytes));
  if (av_image_copy_to_buffer(packed.data(), bytes, frame.data, frame.linesize, format, frame.width, frame.height,
                              1) < 0)
    return {};
  return packed;
}

// Every picture of the first video stream of `path`, as the decoder gives them.
DecodedVideo DecodeWithDecoder(const std::string& path) {
  DecodedVideo decoded;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return decoded;
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> file(format, [](AVFormatContext* f) {
    avformat_close_input(&f);
  });
  if (avformat_find_stream_info(format, nullptr) < 0) return decoded;
  const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return decoded;
  std::unique_ptr<VideoDecoder> decoder = VideoDecoder::Create(format->streams[index], 0);
  if (!decoder) return decoded;
  const VideoDecoder::Sink keep = [&](const Picture& picture) {
    decoded.pixel_format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(picture.frame->format));
    decoded.width = picture.frame->width;
    decoded.height = picture.frame->height;
    decoded.pictures.push_back(Pack(*picture.frame));
    return true;
  };
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == index) decoder->Decode(packet, keep);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  decoder->Decode(nullptr, keep);
  return decoded;
}

// The command line's pictures of the first video stream of `path` in `pixel_format`, one per
// decoded frame (no frames dropped or repeated for a constant rate).
std::vector<PackedPicture> DecodeWithCommandLine(const std::string& path, const std::string& pixel_format,
                                                 int width, int height) {
  const int bytes = av_image_get_buffer_size(av_get_pix_fmt(pixel_format.c_str()), width, height, 1);
  if (bytes <= 0) return {};
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -i " + vgtest::Quote(path) +
                              " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt " + pixel_format + " -";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::vector<PackedPicture> pictures;
  if (!pipe) return pictures;
  for (;;) {
    PackedPicture picture(static_cast<size_t>(bytes));
    if (std::fread(picture.data(), 1, picture.size(), pipe.get()) != picture.size()) break;
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

struct CodecCase {
  const char* name;  // also the fixture's file name
  int width, height;
  const char* encode;  // the ffmpeg options after the input
  const char* pixel_format;  // the decoder's format for the fixture
};

class VideoDecoderFormatTest : public testing::TestWithParam<CodecCase> {};

TEST_P(VideoDecoderFormatTest, DecodesEveryPictureAsTheCommandLineDoes) {
  const CodecCase& c = GetParam();
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  // testsrc2 makes even sizes only: the scaler makes the odd ones.
  const std::string path = vgtest::MakeMedia(
      c.name, "-f lavfi -i testsrc2=s=320x180:r=10:d=1.2 -vf scale=" + size + " " + std::string(c.encode));
  ASSERT_FALSE(path.empty());

  const DecodedVideo ours = DecodeWithDecoder(path);
  ASSERT_EQ(ours.pixel_format, c.pixel_format);
  ASSERT_EQ(ours.width, c.width);
  ASSERT_EQ(ours.height, c.height);
  const std::vector<PackedPicture> reference = DecodeWithCommandLine(path, ours.pixel_format, c.width, c.height);
  ASSERT_GE(reference.size(), 10u);
  ASSERT_EQ(ours.pictures.size(), reference.size());
  for (size_t i = 0; i < reference.size(); ++i) EXPECT_TRUE(ours.pictures[i] == reference[i]) << "picture " << i;
}

// Sizes that are no multiple of the codecs' blocks, subsampled and full chroma, deep samples,
// packed RGB, a palette, and one plane alone.
INSTANTIATE_TEST_SUITE_P(
    Formats, VideoDecoderFormatTest,
    testing::Values(
        CodecCase{"dec_h264_420_odd.mp4", 318, 182, "-c:v libx264 -pix_fmt yuv420p -bf 2", "yuv420p"},
        CodecCase{"dec_h264_422_10.mkv", 320, 180, "-c:v libx264 -pix_fmt yuv422p10le", "yuv422p10le"},
        CodecCase{"dec_h264_444.mkv", 322, 178, "-c:v libx264 -pix_fmt yuv444p", "yuv444p"},
        CodecCase{"dec_hevc_420_10.mkv", 320, 180, "-c:v libx265 -x265-params log-level=error -pix_fmt yuv420p10le",
                  "yuv420p10le"},
        CodecCase{"dec_vp9_odd.webm", 317, 179, "-c:v libvpx-vp9 -deadline realtime -pix_fmt yuv420p", "yuv420p"},
        CodecCase{"dec_mpeg2.mpg", 320, 176, "-c:v mpeg2video -bf 2 -pix_fmt yuv420p", "yuv420p"},
        CodecCase{"dec_mjpeg.avi", 310, 174, "-c:v mjpeg -pix_fmt yuvj422p", "yuvj422p"},
        CodecCase{"dec_png_rgba.mov", 161, 91, "-c:v png -pix_fmt rgba", "rgba"},
        CodecCase{"dec_png_pal8.mov", 161, 91, "-c:v png -pix_fmt pal8", "pal8"},
        CodecCase{"dec_prores_422_10.mov", 320, 180, "-c:v prores_ks -pix_fmt yuv422p10le", "yuv422p10le"},
        CodecCase{"dec_ffv1_gray.mkv", 161, 91, "-c:v ffv1 -pix_fmt gray", "gray"}),
    [](const testing::TestParamInfo<CodecCase>& param_info) {
      std::string name = param_info.param.name;
      return name.substr(4, name.find('.') - 4);
    });

}  // namespace
