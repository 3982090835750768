// Fixture media whose picture shows which way up it is shown: blue, with a red block over the
// top-left quarter of its width and height. Made with the ffmpeg command line on first use (see
// fixtures.h), and checks of where the red block shows in pixels read back from a window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32.h"

namespace vgtest {

enum class Corner { kTopLeft, kTopRight, kBottomLeft, kBottomRight };

// 2 s of a 320 x 160 marked picture at 25 per second over a 440 Hz tone, in MP4. For `degrees` 90,
// 180 or 270 the file is a copy whose display matrix turns the picture, as the command line's
// rotate tag writes it; 0 is the clip without a matrix.
std::string RotatedClip(int degrees);
// Where the red block shows when the clip of `degrees` is shown as FFmpeg's own decode turns it.
Corner ShownCorner(int degrees);

// A 160 x 120 marked picture as a PNG file.
std::string CoverPicture();
// 3 s of a 440 Hz tone at 44.1 kHz with a 160 x 120 marked picture attached as cover art, in the
// container of `extension`: "mp3" (ID3 picture), "m4a", "flac", "mka" (a Matroska attachment).
std::string CoverArtFile(const std::string& extension);

// Empty when `area` of the pixels (0x00RRGGBB, `width` per row) shows a marked picture with the
// red block in `red` (sampled an eighth of the area in from each corner); else what differs.
std::string CheckMarkedPicture(const std::vector<uint32_t>& pixels, int width, const RECT& area, Corner red);

}  // namespace vgtest
