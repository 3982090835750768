// The add-on as a Windows host uses it: vidgraph.dll loaded by bass.dll from the program's folder,
// files opened with BASS_StreamCreateFile, audio read as a decoding channel and compared with what
// the ffmpeg command line decodes of the same file, the picture read back from the screen (the
// video renderers' own GetCurrentImage is not implemented everywhere), positions, the end, and the
// renderer that the graph took, found through the graph's entry in the running object table.
//
// The media are made before the tests by make_fixtures.sh (VG_FIXTURE_DIR, a Unix path).
// VG_HIDE_CLASS names a class ("{...}") whose registration the run hides, as on a system without it.
#include <gtest/gtest.h>
#include <windows.h>
#include <objbase.h>
#include <dshow.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bass.h"
#include "com_ptr.h"
#include "tone_analysis.h"
#include "vidgraph.h"

namespace {

constexpr int kRate = 48000;
constexpr DWORD kFail = 0xFFFFFFFF;

std::string Env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

// A fixture's Windows path: the Unix folder through drive Z:, which Wine maps to the root.
std::wstring FixturePath(const std::string& name) {
  std::string unix_path = Env("VG_FIXTURE_DIR") + "/" + name;
  std::wstring path = L"Z:";
  for (char c : unix_path) path += c == '/' ? L'\\' : wchar_t(c);
  return path;
}

std::string ReadText(const std::string& name) {
  std::ifstream in(Env("VG_FIXTURE_DIR") + "/" + name);
  std::string text;
  std::getline(in, text);
  return text;
}

double FixtureSeconds(const std::string& name) { return std::stod(ReadText(name + ".seconds")); }

// What ffmpeg decodes of the fixture's audio: float stereo at 48 kHz.
std::vector<float> FfmpegAudio(const std::string& name) {
  std::ifstream in(Env("VG_FIXTURE_DIR") + "/" + name + ".f32", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

// Handles the window's messages meanwhile: Wine shows and paints a window through its thread's queue.
void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void Wait(std::chrono::milliseconds time) {
  const auto until = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < until) {
    PumpMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Reads up to `frames` float stereo frames as the running graph delivers them; fewer when the
// stream ends (*end_code then says how) or 20 s pass.
std::vector<float> ReadFrames(HSTREAM stream, size_t frames, int* end_code = nullptr) {
  std::vector<float> audio(frames * 2);
  size_t got = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (got < audio.size() && std::chrono::steady_clock::now() < deadline) {
    DWORD bytes = BASS_ChannelGetData(stream, audio.data() + got, DWORD((audio.size() - got) * sizeof(float)));
    if (bytes == kFail) {
      if (end_code) *end_code = BASS_ErrorGetCode();
      break;
    }
    got += bytes / sizeof(float);
    if (bytes == 0) {
      PumpMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  audio.resize(got);
  return audio;
}

// The signal-to-noise ratio in dB of `got` (a channel of the add-on's audio, taken from
// `from_seconds` of the file on) against ffmpeg's decode, after the lag that best aligns them; the
// lag in *lag.
double SnrAgainstFfmpeg(const std::vector<float>& got, const std::vector<float>& reference, double from_seconds,
                        long* lag) {
  std::vector<float> want(reference.begin() + std::min(reference.size(), size_t(from_seconds * kRate)),
                          reference.end());
  *lag = vgtest::BestLag(got, want, 2400);
  double signal = 0, noise = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    const long j = long(i) + *lag;
    if (j < 0 || size_t(j) >= want.size()) continue;
    signal += double(want[size_t(j)]) * want[size_t(j)];
    noise += (double(got[i]) - want[size_t(j)]) * (double(got[i]) - want[size_t(j)]);
  }
  return noise == 0 ? 200.0 : 10 * std::log10(signal / noise);
}

// A top-level window of the test's own that the add-on paints into.
class TestWindow {
 public:
  TestWindow(int width, int height) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"vg_test_window";
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    RegisterClassW(&window_class);
    RECT frame{0, 0, width, height};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    window_ = CreateWindowExW(WS_EX_TOPMOST, L"vg_test_window", L"vidgraph test", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                              0, 0, frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                              window_class.hInstance, nullptr);
    Wait(std::chrono::milliseconds(200));
  }
  ~TestWindow() { DestroyWindow(window_); }
  HWND handle() const { return window_; }

  // The client area's pixels as the screen shows them (0x00RRGGBB), read from the display server.
  std::vector<uint32_t> ReadPixels(int* width, int* height) const {
    RECT client;
    GetClientRect(window_, &client);
    POINT origin{0, 0};
    ClientToScreen(window_, &origin);
    *width = client.right;
    *height = client.bottom;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = *width;
    info.bmiHeader.biHeight = -*height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, *width, *height, screen, origin.x, origin.y, SRCCOPY);
    GdiFlush();
    std::vector<uint32_t> pixels(static_cast<uint32_t*>(bits), static_cast<uint32_t*>(bits) + *width * *height);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    for (uint32_t& p : pixels) p &= 0xFFFFFF;
    return pixels;
  }

 private:
  HWND window_ = nullptr;
};

// The names of the filters in the graphs that this process has in the running object table.
std::vector<std::wstring> GraphFilterNames() {
  std::vector<std::wstring> names;
  ComPtr<IRunningObjectTable> table;
  ComPtr<IEnumMoniker> monikers;
  if (FAILED(GetRunningObjectTable(0, table.Put())) || FAILED(table->EnumRunning(monikers.Put()))) return names;
  ComPtr<IMoniker> moniker;
  while (monikers->Next(1, moniker.Put(), nullptr) == S_OK) {
    ComPtr<IUnknown> object;
    if (FAILED(table->GetObject(moniker.get(), object.Put()))) continue;
    ComPtr<IFilterGraph> graph = object.As<IFilterGraph>();
    ComPtr<IEnumFilters> filters;
    if (!graph || FAILED(graph->EnumFilters(filters.Put()))) continue;
    ComPtr<IBaseFilter> filter;
    while (filters->Next(1, filter.Put(), nullptr) == S_OK) {
      FILTER_INFO info{};
      if (FAILED(filter->QueryFilterInfo(&info))) continue;
      if (info.pGraph) info.pGraph->Release();
      names.emplace_back(info.achName);
    }
  }
  return names;
}

bool HasFilter(const std::wstring& name) {
  for (const std::wstring& n : GraphFilterNames()) {
    if (n == name) return true;
  }
  return false;
}

// Hides a class's registration while it lives: its in-process server becomes a DLL that does not
// exist, so CoCreateInstance fails for it as on a system without the class. The registration comes
// back when the run ends.
class HiddenClass {
 public:
  explicit HiddenClass(const std::string& class_id) {
    if (class_id.empty()) return;
    const std::wstring key = L"CLSID\\" + std::wstring(class_id.begin(), class_id.end()) + L"\\InprocServer32";
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    wchar_t server[MAX_PATH] = {};
    DWORD bytes = sizeof(server) - sizeof(wchar_t);
    RegQueryValueExW(key_, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(server), &bytes);
    server_ = server;
    Set(L"vg-hidden-class.dll");
  }
  ~HiddenClass() {
    if (!key_) return;
    Set(server_);
    RegCloseKey(key_);
  }
  bool failed(const std::string& class_id) const { return !class_id.empty() && !key_; }

 private:
  void Set(const std::wstring& server) {
    RegSetValueExW(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                   DWORD((server.size() + 1) * sizeof(wchar_t)));
  }
  HKEY key_ = nullptr;
  std::wstring server_;
};

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  return folder.substr(0, folder.find_last_of(L'\\'));
}

class AddonOnWindows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hidden_ = std::make_unique<HiddenClass>(Env("VG_HIDE_CLASS"));
    ASSERT_FALSE(hidden_->failed(Env("VG_HIDE_CLASS"))) << "no registration of " << Env("VG_HIDE_CLASS");
    ASSERT_TRUE(BASS_Init(0, 44100, 0, 0, nullptr)) << BASS_ErrorGetCode();
    const std::wstring addon = ProgramFolder() + L"\\vidgraph.dll";
    plugin_ = BASS_PluginLoad(addon.c_str(), BASS_UNICODE);
    ASSERT_NE(plugin_, 0u) << BASS_ErrorGetCode();
  }
  static void TearDownTestSuite() {
    BASS_PluginFree(plugin_);
    BASS_Free();
    hidden_.reset();
  }
  void SetUp() override { ASSERT_TRUE(BASS_SetConfig(CONFIG_VIDEOWINDOW, IdFromWindow(window_.handle()))); }

  static HSTREAM Open(const std::string& name) {
    const std::wstring path = FixturePath(name);
    return BASS_StreamCreateFile(FALSE, path.c_str(), 0, 0, BASS_UNICODE | BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  }

  static uint32_t IdFromWindow(HWND window) { return uint32_t(reinterpret_cast<uintptr_t>(window)); }

  // The pixel at the centre of the window's client area as the screen shows it, 0x00RRGGBB; 0 (and a
  // failure) when the window could not be read.
  uint32_t CentrePixel() {
    int width = 0, height = 0;
    const std::vector<uint32_t> pixels = window_.ReadPixels(&width, &height);
    if (pixels.size() != size_t(width) * height || pixels.empty()) {
      ADD_FAILURE() << "the window's pixels could not be read";
      return 0;
    }
    return pixels[size_t(height / 2) * width + width / 2];
  }

  static std::unique_ptr<HiddenClass> hidden_;
  static HPLUGIN plugin_;
  TestWindow window_{320, 240};
};
std::unique_ptr<HiddenClass> AddonOnWindows::hidden_;
HPLUGIN AddonOnWindows::plugin_ = 0;

struct Format {
  const char* file;
  bool video;
  bool seeks;       // the platform's splitter seeks it during playback (see SeeksAndPlaysFromThere)
  long lag;         // where the platform's decoder starts against ffmpeg's, in frames at 48 kHz
  bool ends_whole;  // every sample reaches the end (see kFormats)
};

// The decoders' starts: ffmpeg drops an MP3's encoder and decoder delay, which the LAME header
// states (1105 frames at 44.1 kHz, 1203 at 48 kHz), and the platform's MP3 decoder plays them, as the
// system's own DirectShow decoder does; Wine's MP2 decoder starts 481 frames (10 ms) into what
// ffmpeg gives. Wine 8's MPEG-1 system stream splitter stops early: of this 3 s file about 2.4 s
// of audio reach the end (and, remuxed with other packet sizes, 2.93 s), the rest never leaves the
// splitter; the file's start and its content up to there are checked.
const Format kFormats[] = {
    {"av-h264-aac.mp4", true, false, 0, true},
    {"av-mpeg2-mp2.mpg", true, false, 481, false},
    {"tone.wav", false, true, 0, true},
    {"tone.mp3", false, true, -1203, true},
};

class EachFormat : public AddonOnWindows, public ::testing::WithParamInterface<Format> {};

// Opens, plays, and reads the whole file: its length, its audio against ffmpeg's decode, its
// picture in the window, the renderer, and the end (-1 with BASS_ERROR_ENDED after the last sample).
TEST_P(EachFormat, PlaysItsAudioAndPictureToTheEnd) {
  const Format& f = GetParam();
  HSTREAM stream = Open(f.file);
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  const double seconds = FixtureSeconds(f.file);
  EXPECT_NEAR(BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetLength(stream, BASS_POS_BYTE)), seconds, 0.05);
  BASS_CHANNELINFO info{};
  ASSERT_TRUE(BASS_ChannelGetInfo(stream, &info));
  EXPECT_EQ(info.freq, DWORD(kRate));
  EXPECT_EQ(info.chans, 2u);

  BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, 1.0f);
  int end_code = 0;
  std::vector<float> audio = ReadFrames(stream, size_t(seconds * kRate) + kRate, &end_code);
  EXPECT_EQ(end_code, BASS_ERROR_ENDED);
  if (f.ends_whole) {
    EXPECT_NEAR(double(audio.size() / 2), seconds * kRate, 0.05 * kRate);
  }
  EXPECT_EQ(BASS_ChannelGetData(stream, audio.data(), 8), kFail);
  EXPECT_EQ(BASS_ErrorGetCode(), BASS_ERROR_ENDED);

  const std::vector<float> reference = FfmpegAudio(f.file);
  for (int channel = 0; channel < 2; ++channel) {
    SCOPED_TRACE(channel);
    std::vector<float> got = vgtest::Channel(audio, 2, channel);
    got.resize(std::min(got.size(), size_t(kRate)));  // the first second
    long lag = 0;
    const double snr = SnrAgainstFfmpeg(got, vgtest::Channel(reference, 2, channel), 0, &lag);
    EXPECT_GT(snr, 30.0) << "lag " << lag;
    EXPECT_LE(std::abs(lag - f.lag), 96) << "the audio starts " << lag << " frames away from ffmpeg's";
    RecordProperty(channel == 0 ? "snr_left_db" : "snr_right_db", std::to_string(snr));
  }

  if (f.video) {
    // The tests' runs have no EVR (VG_WINE_DLL_OVERRIDES): the graph takes the next one.
    EXPECT_TRUE(HasFilter(L"vmr9"));
    const uint32_t centre = CentrePixel();
    // The file's colour (32, 96, 192), within what YUV 4:2:0 and the renderer's scaling change.
    EXPECT_NEAR(double((centre >> 16) & 0xFF), 32, 24) << std::hex << centre;
    EXPECT_NEAR(double((centre >> 8) & 0xFF), 96, 24) << std::hex << centre;
    EXPECT_NEAR(double(centre & 0xFF), 192, 24) << std::hex << centre;
  }
  EXPECT_TRUE(BASS_StreamFree(stream));
}

INSTANTIATE_TEST_SUITE_P(Files, EachFormat, ::testing::ValuesIn(kFormats), [](const auto& param) {
  std::string name = param.param.file;
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
});

// A seek during playback, on the files whose seeks the platform's splitter handles: Wine 8's
// GStreamer splitter loses the audio of a file with audio and video after such a seek and then hangs
// in Stop (open av-h264-aac.mp4, run the graph, IMediaSeeking::SetPositions to 1 s: no more audio
// samples reach the audio renderer, and IMediaControl::Stop does not return), so those are not sought
// here; the add-on seeks them as on Windows.
TEST_F(AddonOnWindows, SeeksAndPlaysFromThere) {
  for (const Format& f : kFormats) {
    if (!f.seeks) continue;
    SCOPED_TRACE(f.file);
    HSTREAM stream = Open(f.file);
    ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
    BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, 1.0f);
    ASSERT_EQ(ReadFrames(stream, kRate / 2).size(), size_t(kRate));
    ASSERT_TRUE(BASS_ChannelSetPosition(stream, BASS_ChannelSeconds2Bytes(stream, 1.5), BASS_POS_BYTE));
    float ms = 0;
    ASSERT_TRUE(BASS_ChannelGetAttribute(stream, ATTRIB_POSITION, &ms));
    EXPECT_NEAR(ms, 1500.0f, 1.0f);
    EXPECT_NEAR(BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream, BASS_POS_BYTE)), 1.5, 0.01);
    std::vector<float> audio = ReadFrames(stream, kRate / 2);
    ASSERT_EQ(audio.size(), size_t(kRate));
    long lag = 0;
    const double snr =
        SnrAgainstFfmpeg(vgtest::Channel(audio, 2, 0), vgtest::Channel(FfmpegAudio(f.file), 2, 0), 1.5, &lag);
    EXPECT_GT(snr, 30.0) << "lag " << lag;
    EXPECT_LE(std::abs(lag - f.lag), 96);
    // A decoding host's position is the graph's time, which runs on from the seek with the clock.
    const double position = BASS_ChannelBytes2Seconds(stream, BASS_ChannelGetPosition(stream, BASS_POS_BYTE));
    EXPECT_GE(position, 1.95);
    EXPECT_LT(position, 2.9);
    EXPECT_TRUE(BASS_StreamFree(stream));
  }
}

// Whether the system's VMR-7 takes the windowless set-up that the add-on gives it. Wine 8's does not:
// its IVMRWindowlessControl::SetAspectRatioMode is a stub that answers E_NOTIMPL (create
// CLSID_VideoMixingRenderer, IVMRFilterConfig::SetRenderingMode(VMRMode_Windowless), then
// SetAspectRatioMode(VMR_ARMODE_LETTER_BOX) on its IVMRWindowlessControl).
bool Vmr7TakesWindowlessSetUp(HWND window) {
  ComPtr<IBaseFilter> renderer;
  if (FAILED(CoCreateInstance(CLSID_VideoMixingRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              renderer.PutVoid()))) {
    return false;
  }
  ComPtr<IVMRFilterConfig> config = renderer.As<IVMRFilterConfig>();
  if (!config || FAILED(config->SetRenderingMode(VMRMode_Windowless))) return false;
  ComPtr<IVMRWindowlessControl> control = config.As<IVMRWindowlessControl>();
  return control && SUCCEEDED(control->SetVideoClippingWindow(window)) &&
         SUCCEEDED(control->SetAspectRatioMode(VMR_ARMODE_LETTER_BOX));
}

// Run with VMR-9's class hidden (VG_HIDE_CLASS): the graph takes VMR-7 and shows the picture, where
// the system's VMR-7 takes the windowless set-up; where it does not (Wine 8, above), the add-on
// refuses the file with ERR_VIDEO_RENDERER, as it must on any system without a usable renderer.
TEST_F(AddonOnWindows, FallsBackToVmr7WithoutVmr9) {
  if (Env("VG_HIDE_CLASS").empty()) GTEST_SKIP() << "runs with VMR-9's class hidden";
  HSTREAM stream = Open("av-h264-aac.mp4");
  if (!Vmr7TakesWindowlessSetUp(window_.handle())) {
    EXPECT_EQ(stream, 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), ERR_VIDEO_RENDERER);
    GTEST_SKIP() << "known platform fault: VMR-7's SetAspectRatioMode answers E_NOTIMPL";
  }
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  EXPECT_TRUE(HasFilter(L"vmr7"));
  BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, 1.0f);
  ASSERT_EQ(ReadFrames(stream, kRate / 2).size(), size_t(kRate));
  const uint32_t centre = CentrePixel();
  EXPECT_NEAR(double(centre & 0xFF), 192, 24) << std::hex << centre;
  EXPECT_TRUE(BASS_StreamFree(stream));
}

// Whether the system's EVR plays a file on its own: evr_probe.exe, beside this program, sets it up as
// the add-on does, without the add-on, in a process of its own (see evr_probe.cpp). Wine 8's 64-bit
// EVR crashes there at the first frame: create CLSID_EnhancedVideoRenderer, AddFilter, RenderFile
// of av-h264-aac.mp4, Pause; a copy in ucrtbase reads from FFFFFFFFxxxxxxxx, a pointer whose upper
// 32 bits were lost (with or without SetVideoWindow, with Pause or Run). Its 32-bit EVR crashes when
// released. 0: it played; 2: no EVR in this run; else it failed or crashed.
DWORD RunEvrProbe(const std::string& name) {
  std::wstring command = L"\"" + ProgramFolder() + L"\\evr_probe.exe\" \"" + FixturePath(name) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    ADD_FAILURE() << "evr_probe.exe did not start: " << GetLastError();
    return 1;
  }
  DWORD code = 1;
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    TerminateProcess(process.hProcess, 1);
    ADD_FAILURE() << "evr_probe.exe did not end within 60 s";
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// Where the system has an EVR, the add-on takes it ahead of VMR-9 and it shows the picture. The
// tests' usual runs switch the EVR off (VG_WINE_DLL_OVERRIDES); addon_end_to_end_test_evr runs this
// case with it on. Where the EVR cannot play a file even without the add-on (Wine 8, above), the
// case is a known fault of the platform; the add-on is not run on it then, since it would only
// crash the same way.
TEST_F(AddonOnWindows, TakesTheEvrFirstWhereTheSystemHasOne) {
  const DWORD probe = RunEvrProbe("av-h264-aac.mp4");
  if (probe == 2) GTEST_SKIP() << "no EVR in this run";
  if (probe != 0) {
    GTEST_SKIP() << "known platform fault: the EVR fails or crashes without the add-on (evr_probe exit code 0x"
                 << std::hex << probe << ")";
  }
  HSTREAM stream = Open("av-h264-aac.mp4");
  ASSERT_NE(stream, 0u) << BASS_ErrorGetCode();
  EXPECT_TRUE(HasFilter(L"evr"));
  BASS_ChannelSetAttribute(stream, ATTRIB_PLAY, 1.0f);
  ASSERT_EQ(ReadFrames(stream, kRate / 2).size(), size_t(kRate));
  const uint32_t centre = CentrePixel();
  EXPECT_NEAR(double(centre & 0xFF), 192, 24) << std::hex << centre;
  EXPECT_TRUE(BASS_StreamFree(stream));
}

TEST_F(AddonOnWindows, FilesItCannotPlayFailWithItsCodes) {
  struct Case {
    const char* file;
    int code;
  };
  for (const Case& c : {Case{"video-only.mp4", ERR_NO_AUDIO}, Case{"not-media.mp4", ERR_RENDER}}) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Open(c.file), 0u);
    EXPECT_EQ(BASS_ErrorGetCode(), c.code);
  }
}

}  // namespace
