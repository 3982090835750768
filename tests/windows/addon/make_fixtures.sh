#!/usr/bin/env bash
# Makes the media of the add-on's Windows tests with the ffmpeg command line, on the Linux side
# before the tests start (a Windows program under Wine cannot start it): each file, what ffmpeg
# decodes of its audio (float stereo at 48 kHz, raw), and its duration in seconds (ffprobe).
# Files that exist are kept. Usage: make_fixtures.sh FOLDER
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"

ff() { ffmpeg -nostdin -loglevel error -y "$@"; }

# make NAME ARGS...: the file NAME from ffmpeg ARGS, with NAME.f32 and NAME.seconds beside it.
make() {
  local name=$1
  shift
  [ -s "$name.seconds" ] && return 0
  ff "$@" "$name"
  if ffprobe -v error -select_streams a -show_entries stream=index -of csv=p=0 "$name" | grep -q .; then
    ff -i "$name" -vn -f f32le -ac 2 -ar 48000 "$name.f32"
  fi
  ffprobe -v error -show_entries format=duration -of csv=p=0 "$name" >"$name.seconds"
}

# A steady colour (RGB 32, 96, 192) that the picture check looks for, and a chirp that matches
# itself at one lag only.
picture="color=c=0x2060C0:size=320x240:rate=25:duration=3"
chirp="aevalsrc=exprs='0.5*sin(2*PI*(200+300*t)*t)|0.3*sin(2*PI*(900-150*t)*t)':d=3"

make av-h264-aac.mp4 -f lavfi -i "$picture" -f lavfi -i "$chirp:s=44100" \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -b:a 192k -shortest
make av-mpeg2-mp2.mpg -f lavfi -i "$picture" -f lavfi -i "$chirp:s=48000" \
  -c:v mpeg2video -q:v 2 -c:a mp2 -b:a 256k -f mpeg -shortest
make tone.wav -f lavfi -i "$chirp:s=48000" -c:a pcm_s16le
make tone.mp3 -f lavfi -i "$chirp:s=44100" -c:a libmp3lame -b:a 192k
make video-only.mp4 -f lavfi -i "$picture" -c:v libx264 -pix_fmt yuv420p -an
[ -f not-media.mp4 ] || printf 'not media\n' >not-media.mp4
