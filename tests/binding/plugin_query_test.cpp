// What the add-on answers the host library before any stream: the plug-in query's faces and the
// video-window option. No window, file or device is involved, so these hold on every platform.

#include <gtest/gtest.h>

#include "plugin_config.h"
#include "plugin_stream.h"
#include "win32.h"

namespace {

constexpr BOOL kTrue = static_cast<BOOL>(0xFFFFFFFF);

TEST(PluginQuery, AnswersFacesZeroAndOneOnly) {
  const auto* info = static_cast<const BASS_PLUGININFO*>(BASSplugin(0));
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(BASSplugin(0), info);
  EXPECT_EQ(info->version, 0u);
  ASSERT_EQ(info->formatc, 1u);
  EXPECT_EQ(info->formats[0].ctype, 0x90001u);
  EXPECT_STREQ(info->formats[0].name, "Video");
  EXPECT_STREQ(info->formats[0].exts, "*.avi;*.mov;*.flv;*.mkv;*.mp4");
  EXPECT_EQ(BASSplugin(1), reinterpret_cast<const void*>(&CreatePluginStream));
  for (DWORD face : {2u, 3u, 0xFFFFFFFFu}) EXPECT_EQ(BASSplugin(face), nullptr) << face;
}

TEST(VideoWindowOption, ReadsZeroUntilSetThenWhatWasSet) {
  DWORD word = 1234;
  EXPECT_EQ(PluginConfigProc(0x90001, 0, &word), kTrue);
  EXPECT_EQ(word, 0u);

  DWORD window = 0x00400007;
  EXPECT_EQ(PluginConfigProc(0x90001, 3, &window), kTrue);  // bit 0 set: write
  word = 0;
  EXPECT_EQ(PluginConfigProc(0x90001, 2, &word), kTrue);  // bit 0 clear: read
  EXPECT_EQ(word, 0x00400007u);

  DWORD other = 77;
  EXPECT_EQ(PluginConfigProc(0x90002, 1, &other), FALSE);
  EXPECT_EQ(PluginConfigProc(0x90002, 0, &other), FALSE);
  EXPECT_EQ(other, 77u);
  EXPECT_EQ(IdFromWindow(VideoWindow.load()), 0x00400007u);
}

}  // namespace
