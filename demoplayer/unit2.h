// The demo host's one window, Form2, and the module-wide state around it.
//
// The window starts the host audio library without a sound device of its own, loads the video
// add-on from the program's folder, names Panel1 as the add-on's video window, opens the file the
// user picks as a decoding stream, mixes it into a mixer that the sound server's output pulls, and
// offers Open, Play, Stop, a seek bar and a position read-out.
//
// Owns: its components (Qt parent-child), nothing of the audio library: the streams, the mixer and
// the output live until the process ends.
// Threads: TForm2 and StreamChan belong to the GUI thread. WasapiFeed runs on the output's own
// thread and reads only MixerChan, which FormShow writes once before it starts the output.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <stdexcept>

#include "bass.h"

class QFileDialog;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;
class TVideoPanel;

// Folder of the program's own executable with a trailing '/'.
extern QString AppDir;
// Stream of the opened file; 0 until the first Open, replaced by every confirmed Open.
extern HSTREAM StreamChan;
// The mixer that the output reads; set once, in FormShow.
extern HSTREAM MixerChan;

// A failed call of the host audio library, with the message "BASS: <code>".
class EBassError : public std::runtime_error {
 public:
  explicit EBassError(int code);
  int Code() const { return code_; }

 private:
  int code_;
};

// Raises EBassError when the calling thread's last audio-library call failed.
void CheckBassError();
// Seconds of `bytes` of StreamChan.
double ChanBytesToSeconds(uint64_t bytes);
// The output's feed procedure: whatever the mixer gives, passed on unchanged.
DWORD WasapiFeed(void* buffer, DWORD length, void* user);

class TForm2 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);

  // Opens `file_name` as Open does when the dialog returns that file: the file is opened, not
  // started. For a file named on the command line.
  void OpenChosenFile(const QString& file_name);

  // Components, in declaration order; made and owned by the form.
  QPushButton* Button1;
  TVideoPanel* Panel1;
  QPushButton* Button2;
  QPushButton* Button3;
  QLabel* Label1;
  QTimer* Timer1;
  QSlider* TrackBar1;  // in tenths of a second
  QFileDialog* OpenDialog1;

  // Event handlers. Each one runs on the GUI thread; an error raised in one ends it and is shown to
  // the user (error_report.h).
  void FormShow(QObject* Sender);
  void Button1Click(QObject* Sender);
  void Button2Click(QObject* Sender);
  void Button3Click(QObject* Sender);
  void Panel1Resize(QObject* Sender);
  void Timer1Timer(QObject* Sender);
  void TrackBar1Change(QObject* Sender);

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void CreateComponents();
  void ConnectEvents();
  void OpenFileSteps(const QString& file_name);
  void ApplyAnchors();
  // Program-made changes of the seek bar: TrackBar1Change runs only when the position moves.
  void SetTrackBarMax(int maximum);
  void SetTrackBarPosition(int position);
};
