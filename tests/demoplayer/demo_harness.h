// Drives the demo's window in-process as a user would, and looks at what comes out of it: the video
// window's pixels on the X server and the sound on the sound server's sink ($PULSE_SINK).
//
// The process has one Form2, shown on first use: its FormShow starts the audio library, which can
// be started once per process, just as the program shows its window once. Everything here runs on
// the test's main thread, which is the GUI thread; MonitorRecording records on a thread of its own.
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <future>
#include <string>
#include <vector>

class QWidget;
class TForm2;

namespace demotest {

// The process's Form2, made and shown on first use with the locale set to German (a decimal comma).
// Before Qt connects to the X server, some other connections are opened so that Qt's window ids need
// more than 24 bits, as they do on a desktop with many clients.
TForm2& Form();
// The message FormShow reported, empty when it went through.
QString FormShowError();

// Lets the event loop run for `ms` milliseconds.
void Wait(int ms);

// Runs `action`, which opens a modal window, and calls `respond` with that window as soon as it is
// the active modal one (an action that blocks in the window's own loop returns once it is closed).
// False when no modal window showed up within `timeout_ms`.
bool WithModal(const std::function<void()>& action, const std::function<void(QWidget*)>& respond,
               int timeout_ms = 5000);

// Clicks Open and types `path` into the dialog's file name, then presses Enter. Returns the text
// of any message box that follows (dismissed with Enter), else "".
QString OpenThroughDialog(const std::string& path);
// Clicks Open and presses Escape in the dialog.
void CancelOpenDialog();
// Left click on a button of the form.
void Click(QWidget* button);

// The read-out parsed: P and L in seconds. False when the label does not read "P=<n>s\r\nL=<n>s" with
// the locale's decimal comma, one digit after it for P and two for L.
bool ReadLabel(double* position, double* length);

// Pixels of an X window as 0x00RRGGBB, row by row, read over a connection of the test's own.
std::vector<uint32_t> ReadWindowPixels(uint32_t window, int* width, int* height);
// Fills an X window with one colour over a connection of the test's own.
void FillWindow(uint32_t window, uint32_t rgb);
// Whether `pixel` is near `rgb` in each channel.
bool Near(uint32_t pixel, uint32_t rgb, int tolerance = 60);

// Records the monitor of $PULSE_SINK for `seconds` as 48 kHz stereo float, from construction on
// (from as soon as the recorder is connected).
class MonitorRecording {
 public:
  explicit MonitorRecording(double seconds);
  // Waits for the recording's end; interleaved samples, empty when parec failed.
  std::vector<float> Samples();

 private:
  std::future<std::vector<float>> samples_;
};

// Starts `program` with `arguments` as a process of its own, with the test's environment; its pid.
int StartProgram(const std::string& program, const std::vector<std::string>& arguments);
// Ends a process that StartProgram started and waits for it. False when it had already ended.
bool StopProgram(int pid);
// The top-level X window of process `pid` named exactly `name` once it is on screen; 0 after
// `timeout_s`. (Qt names a program's native child windows after the program, like its message boxes.)
uint32_t FindProgramWindow(int pid, const std::string& name, int timeout_s = 10);

// A clip of `seconds` with a 440 Hz tone and a 320x240 picture whose left half is red and right half
// blue; and one with a picture only.
std::string ToneAndPictureClip(int seconds = 4);
std::string PictureOnlyClip();

}  // namespace demotest
