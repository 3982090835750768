// The interface of the test plug-in modules (test_plugin.cpp) as the tests see it: the test installs
// an observer in the small log library that the modules and the test share, and hears every call
// that BASS makes into a module, as one line of text each, from its load to its unload.
//
// What the module does with a file depends on the end of its name:
//   ".tone"     a 16-bit stereo 44100 Hz stream of a 440 Hz sine, 1 s long (176400 bytes)
//   ".overrun"  a stream whose procedure answers 0xFFFFFFFF
//   ".toomuch"  a stream whose procedure answers 4 bytes more than it was asked for
//   anything else: refused with the module's refusal code (2004 for module A, 2002 for module B)
#pragma once

#include <cstdint>

#include "win32_types.h"

using TestPluginObserver = void(const char* event);

// Exported by the log library, imported by the modules and the test.
#ifdef VG_BUILDING_TEST_PLUGIN_LOG
#define VG_TEST_PLUGIN_LOG_API VG_EXPORT
#else
#define VG_TEST_PLUGIN_LOG_API VG_IMPORT
#endif

extern "C" {
VG_TEST_PLUGIN_LOG_API void TestPluginLog_SetObserver(TestPluginObserver* observer);
VG_TEST_PLUGIN_LOG_API void TestPluginLog_Report(const char* event);
}

inline constexpr uint32_t kTestToneRate = 44100;
inline constexpr uint32_t kTestToneBytes = 176400;
inline constexpr double kTestToneHz = 440;
// Channel attributes the module serves: one it stores, one it refuses with a code of its own.
inline constexpr uint32_t kTestAttribStored = 0x90001;
inline constexpr uint32_t kTestAttribRefused = 0x90005;
inline constexpr int kTestAttribRefusedCode = 2003;
// Set: the slot waits up to kTestWaitMs for the stream's procedure to be called, then reports
// "attribute 589830 done" and answers whether it was (BASS_ERROR_TIMEOUT when not).
inline constexpr uint32_t kTestAttribWaitForRead = 0x90006;
inline constexpr int kTestWaitMs = 2000;
// A byte position whose seek waits as that attribute does, then reports "set pos=4 done".
inline constexpr uint64_t kTestWaitingPosition = 4;
// Configuration option the module serves.
inline constexpr uint32_t kTestConfigOption = 0x90001;
