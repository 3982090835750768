// Plug-ins on Windows: bass.dll loads a plug-in DLL by its UTF-16 path, finds its undecorated
// BASSplugin export, serves it the add-on service table in the standard call convention, opens files
// through it and unloads it. The plug-in is the Linux tests' module (tests/bass/test_plugin.cpp).
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bass_addon.h"
#include "bass_test_util.h"
#include "test_plugin.h"
#include "thread_annotations.h"

namespace {

using basstest::BassTest;

// Checks plug-in loading by setting the test plug-in's own log messages beside the values that the
// BASS calls return. The fixture empties the shared list and registers Record as the observer
// before a test body runs; messages then arrive through Record, and Heard looks them up. Both take
// the mutex, so a message may come from a thread other than the test's. Modules are loaded from
// the folder of the test program, and files to open are made in the temporary folder.
vg::Mutex g_events_mutex;
std::vector<std::string> g_events GUARDED_BY(g_events_mutex);

void Record(const char* event) {
  vg::MutexLock lock(g_events_mutex);
  g_events.emplace_back(event);
}

// Matches the whole text of an event, over everything recorded since SetUp. It tells neither order
// nor count, so a repeated event looks the same as a single one.
bool Heard(const std::string& event) {
  vg::MutexLock lock(g_events_mutex);
  for (const std::string& e : g_events) {
    if (e == event) return true;
  }
  return false;
}

std::filesystem::path ProgramFolder() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).parent_path();
}

// A file named `name` in the temporary folder; its content does not matter to the test plug-in.
std::filesystem::path TempFile(const std::wstring& name) {
  std::filesystem::path path = std::filesystem::temp_directory_path() / name;
  std::ofstream(path) << "test";
  return path;
}

class PluginLoadTest : public BassTest {
 protected:
  void SetUp() override {
    BassTest::SetUp();
    {
      // The inner block gives the mutex back before the observer is registered, because Record
      // locks the same mutex.
      vg::MutexLock lock(g_events_mutex);
      g_events.clear();
    }
    TestPluginLog_SetObserver(&Record);
  }
  void TearDown() override {
    BassTest::TearDown();
    // The observer goes last, so that messages sent during the base class's teardown still have a
    // receiver.
    TestPluginLog_SetObserver(nullptr);
  }
  HPLUGIN Load(const wchar_t* module) {
    const std::wstring path = (ProgramFolder() / module).wstring();
    return BASS_PluginLoad(path.c_str(), BASS_UNICODE);
  }
};

TEST_F(PluginLoadTest, ModuleIsAskedForBothFacesAndUnloadedByPluginFree) {
  HPLUGIN plugin = Load(L"bass_test_plugin_a.dll");
  ASSERT_NE(plugin, 0u) << BASS_ErrorGetCode();
  EXPECT_TRUE(Heard("query face=0"));
  EXPECT_TRUE(Heard("query face=1"));
  // A second load while the first is still in place yields no handle, and the error tells this
  // apart from a bad file.
  EXPECT_EQ(Load(L"bass_test_plugin_a.dll"), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
  EXPECT_TRUE(BASS_PluginFree(plugin));
  EXPECT_TRUE(Heard("unload"));
}

TEST_F(PluginLoadTest, WhatIsNoPluginIsRefusedWithItsCode) {
  EXPECT_EQ(Load(L"bass_not_a_plugin.dll"), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);
  EXPECT_EQ(Load(L"no_such_module.dll"), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
}

TEST_F(PluginLoadTest, ConfigurationOptionsReachThePlugin) {
  ASSERT_NE(Load(L"bass_test_plugin_a.dll"), 0u);
  EXPECT_TRUE(BASS_SetConfig(kTestConfigOption, 1234));
  EXPECT_EQ(BASS_GetConfig(kTestConfigOption), 1234u);
}

TEST_F(PluginLoadTest, FilesOpenThroughThePluginAndEndAfterTheirLastByte) {
  ASSERT_NE(Load(L"bass_test_plugin_a.dll"), 0u);
  // The space and the accented letters make the name differ between UTF-16 and UTF-8: U+00E9 is
  // one unit in the former and two bytes in the latter.
  const std::filesystem::path tone = TempFile(L"plugin \u00e9t\u00e9.tone");
  HSTREAM stream =
      BASS_StreamCreateFile(FALSE, tone.wstring().c_str(), 0, 0, BASS_UNICODE | BASS_STREAM_DECODE);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  // The plug-in asked for the name in both forms and got the file's own path each time.
  const std::u8string name = tone.u8string();
  const std::string name8(name.begin(), name.end());
  EXPECT_TRUE(Heard("name asked=utf16 got=utf16 " + name8));
  EXPECT_TRUE(Heard("name asked=utf8 got=utf8 " + name8));
  EXPECT_EQ(BASS_ChannelGetLength(stream, BASS_POS_BYTE), QWORD{kTestToneBytes});
  // The 1000 spare bytes make each request larger than what is left, so a stream that ran past its
  // end would push `got` over the expected total.
  std::vector<char> buffer(kTestToneBytes + 1000);
  DWORD got = 0;
  while (got < kTestToneBytes) {
    DWORD bytes = BASS_ChannelGetData(stream, buffer.data() + got, DWORD(buffer.size() - got));
    // Checked before the addition, since adding 0xFFFFFFFF wraps: 500 would become 499 and the
    // loop would go on.
    ASSERT_NE(bytes, DWORD(-1)) << BASS_ErrorGetCode();
    got += bytes;
  }
  EXPECT_EQ(got, kTestToneBytes);
  EXPECT_EQ(BASS_ChannelGetData(stream, buffer.data(), 100), DWORD(-1));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
  EXPECT_TRUE(BASS_StreamFree(stream));
  EXPECT_TRUE(Heard("free"));
  std::filesystem::remove(tone);
}

TEST_F(PluginLoadTest, FilesThePluginRefusesOrThatAreMissingReportTheirCodes) {
  ASSERT_NE(Load(L"bass_test_plugin_a.dll"), 0u);
  const std::filesystem::path other = TempFile(L"plugin.other");
  EXPECT_EQ(BASS_StreamCreateFile(FALSE, other.wstring().c_str(), 0, 0, BASS_UNICODE | BASS_STREAM_DECODE), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), 2004);
  std::filesystem::remove(other);
  // The same call with the same path: only the file's absence turns the error from 2004 into
  // BASS_ERROR_FILEOPEN.
  EXPECT_EQ(BASS_StreamCreateFile(FALSE, other.wstring().c_str(), 0, 0, BASS_UNICODE | BASS_STREAM_DECODE), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
}

}  // namespace
