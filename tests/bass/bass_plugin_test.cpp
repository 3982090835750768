// libbass with plug-in modules: loading, configuration routing, add-on streams made through the
// service table and served by the function table's slots, error codes, and freeing with the plug-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bass_addon.h"
#include "bassmix.h"
#include "bass_test_util.h"
#include "fixtures.h"
#include "test_plugin.h"
#include "thread_annotations.h"
#include "tone_analysis.h"

namespace {

using basstest::BassTest;

// Needed because the module reports from whichever thread makes the BASS call, and some tests call
// from several threads while the test thread takes events.
vg::Mutex g_events_mutex;
std::vector<std::string> g_events GUARDED_BY(g_events_mutex);

// Set as the test module's observer. The text is copied into a string, so an event does not depend
// on the module's own buffer.
void Observe(const char* event) {
  vg::MutexLock lock(g_events_mutex);
  g_events.push_back(event);
}

// Takes the list and leaves it empty in one locked step, so an event from another thread is
// neither lost nor seen twice. Tests call it before a step to drop what came earlier, and after it
// to see what that step caused.
std::vector<std::string> TakeEvents() {
  vg::MutexLock lock(g_events_mutex);
  return std::exchange(g_events, {});
}

// Compares whole strings, so an event has to match with all its numbers.
bool Has(const std::vector<std::string>& events, const std::string& event) {
  return std::find(events.begin(), events.end(), event) != events.end();
}

// The position of the first match, or -1 when there is none. As -1 is less than every real
// position, a test that compares order must also check that the earlier event is there at all.
long IndexOf(const std::vector<std::string>& events, const std::string& event) {
  auto it = std::find(events.begin(), events.end(), event);
  return it == events.end() ? -1 : long(it - events.begin());
}

std::string Module(const char* name) { return vgtest::BinDir() + "/" + name; }

// An empty file whose name tells the test module what to serve.
std::string TestFile(const std::string& name) {
  std::filesystem::path path = std::filesystem::path(vgtest::FixtureDir()) / "bass_plugin" / name;
  // Made first, because ofstream creates no directories. The file itself must exist, since BASS
  // refuses a path it cannot open before it asks any plug-in.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << "test";
  return path;
}

// Counts the process's open descriptors. The iterator's own descriptor for the directory is
// counted too, the same in each call, so only differences between two counts have a meaning.
int OpenFileCount() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

// Runs each test with the event list connected to the test module, and offers helpers to load
// module A and open its tone file. Tests make BASS calls and then compare both the result and the
// slots that the module reports as called.
class PluginTest : public BassTest {
 protected:
  void SetUp() override {
    BassTest::SetUp();
    TestPluginLog_SetObserver(&Observe);
    // Drops events left by the test before, including those its TearDown caused.
    TakeEvents();
  }
  // The observer stays set while the base class tears down, so whatever is reported then lands in
  // the list and is dropped by the next SetUp.
  void TearDown() override {
    BassTest::TearDown();
    TestPluginLog_SetObserver(nullptr);
  }
  HPLUGIN LoadA() {
    HPLUGIN plugin = BASS_PluginLoad(Module("libbass_test_plugin_a.so").c_str(), 0);
    // A function that returns a value cannot use ASSERT, so a failed load is recorded here and the
    // test goes on with handle 0.
    EXPECT_NE(plugin, 0u) << BASS_ErrorGetCode();
    return plugin;
  }
  // A decoding stream by default: nothing plays it, and the test pulls the data itself with
  // BASS_ChannelGetData, so it decides when the stream procedure runs.
  HSTREAM OpenTone(DWORD flags = BASS_STREAM_DECODE) {
    HSTREAM stream = BASS_StreamCreateFile(FALSE, TestFile("a.tone").c_str(), 0, 0, flags);
    EXPECT_NE(stream, 0u) << BASS_ErrorGetCode();
    return stream;
  }
};

TEST_F(PluginTest, LoadAsksForBothFacesAndRefusesWhatIsNoPlugin) {
  // Two failures are kept apart: a module that cannot be opened gives FILEOPEN, one that opens but
  // is no plug-in gives FILEFORM.
  EXPECT_EQ(BASS_PluginLoad(Module("libno_such_module.so").c_str(), 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
  EXPECT_EQ(BASS_PluginLoad(Module("libbass_not_a_plugin.so").c_str(), 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);

  std::u16string wide = u"";
  // Turns each byte into one UTF-16 unit, which is right only while the path is plain ASCII.
  for (char c : Module("libbass_test_plugin_a.so")) wide += char16_t(c);
  HPLUGIN plugin = BASS_PluginLoad(wide.c_str(), BASS_UNICODE);
  ASSERT_NE(plugin, 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
  std::vector<std::string> events = TakeEvents();
  EXPECT_TRUE(Has(events, "query face=0"));
  EXPECT_TRUE(Has(events, "query face=1"));

  // The same module is refused while it is loaded, this time by its narrow path. The refusal
  // leaves the first handle valid, as the successful free below shows.
  EXPECT_EQ(BASS_PluginLoad(Module("libbass_test_plugin_a.so").c_str(), 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ALREADY);
  EXPECT_TRUE(BASS_PluginFree(plugin));
  EXPECT_FALSE(BASS_PluginFree(plugin));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
}

TEST_F(PluginTest, ConfigurationOptionsReachThePluginUntilItIsUnloaded) {
  // With no plug-in loaded nobody knows the option, so BASS itself answers ILLTYPE. The same call
  // succeeds once the module is there.
  EXPECT_FALSE(BASS_SetConfig(kTestConfigOption, 7));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);

  HPLUGIN plugin = LoadA();
  TakeEvents();
  EXPECT_TRUE(BASS_SetConfig(kTestConfigOption, 0x1234));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
  EXPECT_EQ(BASS_GetConfig(kTestConfigOption), 0x1234u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
  // The option is logged in decimal: 589825 is 0x90001. The flags tell the directions apart, 1 for
  // the set and 0 for the get.
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"config option=589825 flags=1", "config option=589825 flags=0"}));

  // The module is loaded but does not serve this option, so the answer is the same as without a
  // plug-in. A get has no FALSE to return and reports the failure as DWORD(-1).
  EXPECT_FALSE(BASS_SetConfig(0x90002, 1));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);
  EXPECT_EQ(BASS_GetConfig(0x90002), DWORD(-1));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);

  EXPECT_EQ(BASS_GetConfigPtr(0x8001), nullptr);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);

  ASSERT_TRUE(BASS_PluginFree(plugin));
  EXPECT_TRUE(Has(TakeEvents(), "unload"));
  // The empty event list shows that the option is no longer routed to the unloaded module.
  EXPECT_FALSE(BASS_SetConfig(kTestConfigOption, 1));
  EXPECT_TRUE(TakeEvents().empty());
}

// Opens one file by a UTF-16 and by a UTF-8 name. The module asks for the name in both encodings
// each time, so BASS has to convert whichever form the caller did not give.
TEST_F(PluginTest, StreamIsMadeThroughTheServiceTableWithTheFileNameInBothForms) {
  LoadA();
  std::string path = TestFile("t\xC3\xB6n.tone");  // "tön.tone"
  std::u16string wide;
  for (char16_t c : vgtest::BinDir()) (void)c;
  // UTF-16 of the path: ASCII except the one o-umlaut.
  for (size_t i = 0; i < path.size(); ++i) {
    // U+00F6 is the two bytes C3 B6 in UTF-8. The first is replaced by the single UTF-16 unit, and
    // the extra step of i passes over the second.
    if (path[i] == '\xC3') {
      wide += u'\u00F6';
      ++i;
    } else {
      wide += char16_t(path[i]);
    }
  }
  TakeEvents();
  HSTREAM stream = BASS_StreamCreateFile(FALSE, wide.c_str(), 0, 0, BASS_UNICODE | BASS_STREAM_DECODE);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
  std::vector<std::string> events = TakeEvents();
  // The caller's flags reach the module unchanged, BASS_UNICODE included.
  EXPECT_TRUE(Has(events, "create flags=" + std::to_string(BASS_UNICODE | BASS_STREAM_DECODE)));
  EXPECT_TRUE(Has(events, "name asked=utf16 got=utf16 " + path));
  EXPECT_TRUE(Has(events, "name asked=utf8 got=utf8 " + path));

  // The opposite direction: given in UTF-8, the name must also come back as UTF-16.
  HSTREAM narrow = BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_STREAM_DECODE);
  ASSERT_NE(narrow, 0u);
  events = TakeEvents();
  EXPECT_TRUE(Has(events, "name asked=utf8 got=utf8 " + path));
  EXPECT_TRUE(Has(events, "name asked=utf16 got=utf16 " + path));

  BASS_CHANNELINFO info{};
  ASSERT_TRUE(BASS_ChannelGetInfo(stream, &info));
  // Frequency, channels and flags are those the stream was made with; the type comes from the info
  // slot, whose call is checked at the end.
  EXPECT_EQ(info.freq, kTestToneRate);
  EXPECT_EQ(info.chans, 2u);
  EXPECT_EQ(info.flags, BASS_UNICODE | BASS_STREAM_DECODE);
  EXPECT_EQ(info.ctype, 0x90001u);  // from the add-on's info slot
  EXPECT_NE(info.plugin, 0u);
  ASSERT_NE(info.filename, nullptr);
  EXPECT_EQ(std::string(info.filename), path);
  EXPECT_TRUE(Has(TakeEvents(), "info freq=44100"));
}

TEST_F(PluginTest, DataIsPulledThroughTheStreamProcedureUntilItEnds) {
  LoadA();
  HSTREAM stream = OpenTone();
  std::vector<float> samples = basstest::ReadFloats(stream, 2, kTestToneRate * 2);
  // 44100 frames of 2 channels with 2 bytes each are 176400 bytes; divided by 2 bytes a sample,
  // that gives 88200 floats.
  EXPECT_EQ(samples.size(), kTestToneBytes / 2);  // 1 s of 16-bit stereo, as floats
  std::vector<float> left = vgtest::Channel(samples, 2, 0);
  EXPECT_NEAR(vgtest::ToneFrequency(left, kTestToneRate), kTestToneHz, 0.5);
  EXPECT_NEAR(basstest::Amplitude(left), 0.5, 0.01);

  char buffer[64];
  // Past the end a read answers DWORD(-1) with ENDED, not a count of 0, and the channel counts as
  // stopped although its handle is still valid.
  EXPECT_EQ(BASS_ChannelGetData(stream, buffer, sizeof buffer), DWORD(-1));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
  EXPECT_EQ(BASS_ChannelIsActive(stream), BASS_ACTIVE_STOPPED);
}

// Covers stream procedures that claim more bytes than they were asked for. BASS must drop the
// whole answer and treat the stream as ended, since the count cannot be believed.
TEST_F(PluginTest, AProcedureThatAnswersMoreThanAskedEndsTheStreamWithNoData) {
  LoadA();
  for (const char* name : {"x.overrun", "x.toomuch"}) {
    SCOPED_TRACE(name);
    HSTREAM stream = BASS_StreamCreateFile(FALSE, TestFile(name).c_str(), 0, 0, BASS_STREAM_DECODE);
    ASSERT_NE(stream, 0u);
    TakeEvents();
    std::vector<uint8_t> buffer(4000, 0xAB);
    EXPECT_EQ(BASS_ChannelGetData(stream, buffer.data(), 4000), DWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    EXPECT_EQ(BASS_ChannelGetData(stream, buffer.data(), 4000), DWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);
    // Asked once; the second read did not call the procedure again.
    EXPECT_EQ(TakeEvents(), std::vector<std::string>{"proc length=4000"});
    // The module's position slot adds 1 to the count BASS hands it, so 1 means that BASS counted 0
    // bytes: nothing of the excessive answer was added.
    EXPECT_EQ(BASS_ChannelGetPosition(stream, BASS_POS_BYTE), 1u);  // the add-on's answer: 0 + 1
  }
}

// Follows length, seek and position calls into the slots. A seek goes to the check slot first, and
// only when that agrees does the set slot run.
TEST_F(PluginTest, SlotsAnswerLengthAndPositionWithCheckBeforeSet) {
  LoadA();
  HSTREAM stream = OpenTone();
  TakeEvents();

  EXPECT_EQ(BASS_ChannelGetLength(stream, BASS_POS_BYTE), kTestToneBytes);
  // The mode is passed on as it is, even one other than bytes; the module's log shows the 3.
  EXPECT_EQ(BASS_ChannelGetLength(stream, 3), kTestToneBytes);
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"length mode=0", "length mode=3"}));

  // At the length: refused by the check with the add-on's code; the set slot is not called.
  EXPECT_FALSE(BASS_ChannelSetPosition(stream, kTestToneBytes, BASS_POS_BYTE));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_POSITION);
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"check pos=176400 mode=0"});
  // Mode 1 is refused with a different code than a position out of range, and again the caller
  // gets that code.
  EXPECT_FALSE(BASS_ChannelSetPosition(stream, 0, 1));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_NOTAVAIL);
  TakeEvents();

  // 176400 - 4 = 176396, the start of the last frame: 2 channels of 2 bytes each.
  EXPECT_TRUE(BASS_ChannelSetPosition(stream, kTestToneBytes - 4, BASS_POS_BYTE));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_OK);
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"check pos=176396 mode=0", "set pos=176396 mode=0"}));

  // The position slot is given BASS's own count: the position set, plus what was read since.
  char frame[4];
  EXPECT_EQ(BASS_ChannelGetData(stream, frame, 4), 4u);
  TakeEvents();
  // BASS counts 176396 + 4 = 176400 and gives that to the slot, which adds 1. The caller sees
  // 176401, so the slot's answer is used and not BASS's own count.
  EXPECT_EQ(BASS_ChannelGetPosition(stream, BASS_POS_BYTE), kTestToneBytes + 1);
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"position pos=176400 mode=0"});

  // The stream has ended; setting its position revives it.
  EXPECT_EQ(BASS_ChannelGetData(stream, frame, 4), DWORD(-1));
  // Without clearing the ended state, the read after this seek would still fail with ENDED.
  EXPECT_TRUE(BASS_ChannelSetPosition(stream, 0, BASS_POS_BYTE));
  EXPECT_EQ(BASS_ChannelGetData(stream, frame, 4), 4u);
}

TEST_F(PluginTest, AttributesBassDoesNotServeGoToTheAttributeSlot) {
  LoadA();
  HSTREAM stream = OpenTone();
  TakeEvents();

  // 589825 is 0x90001 again, here as an attribute. Reading it back gives what the slot stored, and
  // the log shows one call for the set and one for the get.
  EXPECT_TRUE(BASS_ChannelSetAttribute(stream, kTestAttribStored, 2.5f));
  float value = 0;
  EXPECT_TRUE(BASS_ChannelGetAttribute(stream, kTestAttribStored, &value));
  EXPECT_EQ(value, 2.5f);
  EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"attribute 589825 set=1 value=2.5",
                                                    "attribute 589825 set=0 value=0"}));

  // The slot's own error code has to reach the caller. An attribute that neither BASS nor the
  // module knows gives ILLTYPE.
  EXPECT_FALSE(BASS_ChannelSetAttribute(stream, kTestAttribRefused, 1.0f));
  EXPECT_EQ(BASS_ErrorGetCode(), kTestAttribRefusedCode);
  EXPECT_FALSE(BASS_ChannelSetAttribute(stream, 0x90009, 1.0f));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLTYPE);
  TakeEvents();

  // BASS's own attributes stay with BASS.
  EXPECT_TRUE(BASS_ChannelSetAttribute(stream, BASS_ATTRIB_VOL, 0.25f));
  EXPECT_TRUE(BASS_ChannelGetAttribute(stream, BASS_ATTRIB_VOL, &value));
  EXPECT_EQ(value, 0.25f);
  EXPECT_TRUE(BASS_ChannelGetAttribute(stream, BASS_ATTRIB_FREQ, &value));
  EXPECT_EQ(value, float(kTestToneRate));
  // An empty list proves that neither volume nor frequency was offered to the module's attribute
  // slot.
  EXPECT_TRUE(TakeEvents().empty());
}

// An add-on's attribute and seek slots may wait (an add-on stream's play and seek wait for its
// graph): the stream's reader, a mixer pulling all its sources among them, goes on meanwhile, and a
// free waits for the slot to finish before the add-on lets go of its stream.
TEST_F(PluginTest, SlotsThatWaitHoldUpNeitherTheReaderNorThePluginsFree) {
  // One slot that waits, and the events it reports. The calls are lambdas without captures, so
  // they convert to plain function pointers.
  struct Case {
    const char* what;
    BOOL (*call)(HSTREAM);
    const char* started;  // the module's report when the slot begins, and when it is done
    const char* done;
  };
  const Case cases[] = {
      {"attribute", [](HSTREAM s) { return BASS_ChannelSetAttribute(s, kTestAttribWaitForRead, 1.0f); },
       "attribute 589830 set=1 value=1", "attribute 589830 done"},
      {"seek", [](HSTREAM s) { return BASS_ChannelSetPosition(s, kTestWaitingPosition, BASS_POS_BYTE); },
       "set pos=4 mode=0", "set pos=4 done"},
  };
  LoadA();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HSTREAM stream = OpenTone();
    // Atomic, because the loop below polls it while the other thread sets it. The plain `answered`
    // is read only after the join.
    std::atomic<bool> done{false};
    BOOL answered = FALSE;
    std::thread caller([&] {
      answered = c.call(stream);
      done = true;
    });
    char buffer[64];
    // These reads are what the slot waits for. If BASS held the stream's lock during the slot, the
    // read would block, the slot would see none and the call would fail.
    while (!done) {
      BASS_ChannelGetData(stream, buffer, sizeof buffer);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    caller.join();
    EXPECT_TRUE(answered) << "the read waited for the slot: " << BASS_ErrorGetCode();

    // The first round has already reported the same start event; left in the list, it would end
    // the polling below before the second call has begun.
    TakeEvents();
    std::thread waiting([&] { c.call(stream); });
    while (!Has(TakeEvents(), c.started)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Called while the slot is known to be running, and nobody reads the stream now. The free must
    // wait for the slot instead of pulling the stream away from under it.
    EXPECT_TRUE(BASS_StreamFree(stream));
    waiting.join();
    const std::vector<std::string> events = TakeEvents();
    ASSERT_GE(IndexOf(events, "free"), 0);
    EXPECT_GE(IndexOf(events, c.done), 0);
    // The slot's end has to come before the add-on's free; the two checks above rule out the -1 of
    // a missing event.
    EXPECT_LT(IndexOf(events, c.done), IndexOf(events, "free"));
  }
}

// While a slot waits, a length, position or info query from another thread waits for it too, but
// without the stream's lock: the mixer that reads the stream goes on (the waiting seek slot ends
// only once it sees the stream read, so a held-up read would stall it for the module's whole wait).
TEST_F(PluginTest, QueriesWaitingForASlotHoldUpNoMixerRead) {
  // One query for each of the position, length and info slots. The answers are ignored, as only
  // the waiting matters here.
  struct Case {
    const char* what;
    void (*query)(HSTREAM);
  };
  const Case cases[] = {
      {"position", [](HSTREAM s) { BASS_ChannelGetPosition(s, BASS_POS_BYTE); }},
      {"length", [](HSTREAM s) { BASS_ChannelGetLength(s, BASS_POS_BYTE); }},
      {"info", [](HSTREAM s) {
         BASS_CHANNELINFO info{};
         BASS_ChannelGetInfo(s, &info);
       }},
  };
  LoadA();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HSTREAM stream = OpenTone();
    HSTREAM mixer = BASS_Mixer_StreamCreate(kTestToneRate, 2, BASS_STREAM_DECODE);
    ASSERT_TRUE(BASS_Mixer_StreamAddChannel(mixer, stream, 0)) << BASS_ErrorGetCode();
    TakeEvents();
    // Starts the seek in its own thread and goes on only once the set slot has reported in, so the
    // query below meets a slot that is already waiting.
    std::thread seeking([&] { BASS_ChannelSetPosition(stream, kTestWaitingPosition, BASS_POS_BYTE); });
    while (!Has(TakeEvents(), "set pos=4 mode=0")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::atomic<bool> asked{false};
    std::thread querying([&] {
      c.query(stream);
      asked = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the query now waits for the slot
    // The query must not have returned while the seek slot is running.
    EXPECT_FALSE(asked);

    const auto before = std::chrono::steady_clock::now();
    char buffer[64];
    // The mixer reads its source to fill the buffer, and that read lets the seek slot finish. A
    // query that waited with the stream's lock held would block it, and the time limit would show
    // that.
    EXPECT_NE(BASS_ChannelGetData(mixer, buffer, sizeof buffer), 0xFFFFFFFFu) << BASS_ErrorGetCode();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
    // Both threads use the stream handle, so they are joined before it is freed.
    seeking.join();
    querying.join();
    EXPECT_TRUE(Has(TakeEvents(), "set pos=4 done"));
    // The mixer goes first, so it no longer has the stream as a source when that is freed.
    BASS_StreamFree(mixer);
    BASS_StreamFree(stream);
  }
}

TEST_F(PluginTest, FilesThatNoPluginOpensReportTheLastPluginsCode) {
  EXPECT_EQ(BASS_StreamCreateFile(FALSE, TestFile("x.refuse").c_str(), 0, 0, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEFORM);  // no plug-in at all

  LoadA();
  // Taken after module A is loaded, so the comparison near the end sees only files left open by
  // streams.
  int files_before = OpenFileCount();
  EXPECT_EQ(BASS_StreamCreateFile(FALSE, TestFile("x.refuse").c_str(), 0, 0, 0), 0u);
  // With module A alone its code, 2004, is reported; once B is loaded too, B is asked after A and
  // its 2002 replaces it.
  EXPECT_EQ(BASS_ErrorGetCode(), 2004);
  ASSERT_NE(BASS_PluginLoad(Module("libbass_test_plugin_b.so").c_str(), 0), 0u);
  TakeEvents();
  EXPECT_EQ(BASS_StreamCreateFile(FALSE, TestFile("x.refuse").c_str(), 0, 0, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), 2002);  // module B, loaded last, refused last
  const std::vector<std::string> events = TakeEvents();
  // rfind with position 0 tests for a prefix, so create events count whatever their flags. Two of
  // them mean that each module was asked once.
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [](const std::string& e) { return e.rfind("create", 0) == 0; }),
            2);
  // Module A, first in load order, takes what it can open.
  HSTREAM stream = OpenTone();
  EXPECT_NE(stream, 0u);
  BASS_StreamFree(stream);
  EXPECT_EQ(OpenFileCount(), files_before);  // refused and freed files are closed

  TakeEvents();
  // A missing file fails in BASS itself, with FILEOPEN in place of a plug-in's code. A null name
  // ends the same way.
  EXPECT_EQ(BASS_StreamCreateFile(FALSE, (vgtest::FixtureDir() + "/no/such.tone").c_str(), 0, 0, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
  EXPECT_TRUE(TakeEvents().empty());  // no plug-in was asked
  EXPECT_EQ(BASS_StreamCreateFile(FALSE, nullptr, 0, 0, 0), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_FILEOPEN);
}

// Frees one stream by hand and leaves two for BASS_PluginFree. The module's code must still be
// there when its free slots run, so the unload has to come last.
TEST_F(PluginTest, StreamsAreFreedOnceAndBeforeTheirModuleUnloads) {
  HPLUGIN plugin = LoadA();
  int files_before = OpenFileCount();
  HSTREAM first = OpenTone();
  HSTREAM second = OpenTone();
  HSTREAM third = OpenTone();
  EXPECT_EQ(OpenFileCount(), files_before + 3);  // each stream holds its file
  TakeEvents();

  EXPECT_TRUE(BASS_StreamFree(first));
  // The exact list shows a single call of the free slot; the second free below fails on the handle
  // and does not reach the module.
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"free"});
  EXPECT_FALSE(BASS_StreamFree(first));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  EXPECT_TRUE(TakeEvents().empty());

  ASSERT_TRUE(BASS_PluginFree(plugin));
  std::vector<std::string> events = TakeEvents();
  EXPECT_EQ(std::count(events.begin(), events.end(), "free"), 2);
  EXPECT_LT(IndexOf(events, "free"), IndexOf(events, "unload"));
  // With the unload as the last event, both frees came before it, not just the first one that
  // IndexOf finds.
  EXPECT_EQ(events.back(), "unload");
  EXPECT_EQ(OpenFileCount(), files_before);
  // The handles died with the plug-in, so they fail with HANDLE and not with ENDED.
  for (HSTREAM stream : {second, third}) {
    char buffer[4];
    EXPECT_EQ(BASS_ChannelGetData(stream, buffer, 4), DWORD(-1));
    EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  }
}

TEST_F(PluginTest, BassFreeReleasesAddonStreams) {
  LoadA();
  HSTREAM stream = OpenTone();
  TakeEvents();
  ASSERT_TRUE(BASS_Free());
  EXPECT_EQ(TakeEvents(), std::vector<std::string>{"free"});
  // A stopped channel also answers 0 here, so only the error code shows that the handle is gone.
  EXPECT_FALSE(BASS_ChannelIsActive(stream));
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_HANDLE);
  // BASS_Free ended the initialised state, so BASS is started again before the fixture's TearDown
  // runs.
  ASSERT_TRUE(BASS_Init(0, 44100, 0, 0, nullptr));
}

// Calls the service table directly, as an add-on would, with good and bad arguments.
TEST_F(PluginTest, ServiceTableOffersTheFiveEntries) {
  const void* table = BASS_GetConfigPtr(BASS_CONFIG_ADDON);
  ASSERT_NE(table, nullptr);
  auto* entries = static_cast<void* const*>(table);
  // Add-ons find these entries by their fixed index, so they have to stay in these places.
  for (int entry : {0, 1, 2, 14, 15}) EXPECT_NE(entries[entry], nullptr) << entry;
  // A code set through the table is the one BASS_ErrorGetCode returns, even one that is an
  // add-on's own.
  BassServiceEntry<BASS_SERVICE_SETERROR>(table, 0)(2005);
  EXPECT_EQ(BASS_ErrorGetCode(), 2005);
  EXPECT_EQ(BASS_ErrorGetCode(), 2005);  // reading keeps it
  // Files that BASS did not open are refused rather than trusted.
  BOOL unicode = TRUE;
  int bogus = 0;
  auto* name = BassServiceEntry<BASS_SERVICE_GETFILENAME>(table, 14);
  // The address of a local int stands for a file BASS never opened. The entries have to recognise
  // that without reading it as a file, and answer null and FALSE.
  EXPECT_EQ(name(reinterpret_cast<BASSFILE>(&bogus), &unicode), nullptr);
  EXPECT_FALSE(BassServiceEntry<BASS_SERVICE_SETSTREAM>(table, 15)(reinterpret_cast<BASSFILE>(&bogus), 1));
  // The create-stream entry wants a function table.
  EXPECT_EQ(BassServiceEntry<BASS_SERVICE_CREATESTREAM>(table, 2)(44100, 2, 0, STREAMPROC_PUSH, nullptr, nullptr), 0u);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ILLPARAM);
}

}  // namespace
