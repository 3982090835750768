// The demo host's one window, Form2, as a plain Win32 program (user32, common controls), with the
// same components, layout and handlers as the Linux demo's Qt form (../unit2.h).
//
// The window starts the host audio library without a sound device of its own, loads the video
// add-on from the program's folder, names Panel1 as the add-on's video window, opens the file the
// user picks as a decoding stream, mixes it into a mixer that the WASAPI output pulls, and offers
// Open, Play, Stop, a seek bar and a position read-out.
//
// Owns: its child windows, the timer and the font; nothing of the audio library: the streams, the
// mixer and the output live until the process ends.
// Threads: TForm2 and StreamChan belong to the GUI thread. WasapiFeed runs on the output's own
// thread and reads only MixerChan, which FormShow writes once before it starts the output.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

#include "bass.h"

// Folder of the program's own executable with a trailing '\'.
extern std::wstring AppDir;
// Stream of the opened file; 0 until the first Open, replaced by every confirmed Open.
extern HSTREAM StreamChan;
// The mixer that the output reads; set once, in FormShow.
extern HSTREAM MixerChan;

// A failed call of the host audio library, with the message "BASS: <code>".
class EBassError : public std::runtime_error {
 public:
  explicit EBassError(int code);
};

// Raises EBassError when the calling thread's last audio-library call failed.
void CheckBassError();
double ChanBytesToSeconds(QWORD bytes);
// The output's feed procedure: whatever the mixer gives, passed on unchanged.
DWORD CALLBACK WasapiFeed(void* buffer, DWORD length, void* user);

class TForm2 {
 public:
  // Registers the window classes and makes the form with its components, not shown yet.
  explicit TForm2(HINSTANCE instance);
  ~TForm2();
  TForm2(const TForm2&) = delete;
  TForm2& operator=(const TForm2&) = delete;

  HWND Handle() const { return Form; }
  // Shows the form and runs FormShow.
  void Show(int show_command);
  // Opens `file_name` as Open does when the dialog returns that file: opened, not started.
  void OpenChosenFile(const std::wstring& file_name);

  // Components.
  HWND Form = nullptr;
  HWND Button1 = nullptr;  // "Open"
  HWND Panel1 = nullptr;   // the video window
  HWND Button2 = nullptr;  // "Play"
  HWND Button3 = nullptr;  // "Stop"
  HWND Label1 = nullptr;
  HWND TrackBar1 = nullptr;  // in tenths of a second
  static constexpr UINT_PTR Timer1 = 1;

  // Event handlers, on the GUI thread; an error raised in one ends it and is shown in a message box.
  void FormShow();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Panel1Resize();
  void Timer1Timer();
  void TrackBar1Change();

 private:
  static LRESULT CALLBACK FormProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK PanelProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void CreateComponents();
  void OpenFileSteps(const std::wstring& file_name);
  void ApplyAnchors();
  void SetTrackBarMax(int maximum);
  void SetTrackBarPosition(int position);
  template <class Handler>
  void RunReportingErrors(Handler handler);

  HINSTANCE instance_;
  HFONT font_ = nullptr;
};
