// demoplayer.exe driven as a user drives it: started with a file on its command line, its Play
// button pressed; the read-out shows the file's length, and the video panel shows the file's picture
// on the screen. The sound that it plays is heard by run_demo_test.sh on the sound server's side.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

std::wstring ProgramFolder() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  return folder.substr(0, folder.find_last_of(L'\\') + 1);
}

// A fixture's Windows path: the Unix folder through drive Z:, which Wine maps to the root.
std::wstring FixturePath(const char* name) {
  const char* dir = std::getenv("VG_FIXTURE_DIR");
  std::string unix_path = std::string(dir ? dir : "") + "/" + name;
  std::wstring path = L"Z:";
  for (char c : unix_path) path += c == '/' ? L'\\' : wchar_t(c);
  return path;
}

template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

std::wstring TextOf(HWND window) {
  wchar_t text[256] = L"";
  GetWindowTextW(window, text, 256);
  return text;
}

// The colour (0xRRGGBB) at the centre of `window` as the screen shows it.
uint32_t CentreColour(HWND window) {
  RECT client;
  GetClientRect(window, &client);
  POINT centre{client.right / 2, client.bottom / 2};
  ClientToScreen(window, &centre);
  HDC screen = GetDC(nullptr);
  const COLORREF colour = GetPixel(screen, centre.x, centre.y);
  ReleaseDC(nullptr, screen);
  return (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
}

// Wine 8, known by its version export in ntdll.
bool RunsOnWine8() {
  using Version = const char*(CDECL*)();
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto version = reinterpret_cast<Version>(reinterpret_cast<void*>(GetProcAddress(ntdll, "wine_get_version")));
  return version && std::string(version()).rfind("8.", 0) == 0;
}

class Demo : public ::testing::Test {
 protected:
  void SetUp() override {
    std::wstring command = L"\"" + ProgramFolder() + L"demoplayer.exe\" \"" + FixturePath("av-h264-aac.mp4") + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &process_));
    ASSERT_TRUE(WaitFor([this] { return (form_ = FindWindowW(L"TForm2", L"Form2")) != nullptr; }, 20s));
  }
  void TearDown() override {
    if (form_) PostMessageW(form_, WM_CLOSE, 0, 0);
    if (process_.hProcess) {
      if (WaitForSingleObject(process_.hProcess, 10000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "the demo did not end when its window was closed";
        TerminateProcess(process_.hProcess, 1);
      }
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
  }

  HWND Child(const wchar_t* window_class, const wchar_t* text) const {
    return FindWindowExW(form_, nullptr, window_class, text);
  }

  PROCESS_INFORMATION process_{};
  HWND form_ = nullptr;
};

TEST_F(Demo, PlaysTheFileNamedOnItsCommandLine) {
  HWND play = nullptr, panel = nullptr, label = nullptr;
  ASSERT_TRUE(WaitFor(
      [&] {
        play = Child(L"Button", L"Play");
        panel = Child(L"TPanel", nullptr);
        label = Child(L"Static", nullptr);
        return play && panel && label;
      },
      10s));
  // The file is open: the read-out gives its length.
  EXPECT_TRUE(WaitFor([&] { return TextOf(label).find(L"L=3") != std::wstring::npos; }, 20s))
      << "read-out: " << std::string(TextOf(label).begin(), TextOf(label).end());

  SetForegroundWindow(form_);
  PostMessageW(play, BM_CLICK, 0, 0);
  // Playing: the position moves, and the panel shows the file's colour (32, 96, 192).
  EXPECT_TRUE(WaitFor([&] { return TextOf(label).rfind(L"P=0", 0) != 0 && TextOf(label).rfind(L"P=", 0) == 0; }, 10s))
      << "read-out: " << std::string(TextOf(label).begin(), TextOf(label).end());
  uint32_t colour = 0;
  const bool shows_picture = WaitFor(
      [&] {
        colour = CentreColour(panel);
        return std::abs(int(colour >> 16) - 32) < 24 && std::abs(int((colour >> 8) & 0xFF) - 96) < 24 &&
               std::abs(int(colour & 0xFF) - 192) < 24;
      },
      5s);
  if (!shows_picture && RunsOnWine8()) {
    // Known platform fault: Wine 8's VMR-9 shows nothing of the picture in a child window (the
    // panel), only its black background; the same file in a top-level window shows (see
    // addon_end_to_end_test). Reproduction: the add-on's end-to-end test with CONFIG_VIDEOWINDOW set
    // to a WS_CHILD window that covers the test window's client area reads black at the centre.
    EXPECT_EQ(colour, 0u) << std::hex << colour << ": not even the renderer's background";
    std::printf("known platform fault: Wine 8's VMR-9 shows no picture in a child window\n");
  } else {
    EXPECT_TRUE(shows_picture) << std::hex << colour;
  }
  std::this_thread::sleep_for(1s);  // heard meanwhile by the recording around this test
}

}  // namespace
