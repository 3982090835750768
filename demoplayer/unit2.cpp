#include "unit2.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "bassmix.h"
#include "basswasapi.h"
#include "error_report.h"
#include "seek_bar.h"
#include "video_panel.h"
#include "vidgraph.h"
#include "x11_sync.h"

namespace {

// The video add-on's module, looked for in the program's own folder.
constexpr char kVideoAddOn[] = "libvidgraph.so";

// The client size that the components' positions and anchors are laid out for.
constexpr int kDesignWidth = 395;
constexpr int kDesignHeight = 279;

QString ExecutableDir() {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return QString();
  QString dir = QString::fromStdString(exe.parent_path().string());
  if (!dir.endsWith(u'/')) dir += u'/';
  return dir;
}

// `value` with `decimals` digits after the decimal separator of the user's locale, with a plain '-'
// and no digit grouping. Formatted without the C library's locale, which Qt may have switched.
QString FormatFixed(double value, int decimals) {
  char text[400];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (error != std::errc()) return QString();
  QString result = QString::fromLatin1(text, end - text);
  result.replace(u'.', QLocale::system().decimalPoint());
  return result;
}

const char16_t* Utf16(const QString& text) { return reinterpret_cast<const char16_t*>(text.utf16()); }

}  // namespace

QString AppDir = ExecutableDir();
HSTREAM StreamChan = 0;
HSTREAM MixerChan = 0;

EBassError::EBassError(int code) : std::runtime_error("BASS: " + std::to_string(code)), code_(code) {}

void CheckBassError() {
  int code = BASS_ErrorGetCode();
  if (code != 0) throw EBassError(code);
}

double ChanBytesToSeconds(uint64_t bytes) { return BASS_ChannelBytes2Seconds(StreamChan, bytes); }

DWORD WasapiFeed(void* buffer, DWORD length, void*) { return BASS_ChannelGetData(MixerChan, buffer, length); }

TForm2::TForm2(QWidget* parent) : QWidget(parent) {
  // Only the panel needs a window of its own; its siblings stay drawn by Qt into the form.
  QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
  setObjectName("Form2");
  setWindowTitle("Form2");
  QFont font("Tahoma");
  font.setPixelSize(11);
  setFont(font);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  resize(kDesignWidth, kDesignHeight);
  CreateComponents();
  ConnectEvents();
  Timer1->start();
}

void TForm2::CreateComponents() {
  Button1 = new QPushButton("Open", this);
  Button1->setObjectName("Button1");
  Button1->setGeometry(303, 8, 75, 25);

  Panel1 = new TVideoPanel(this);
  Panel1->setObjectName("Panel1");
  Panel1->setAccessibleName("Panel1");
  Panel1->setGeometry(8, 8, 289, 217);

  Button2 = new QPushButton("Play", this);
  Button2->setObjectName("Button2");
  Button2->setGeometry(303, 39, 75, 25);

  Button3 = new QPushButton("Stop", this);
  Button3->setObjectName("Button3");
  Button3->setGeometry(303, 70, 75, 25);

  Label1 = new QLabel("Label1", this);
  Label1->setObjectName("Label1");
  Label1->setGeometry(303, 118, 31, 13);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(100);

  TrackBar1 = new QSlider(Qt::Horizontal, this);
  TrackBar1->setObjectName("TrackBar1");
  TrackBar1->setGeometry(8, 237, 379, 34);
  TrackBar1->setRange(0, 10);
  TrackBar1->setValue(0);
  TrackBar1->setSingleStep(1);
  TrackBar1->setPageStep(2);

  OpenDialog1 = new QFileDialog(this);
  OpenDialog1->setObjectName("OpenDialog1");

  setTabOrder(Button1, Panel1);
  setTabOrder(Panel1, Button2);
  setTabOrder(Button2, Button3);
  setTabOrder(Button3, TrackBar1);
}

void TForm2::ConnectEvents() {
  auto route = [this](auto handler, QObject* sender) {
    return [this, handler, sender] { RunReportingErrors(this, [&] { (this->*handler)(sender); }); };
  };
  connect(Button1, &QPushButton::clicked, this, route(&TForm2::Button1Click, Button1));
  connect(Button2, &QPushButton::clicked, this, route(&TForm2::Button2Click, Button2));
  connect(Button3, &QPushButton::clicked, this, route(&TForm2::Button3Click, Button3));
  connect(Panel1, &TVideoPanel::Resized, this, route(&TForm2::Panel1Resize, Panel1));
  connect(Timer1, &QTimer::timeout, this, route(&TForm2::Timer1Timer, Timer1));
  // Every scroll notification of the user's handling runs the handler, whether or not the position
  // moves: each step of a drag, a click or key (actions), and the end of a drag. Program-made
  // changes go through SetTrackBarMax and SetTrackBarPosition instead.
  connect(TrackBar1, &QSlider::actionTriggered, this, route(&TForm2::TrackBar1Change, TrackBar1));
  connect(TrackBar1, &QSlider::sliderReleased, this, route(&TForm2::TrackBar1Change, TrackBar1));
}

void TForm2::OpenChosenFile(const QString& file_name) {
  RunReportingErrors(this, [&] { OpenFileSteps(QFileInfo(file_name).absoluteFilePath()); });
}

void TForm2::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system (a window restored from an icon); the
  // form's own showing runs FormShow. The window goes on screen after this event, so an error is
  // reported once it is there.
  if (event->spontaneous()) return;
  try {
    FormShow(this);
  } catch (const std::exception& error) {
    ShowUncaughtErrorLater(this, QString::fromUtf8(error.what()));
  }
}

void TForm2::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  ApplyAnchors();
}

// The buttons keep their distance to the right edge, the panel grows with the window in both
// directions, the seek bar grows in width and keeps its distance to the bottom, and the label stays.
void TForm2::ApplyAnchors() {
  const int dw = width() - kDesignWidth;
  const int dh = height() - kDesignHeight;
  Button1->move(303 + dw, 8);
  Button2->move(303 + dw, 39);
  Button3->move(303 + dw, 70);
  Panel1->resize(std::max(0, 289 + dw), std::max(0, 217 + dh));
  TrackBar1->setGeometry(8, 237 + dh, std::max(0, 379 + dw), 34);
}

void TForm2::FormShow(QObject*) {
  BASS_Init(0, 44100, 0, static_cast<HWND>(winId()), nullptr);
  CheckBassError();
  BASS_PluginLoad(Utf16(AppDir + kVideoAddOn), BASS_UNICODE);
  CheckBassError();
  BASS_SetConfig(CONFIG_VIDEOWINDOW, Panel1->WindowHandle());
  CheckBassError();
  BASS_WASAPI_Init(-1, 0, 0, BASS_WASAPI_AUTOFORMAT, 0.05f, 0.0f, WasapiFeed, nullptr);
  CheckBassError();
  BASS_WASAPI_INFO info{};
  BASS_WASAPI_GetInfo(&info);
  CheckBassError();
  MixerChan = BASS_Mixer_StreamCreate(info.freq, info.chans, BASS_STREAM_DECODE | BASS_SAMPLE_FLOAT);
  CheckBassError();
  BASS_WASAPI_Start();
  CheckBassError();
}

void TForm2::Button1Click(QObject*) {
  if (OpenDialog1->exec() != QDialog::Accepted) return;
  OpenFileSteps(OpenDialog1->selectedFiles().value(0));
}

void TForm2::OpenFileSteps(const QString& file_name) {
  BASS_StreamFree(StreamChan);
  // The add-on fits the video to the panel as the X server knows it.
  SyncWithXServer();
  StreamChan = BASS_StreamCreateFile(FALSE, Utf16(file_name), 0, 0, BASS_UNICODE | BASS_STREAM_DECODE);
  CheckBassError();
  BASS_Mixer_StreamAddChannel(MixerChan, StreamChan, 0);
  CheckBassError();
  SetTrackBarMax(TrackBarMaxFor(StreamChan, BASS_ChannelGetLength(StreamChan, BASS_POS_BYTE)));
  SetTrackBarPosition(0);
}

void TForm2::Button2Click(QObject*) { BASS_ChannelSetAttribute(StreamChan, ATTRIB_PLAY, 1.0f); }

void TForm2::Button3Click(QObject*) { BASS_ChannelSetAttribute(StreamChan, ATTRIB_PLAY, 0.0f); }

void TForm2::Panel1Resize(QObject*) {
  // The add-on asks the X server for the panel's size: the new size must have reached it.
  SyncWithXServer();
  BASS_ChannelSetAttribute(StreamChan, ATTRIB_RESIZE, static_cast<float>(Panel1->WindowHandle()));
}

void TForm2::Timer1Timer(QObject*) {
  const float position =
      static_cast<float>(BASS_ChannelBytes2Seconds(StreamChan, BASS_ChannelGetPosition(StreamChan, BASS_POS_BYTE)));
  const double length = ChanBytesToSeconds(BASS_ChannelGetLength(StreamChan, BASS_POS_BYTE));
  Label1->setText("P=" + FormatFixed(position, 1) + "s\r\nL=" + FormatFixed(length, 2) + "s");
  Label1->adjustSize();
}

void TForm2::TrackBar1Change(QObject*) {
  // During a user's action the slider position is already the new one, the value not yet.
  BASS_ChannelSetPosition(StreamChan, TenthToBytes(StreamChan, TrackBar1->sliderPosition()), BASS_POS_BYTE);
}

void TForm2::SetTrackBarMax(int maximum) {
  // A maximum below the minimum is not applied; a position above the new maximum moves down to it.
  if (maximum < TrackBar1->minimum()) return;
  const int before = TrackBar1->value();
  TrackBar1->setMaximum(maximum);
  if (TrackBar1->value() != before) TrackBar1Change(TrackBar1);
}

void TForm2::SetTrackBarPosition(int position) {
  const int before = TrackBar1->value();
  TrackBar1->setValue(position);
  if (TrackBar1->value() != before) TrackBar1Change(TrackBar1);
}
