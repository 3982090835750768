#include "video_decoder.h"

#include <algorithm>
#include <limits>

extern "C" {
#include <libavutil/imgutils.h>
}

#include "ffmpeg_time.h"

namespace dshow::source {
namespace {

constexpr REFERENCE_TIME kNoDrop = std::numeric_limits<REFERENCE_TIME>::min();

// A still picture (cover art) lasts until the end of whatever segment it starts.
constexpr REFERENCE_TIME kStillLength = std::numeric_limits<REFERENCE_TIME>::max() / 4;

}  // namespace

std::unique_ptr<VideoDecoder> VideoDecoder::Create(const AVStream* stream, REFERENCE_TIME file_start) {
  const AVCodecParameters* parameters = stream->codecpar;
  if (parameters->width <= 0 || parameters->height <= 0) return nullptr;
  if (av_image_check_size(parameters->width, parameters->height, 0, nullptr) < 0) return nullptr;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (!codec) return nullptr;
  std::unique_ptr<VideoDecoder> decoder(new VideoDecoder);
  decoder->codec_ = avcodec_alloc_context3(codec);
  decoder->frame_ = av_frame_alloc();
  if (!decoder->codec_ || !decoder->frame_) return nullptr;
  if (avcodec_parameters_to_context(decoder->codec_, parameters) < 0) return nullptr;
  decoder->codec_->pkt_timebase = stream->time_base;
  decoder->codec_->thread_count = 0;  // one worker per core
  decoder->codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  decoder->tag_.pictures = &decoder->pictures_;
  TagCodec(decoder->codec_, &decoder->tag_);
  decoder->pictures_.Serve(decoder->codec_);
  if (avcodec_open2(decoder->codec_, codec, nullptr) < 0) return nullptr;

  // Pictures leave the decoder upright: a picture turned by a quarter turn swaps its width and
  // height, and the shape of its pixels with them.
  const Orientation orientation = OrientationOfStream(stream);
  decoder->writer_ = std::make_shared<PictureWriter>(orientation);
  const bool transposed = orientation.transpose;
  decoder->still_ = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
  VideoFormat& format = decoder->format_;
  format.width = transposed ? parameters->height : parameters->width;
  format.height = transposed ? parameters->width : parameters->height;
  AVRational aspect = av_guess_sample_aspect_ratio(nullptr, const_cast<AVStream*>(stream), nullptr);
  if (aspect.num > 0 && aspect.den > 0) format.sample_aspect = transposed ? av_inv_q(aspect) : aspect;
  AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
  if (rate.num > 0 && rate.den > 0) format.frame_time = av_rescale(kUnitsPerSecond, rate.den, rate.num);
  decoder->time_base_ = stream->time_base;
  decoder->file_start_ = file_start;
  decoder->drop_before_ = kNoDrop;
  return decoder;
}

VideoDecoder::~VideoDecoder() {
  av_frame_free(&frame_);
  avcodec_free_context(&codec_);
}

bool VideoDecoder::EndsBeforeTarget(const AVPacket& packet) const {
  if (drop_before_ == kNoDrop || packet.pts == AV_NOPTS_VALUE || packet.duration <= 0) return false;
  return ToReferenceTime(packet.pts + packet.duration, time_base_) - file_start_ <= drop_before_;
}

Picture VideoDecoder::TimePicture(const AVFrame* frame) const {
  Picture picture;
  picture.frame = frame;
  if (still_) {
    // A still picture has no time of its own: it is shown from the start of the segment on.
    picture.start = drop_before_ == kNoDrop ? 0 : drop_before_;
    picture.stop = picture.start + kStillLength;
    return picture;
  }
  // A picture without a stamp (MPEG-PS stamps only some of them) follows the one before it.
  picture.start = frame->best_effort_timestamp != AV_NOPTS_VALUE
                      ? ToReferenceTime(frame->best_effort_timestamp, time_base_) - file_start_
                      : next_start_;
  REFERENCE_TIME length =
      frame->pkt_duration > 0 ? ToReferenceTime(frame->pkt_duration, time_base_) : format_.frame_time;
  picture.stop = picture.start + std::max<REFERENCE_TIME>(length, 1);
  return picture;
}

REFERENCE_TIME VideoDecoder::ReorderDelay() const {
  const REFERENCE_TIME picture = format_.frame_time > 0 ? format_.frame_time : kUnitsPerSecond / 2;
  return (std::max(codec_->has_b_frames, 0) + 1) * picture;
}

void VideoDecoder::Flush(REFERENCE_TIME drop_before, int64_t first_key) {
  avcodec_flush_buffers(codec_);
  next_start_ = 0;
  drop_before_ = drop_before;
  first_key_ = first_key;
}

// The key frame is known by the later of its packet's two stamps, so the later of the two is
// compared. A packet past the target ends the wait as well, so that a key frame that never comes
// costs pictures at worst, never the whole segment.
bool VideoDecoder::BeforeFirstKey(const AVPacket& packet) {
  if (first_key_ == AV_NOPTS_VALUE) return false;
  const int64_t stamp = std::max(packet.pts, packet.dts);  // AV_NOPTS_VALUE is the smallest
  const bool at_key = (packet.flags & AV_PKT_FLAG_KEY) && stamp >= first_key_;
  const bool past_target =
      packet.pts != AV_NOPTS_VALUE && ToReferenceTime(packet.pts, time_base_) - file_start_ > drop_before_;
  if (at_key || past_target) first_key_ = AV_NOPTS_VALUE;
  return first_key_ != AV_NOPTS_VALUE;
}

HRESULT VideoDecoder::Decode(const AVPacket* packet, const Sink& sink) {
  if (packet && BeforeFirstKey(*packet)) return S_OK;
  // Pictures that end before the seek target are decoded only when later ones refer to them:
  // skipping the others makes a seek to the middle of a long group of pictures quicker.
  codec_->skip_frame = packet && EndsBeforeTarget(*packet) ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
  if (avcodec_send_packet(codec_, packet) < 0 && packet) return S_OK;
  for (;;) {
    if (avcodec_receive_frame(codec_, frame_) < 0) return S_OK;  // wants more, drained, or damaged
    Picture picture = TimePicture(frame_);
    next_start_ = picture.stop;
    bool wanted = drop_before_ == kNoDrop || picture.stop > drop_before_;
    bool go_on = !wanted || sink(picture);
    av_frame_unref(frame_);
    if (!go_on) return S_FALSE;
  }
}

}  // namespace dshow::source
