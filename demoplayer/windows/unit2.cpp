/*
 * Runs the demo window on plain Win32 controls and plays the chosen file through BASS. Window
 * messages reach OnMessage through FormProc, which picks the handler and runs it inside
 * RunReportingErrors, so a raised error ends in a message box and not in the window procedure's
 * caller. Sound is pulled: the WASAPI output calls WasapiFeed, which reads the mixer, which reads
 * the decoding stream of the opened file. FormShow has to build that chain before OpenFileSteps
 * can add a stream to it. The handlers share StreamChan, which is 0 while no file is open.
 */
#include "unit2.h"

#include <commctrl.h>
#include <commdlg.h>

#include <algorithm>
#include <cwchar>

#include "bassmix.h"
#include "basswasapi.h"
#include "seek_bar.h"
#include "vidgraph.h"

namespace {

// The video add-on's module, looked for in the program's own folder.
constexpr wchar_t kVideoAddOn[] = L"vidgraph.dll";
constexpr wchar_t kFormClass[] = L"TForm2";
constexpr wchar_t kPanelClass[] = L"TPanel";

// The client size that the components' positions and anchors are laid out for.
constexpr int kDesignWidth = 395;
constexpr int kDesignHeight = 279;

std::wstring ExecutableDir() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, length);
  // Keeps the trailing backslash: "C:\demo\player.exe" gives "C:\demo\". Without a backslash, npos
  // + 1 wraps to 0 and the result is empty.
  return dir.substr(0, dir.find_last_of(L'\\') + 1);
}

// Window handles have 32 significant bits even in a 64-bit process, so the cut loses nothing.
uint32_t WindowId(HWND window) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window)); }

// `value` with `decimals` digits after the user's decimal separator.
std::wstring FormatFixed(double value, int decimals) {
  wchar_t text[64];
  std::swprintf(text, 64, L"%.*f", decimals, value);
  wchar_t separator[8] = L".";
  GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, separator, 8);
  std::wstring result = text;
  // With a comma as the user's separator, 3.5 at two decimals goes from "3.50" to "3,50". With no
  // decimals there is no dot and nothing is replaced.
  const size_t dot = result.find(L'.');
  if (dot != std::wstring::npos) result.replace(dot, 1, separator);
  return result;
}

}  // namespace

std::wstring AppDir = ExecutableDir();
HSTREAM StreamChan = 0;
HSTREAM MixerChan = 0;

EBassError::EBassError(int code) : std::runtime_error("BASS: " + std::to_string(code)) {}

// BASS keeps one error code per thread and later calls overwrite it, so each check must come
// directly after the call it is meant for.
void CheckBassError() {
  const int code = BASS_ErrorGetCode();
  if (code != 0) throw EBassError(code);
}

double ChanBytesToSeconds(QWORD bytes) { return BASS_ChannelBytes2Seconds(StreamChan, bytes); }

DWORD CALLBACK WasapiFeed(void* buffer, DWORD length, void*) { return BASS_ChannelGetData(MixerChan, buffer, length); }

TForm2::TForm2(HINSTANCE instance) : instance_(instance) {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  WNDCLASSW form_class{};
  form_class.lpfnWndProc = &FormProc;
  form_class.hInstance = instance;
  form_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  form_class.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  form_class.lpszClassName = kFormClass;
  RegisterClassW(&form_class);
  WNDCLASSW panel_class = form_class;
  // The panel shares everything with the form's class but its procedure and name.
  panel_class.lpfnWndProc = &PanelProc;
  panel_class.lpszClassName = kPanelClass;
  RegisterClassW(&panel_class);

  // A negative height asks for a character height of 11 pixels, not a cell height.
  font_ = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                      CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
  RECT frame{0, 0, kDesignWidth, kDesignHeight};
  // Grows the client rectangle to the outer window size. Left and top turn negative, so the size
  // below is a difference of edges.
  AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
  // FormProc receives `this` during this call and sets Form itself. WS_CLIPCHILDREN keeps the
  // form's background from being painted over the video panel.
  Form = CreateWindowExW(0, kFormClass, L"Form2", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT, CW_USEDEFAULT,
                         frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr, instance, this);
  CreateComponents();
  // Without a callback the ticks arrive as WM_TIMER in OnMessage, ten times a second.
  SetTimer(Form, Timer1, 100, nullptr);
}

TForm2::~TForm2() {
  // Form is already null when the user has closed the window, because WM_DESTROY clears it. The
  // font goes last, after the controls that use it.
  if (Form) DestroyWindow(Form);
  if (font_) DeleteObject(font_);
}

// The order of creation is also the Tab order that IsDialogMessageW follows. TrackBar1 must stay
// last: ApplyAnchors takes its handle as the sign that all the other controls exist.
void TForm2::CreateComponents() {
  auto make = [this](const wchar_t* window_class, const wchar_t* text, DWORD style, int x, int y, int w, int h) {
    HWND child = CreateWindowExW(0, window_class, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, Form, nullptr,
                                 instance_, nullptr);
    SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return child;
  };
  Button1 = make(L"BUTTON", L"Open", WS_TABSTOP | BS_PUSHBUTTON, 303, 8, 75, 25);
  Panel1 = make(kPanelClass, L"", WS_TABSTOP | WS_CLIPSIBLINGS, 8, 8, 289, 217);
  Button2 = make(L"BUTTON", L"Play", WS_TABSTOP | BS_PUSHBUTTON, 303, 39, 75, 25);
  Button3 = make(L"BUTTON", L"Stop", WS_TABSTOP | BS_PUSHBUTTON, 303, 70, 75, 25);
  Label1 = make(L"STATIC", L"Label1", SS_LEFT, 303, 118, 80, 30);
  TrackBar1 = make(TRACKBAR_CLASSW, L"", WS_TABSTOP | TBS_HORZ, 8, 237, 379, 34);
  SendMessageW(TrackBar1, TBM_SETRANGEMIN, FALSE, 0);
  SendMessageW(TrackBar1, TBM_SETRANGEMAX, FALSE, 10);
  SendMessageW(TrackBar1, TBM_SETLINESIZE, 0, 1);
  SendMessageW(TrackBar1, TBM_SETPAGESIZE, 0, 2);
  SendMessageW(TrackBar1, TBM_SETPOS, TRUE, 0);
}

void TForm2::Show(int show_command) {
  ShowWindow(Form, show_command);
  UpdateWindow(Form);
  // Runs after the window is visible, so a message box has a window to stand over. The first
  // failing step ends FormShow, but the window stays open.
  RunReportingErrors([this] { FormShow(); });
}

void TForm2::OpenChosenFile(const std::wstring& file_name) {
  RunReportingErrors([&] {
    wchar_t full[MAX_PATH];
    const DWORD length = GetFullPathNameW(file_name.c_str(), MAX_PATH, full, nullptr);
    // The call returns 0 on failure and the needed size when the buffer is too small; in both
    // cases the name is used as given.
    OpenFileSteps(length > 0 && length < MAX_PATH ? std::wstring(full, length) : file_name);
  });
}

template <class Handler>
void TForm2::RunReportingErrors(Handler handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    const std::string text = error.what();
    // Widens the text byte by byte, which suits ASCII messages such as "BASS: 2".
    MessageBoxW(Form, std::wstring(text.begin(), text.end()).c_str(), L"demoplayer", MB_OK | MB_ICONERROR);
  }
}

LRESULT CALLBACK TForm2::FormProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Stores the form pointer before the later creation messages, which OnMessage handles through
  // Form. Messages that come even earlier find no pointer and get the default handling.
  if (message == WM_NCCREATE) {
    auto* form = static_cast<TForm2*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    form->Form = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<TForm2*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  return form ? form->OnMessage(message, wparam, lparam) : DefWindowProcW(window, message, wparam, lparam);
}

// The panel tells its form when its size changes, as the Linux demo's panel does.
LRESULT CALLBACK TForm2::PanelProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_SIZE) {
    auto* form = reinterpret_cast<TForm2*>(GetWindowLongPtrW(GetParent(window), GWLP_USERDATA));
    // Panel1 is assigned only once CreateWindowExW has returned, so sizes sent while the panel is
    // being created are passed over.
    if (form && form->Panel1 == window) form->RunReportingErrors([form] { form->Panel1Resize(); });
  }
  if (message == WM_ERASEBKGND) return 1;  // the video renderer paints it
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT TForm2::OnMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED) {
        // The buttons are made without ids, so they are told apart by the window handle in lparam.
        const HWND from = reinterpret_cast<HWND>(lparam);
        if (from == Button1) RunReportingErrors([this] { Button1Click(); });
        if (from == Button2) RunReportingErrors([this] { Button2Click(); });
        if (from == Button3) RunReportingErrors([this] { Button3Click(); });
        return 0;
      }
      break;
    case WM_HSCROLL:
      // Every scroll notification of the user's handling runs the handler: each step of a drag, a
      // click or key, and the end of a drag.
      if (reinterpret_cast<HWND>(lparam) == TrackBar1) RunReportingErrors([this] { TrackBar1Change(); });
      return 0;
    case WM_TIMER:
      if (wparam == Timer1) RunReportingErrors([this] { Timer1Timer(); });
      return 0;
    case WM_SIZE:
      ApplyAnchors();
      return 0;
    case WM_DESTROY:
      KillTimer(Form, Timer1);
      Form = nullptr;
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(Form, message, wparam, lparam);
}

// The buttons keep their distance to the right edge, the panel grows with the window in both
// directions, the seek bar grows in width and keeps its distance to the bottom, and the label stays.
void TForm2::ApplyAnchors() {
  // Creating the form already sends WM_SIZE.
  if (!TrackBar1) return;  // sized before the components exist
  RECT client;
  GetClientRect(Form, &client);
  // A client area of 495 x 379 gives dw = 100 and dh = 100: the buttons move to x = 403, the panel
  // becomes 389 x 317 and the seek bar sits at y = 337, 479 wide.
  const int dw = client.right - kDesignWidth;
  const int dh = client.bottom - kDesignHeight;
  SetWindowPos(Button1, nullptr, 303 + dw, 8, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SetWindowPos(Button2, nullptr, 303 + dw, 39, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  SetWindowPos(Button3, nullptr, 303 + dw, 70, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  // A minimized window has an empty client area, so dw is -395 and the width 289 - 395 would be
  // negative without the clamp. The new size sends WM_SIZE to PanelProc, which runs Panel1Resize
  // before this call returns.
  SetWindowPos(Panel1, nullptr, 0, 0, std::max(0, 289 + dw), std::max(0, 217 + dh), SWP_NOMOVE | SWP_NOZORDER);
  SetWindowPos(TrackBar1, nullptr, 8, 237 + dh, std::max(0, 379 + dw), 34, SWP_NOZORDER);
}

void TForm2::FormShow() {
  // Device 0 is BASS's "no sound" device: BASS only decodes here, and WASAPI does the output.
  BASS_Init(0, 44100, 0, Form, nullptr);
  CheckBassError();
  BASS_PluginLoad((AppDir + kVideoAddOn).c_str(), BASS_UNICODE);
  CheckBassError();
  BASS_SetConfig(CONFIG_VIDEOWINDOW, WindowId(Panel1));
  CheckBassError();
  BASS_WASAPI_Init(-1, 0, 0, BASS_WASAPI_AUTOFORMAT, 0.05f, 0.0f, WasapiFeed, nullptr);
  CheckBassError();
  BASS_WASAPI_INFO info{};
  BASS_WASAPI_GetInfo(&info);
  CheckBassError();
  // The mixer takes the rate and channel count the output really got, so the output must be
  // initialized first. It is a decoding channel because WasapiFeed pulls its data, as the float
  // samples WASAPI expects.
  MixerChan = BASS_Mixer_StreamCreate(info.freq, info.chans, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  CheckBassError();
  // Started last, so that the first feed already finds MixerChan set.
  BASS_WASAPI_Start();
  CheckBassError();
}

void TForm2::Button1Click() {
  // The empty string means the dialog starts without a file name.
  wchar_t file[MAX_PATH] = L"";
  OPENFILENAMEW dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = Form;
  dialog.lpstrFile = file;
  dialog.nMaxFile = MAX_PATH;
  dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_EXPLORER;
  // Cancelling returns here, before the current stream is touched.
  if (!GetOpenFileNameW(&dialog)) return;
  OpenFileSteps(file);
}

void TForm2::OpenFileSteps(const std::wstring& file_name) {
  // The old stream is freed before the new one is opened, so a file that cannot be opened leaves
  // StreamChan at 0 and the seek bar as it was.
  BASS_StreamFree(StreamChan);
  StreamChan = BASS_StreamCreateFile(FALSE, file_name.c_str(), 0, 0, BASS_UNICODE | BASS_STREAM_DECODE);
  CheckBassError();
  BASS_Mixer_StreamAddChannel(MixerChan, StreamChan, 0);
  CheckBassError();
  // If the bar stood at 500 and the new maximum is 200, it drops to 200 and the new stream is
  // moved to 20.0 s; the next line brings both back to 0. An unknown length gives -1, which leaves
  // the old range.
  SetTrackBarMax(TrackBarMaxFor(StreamChan, BASS_ChannelGetLength(StreamChan, BASS_POS_BYTE)));
  SetTrackBarPosition(0);
}

// The result is not checked, so a click with no file open shows no error.
void TForm2::Button2Click() { BASS_ChannelSetAttribute(StreamChan, ATTRIB_PLAY, 1.0f); }

void TForm2::Button3Click() { BASS_ChannelSetAttribute(StreamChan, ATTRIB_PLAY, 0.0f); }

void TForm2::Panel1Resize() {
  BASS_ChannelSetAttribute(StreamChan, ATTRIB_RESIZE, static_cast<float>(WindowId(Panel1)));
}

// Runs on each tick, with or without an open file. Raising errors here would open message boxes
// ten times a second.
void TForm2::Timer1Timer() {
  const double position = BASS_ChannelBytes2Seconds(StreamChan, BASS_ChannelGetPosition(StreamChan, BASS_POS_BYTE));
  const double length = ChanBytesToSeconds(BASS_ChannelGetLength(StreamChan, BASS_POS_BYTE));
  const std::wstring text = L"P=" + FormatFixed(float(position), 1) + L"s\r\nL=" + FormatFixed(length, 2) + L"s";
  SetWindowTextW(Label1, text.c_str());
}

void TForm2::TrackBar1Change() {
  const auto position = static_cast<int>(SendMessageW(TrackBar1, TBM_GETPOS, 0, 0));
  // The bar counts tenths, so position 125 seeks to 12.5 s.
  BASS_ChannelSetPosition(StreamChan, TenthToBytes(StreamChan, position), BASS_POS_BYTE);
}

void TForm2::SetTrackBarMax(int maximum) {
  // A maximum below the minimum is not applied; a position above the new maximum moves down to it.
  if (maximum < 0) return;
  const auto before = SendMessageW(TrackBar1, TBM_GETPOS, 0, 0);
  SendMessageW(TrackBar1, TBM_SETRANGEMAX, TRUE, maximum);
  // Messages that set the range or position send no WM_HSCROLL, so the handler is called by hand,
  // and only when the position really moved.
  if (SendMessageW(TrackBar1, TBM_GETPOS, 0, 0) != before) TrackBar1Change();
}

void TForm2::SetTrackBarPosition(int position) {
  const auto before = SendMessageW(TrackBar1, TBM_GETPOS, 0, 0);
  // The control itself limits the position to its range, which is why the result is read back.
  SendMessageW(TrackBar1, TBM_SETPOS, TRUE, position);
  if (SendMessageW(TrackBar1, TBM_GETPOS, 0, 0) != before) TrackBar1Change();
}
