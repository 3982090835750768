/*
 * Feeds synthetic mouse and key input to one lazily built window and reads the outcome back from
 * its label, from X and from a recorder process. Form() is the root for everything that touches
 * widgets: it brings up the QApplication through App() before it builds the window. Modal windows
 * are answered from a timer in WithModal, because the click that opens one may not return until it
 * closes. The pixel and process helpers need only a window id or a pid, so they also work on a
 * program started on its own.
 */
#include "demo_harness.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fixtures.h"
#include "unit2.h"

// Under LeakSanitizer: Qt and its system libraries keep these for the life of the process (the
// stacks show only their own frames; what the tests or the demo allocate shows theirs).
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  // The sanitizer runtime finds this hook by its unmangled, exported name; each newline-separated
  // entry is matched against the frames of a leak's stack.
  return "leak:libdbus-1.so\nleak:libfontconfig.so\nleak:libQt6DBus.so\nleak:libQt6Core.so\n";
}

namespace demotest {
namespace {

// Written only while Form() builds the window, and left empty when no modal window appears then.
QString form_show_error;

// Client slots taken before Qt connects, so that Qt's resource ids start at 2^26 or above, where a
// float holds only every eighth id.
constexpr int kPaddingConnections = 40;

// Open for the life of the process, like Qt's own.
xcb_connection_t* padding_connections[kPaddingConnections];

void OpenPaddingConnections() {
  for (xcb_connection_t*& connection : padding_connections) connection = xcb_connect(nullptr, nullptr);
}

// The order matters: QApplication adopts the locale and connects to the X server in its
// constructor, so both the variable and the padding connections must come first. argc and argv are
// static because Qt keeps referring to them for as long as the application lives.
QApplication& App() {
  static QApplication* app = [] {
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    OpenPaddingConnections();
    static int argc = 1;
    static char name[] = "demoplayer_test";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

// Returns a null string, and leaves the window open, when the modal is not a message box. The text
// is copied before the click, since closing may destroy the box.
QString DismissMessageBox(QWidget* modal) {
  auto* box = qobject_cast<QMessageBox*>(modal);
  if (!box) return QString();
  QString text = box->text();
  QAbstractButton* ok = box->button(QMessageBox::Ok);
  if (ok) QTest::mouseClick(ok, Qt::LeftButton);
  else QTest::keyClick(box, Qt::Key_Escape);
  return text;
}

}  // namespace

TForm2& Form() {
  // Nothing in this initialiser may call Form() again, directly or through a helper: re-entering a
  // static's initialisation is undefined. Success costs the full 500 ms, because WithModal waits
  // that long for an error box that does not come.
  static TForm2* form = [] {
    App();
    auto* made = new TForm2;
    made->move(0, 0);
    // FormShow reports a failure once the window is on screen.
    WithModal([&] { made->show(); },
              [](QWidget* modal) { form_show_error = DismissMessageBox(modal); }, 500);
    made->raise();
    made->activateWindow();
    Wait(200);
    return made;
  }();
  return *form;
}

QString FormShowError() {
  Form();
  return form_show_error;
}

void Wait(int ms) { QTest::qWait(ms); }

// The timer also fires inside the nested loop of a modal window that `action` opens, which is how
// a blocking action gets its answer. Successive windows are each answered, for example a file
// dialog and then an error box. The timeout starts only after `action` has returned, so it does
// not limit the action itself.
bool WithModal(const std::function<void()>& action, const std::function<void(QWidget*)>& respond,
               int timeout_ms) {
  // Becomes null when the window is destroyed, so a later window at the same address counts as
  // new.
  QPointer<QWidget> last;
  QElapsedTimer since_last;
  bool responded = false;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    // A window that is still open a second after the answer did not take it: answer again.
    if (modal == last && since_last.elapsed() < 1000) return;
    last = modal;
    since_last.start();
    responded = true;
    respond(modal);
  });
  poll.start();
  action();
  QElapsedTimer waited;
  waited.start();
  while (!responded && waited.elapsed() < timeout_ms) Wait(10);
  return responded;
}

// The message box has to open before the click returns: WithModal stops polling once the action is
// over and a window has been answered.
QString OpenThroughDialog(const std::string& path) {
  QString message;
  bool saw_dialog = false;
  WithModal([] { Click(Form().Button1); },
            [&](QWidget* modal) {
              if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                saw_dialog = true;
                auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
                ASSERT_NE(name, nullptr);
                // The dialog offers the name chosen last time: select it, and type over it.
                QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(name, QString::fromStdString(path));
                QTest::keyClick(name, Qt::Key_Return);
              } else {
                message = DismissMessageBox(modal);
              }
            });
  EXPECT_TRUE(saw_dialog);
  return message;
}

void CancelOpenDialog() {
  bool saw_dialog = false;
  WithModal([] { Click(Form().Button1); },
            [&](QWidget* modal) {
              // Assigned anew for each modal window, so a message box appearing after the dialog
              // makes the expectation below fail.
              saw_dialog = qobject_cast<QFileDialog*>(modal) != nullptr;
              QTest::keyClick(modal, Qt::Key_Escape);
            });
  EXPECT_TRUE(saw_dialog);
}

void Click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }

bool ReadLabel(double* position, double* length) {
  static const QRegularExpression format(R"(^P=(-?\d+),(\d)s\r\nL=(-?\d+),(\d\d)s$)");
  const QRegularExpressionMatch match = format.match(Form().Label1->text());
  if (!match.hasMatch()) return false;
  *position = (match.captured(1) + "." + match.captured(2)).toDouble();
  *length = (match.captured(3) + "." + match.captured(4)).toDouble();
  return true;
}

std::vector<uint32_t> ReadWindowPixels(uint32_t window, int* width, int* height) {
  *width = *height = 0;
  std::vector<uint32_t> pixels;
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  // xcb_connect returns an object even on failure, and that object still has to be disconnected.
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return pixels;
  }
  xcb_get_geometry_reply_t* geometry =
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
  if (geometry) {
    xcb_get_image_reply_t* image = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width,
                      geometry->height, ~0u),
        nullptr);
    const size_t count = size_t(geometry->width) * geometry->height;
    // Accepts only four bytes per pixel without row padding: 320x240 must yield 307200 bytes.
    // Anything else leaves the result empty and the size 0x0.
    if (image && size_t(xcb_get_image_data_length(image)) == count * 4) {
      pixels.resize(count);
      std::memcpy(pixels.data(), xcb_get_image_data(image), count * 4);
      // The top byte is not colour, so it is cleared to let pixels compare equal to 0x00RRGGBB
      // values.
      for (uint32_t& pixel : pixels) pixel &= 0xFFFFFF;
      *width = geometry->width;
      *height = geometry->height;
    }
    std::free(image);
    std::free(geometry);
  }
  xcb_disconnect(connection);
  return pixels;
}

void FillWindow(uint32_t window, uint32_t rgb) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return;
  }
  xcb_gcontext_t gc = xcb_generate_id(connection);
  const uint32_t values[] = {rgb};
  xcb_create_gc(connection, gc, window, XCB_GC_FOREGROUND, values);
  // Larger than the window; the server clips it, so no geometry query is needed.
  const xcb_rectangle_t all = {0, 0, 0x7FFF, 0x7FFF};
  xcb_poly_fill_rectangle(connection, window, gc, 1, &all);
  xcb_free_gc(connection, gc);
  // The reply is a round trip: requests on one connection are handled in order, so the fill is
  // done once it arrives, and a following read sees it.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  xcb_disconnect(connection);
}

// Channels are compared as signed ints, since unsigned differences would wrap. At tolerance 60,
// 0xC81020 is near 0xFF0000: the differences are 55, 16 and 32.
bool Near(uint32_t pixel, uint32_t rgb, int tolerance) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(int((pixel >> shift) & 0xFF) - int((rgb >> shift) & 0xFF)) > tolerance) return false;
  }
  return true;
}

MonitorRecording::MonitorRecording(double seconds) {
  // The async policy is required: a deferred task would not record until get(), and Samples()
  // would poll forever for a ready state.
  samples_ = std::async(std::launch::async, [seconds] {
    const char* sink = std::getenv("PULSE_SINK");
    const std::string device = sink && *sink ? std::string(sink) + ".monitor" : "@DEFAULT_MONITOR@";
    char path[] = "/tmp/vg-demo-monitor-XXXXXX";
    // Creates an empty file, which the shell command then fills; its loop takes a non-empty file
    // as the sign that data has begun to arrive.
    int fd = mkstemp(path);
    if (fd < 0) return std::vector<float>();
    close(fd);
    // The span counts from the first data: on a busy machine parec takes a while to connect.
    vgtest::RunCommand("parec --device=" + device + " --format=float32le --rate=48000 --channels=2 " +
                       "--latency-msec=20 > " + path + " & recorder=$!; " +
                       "for i in $(seq 500); do [ -s " + path + " ] && break; sleep 0.01; done; " +
                       "sleep " + std::to_string(seconds) + "; kill -INT $recorder; wait $recorder");
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    // The division drops a trailing partial sample. One second is 384000 bytes, hence 96000
    // floats.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
  });
}

std::vector<float> MonitorRecording::Samples() {
  // Keep the GUI thread's event loop going meanwhile, when there is one: the window must stay
  // responsive.
  while (QCoreApplication::instance() &&
         samples_.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    Wait(20);
  }
  // get() empties the future, so Samples() may be called once per recording.
  return samples_.get();
}

// argv borrows the strings' storage, which outlives the spawn call, and must end in a null
// pointer. The path is used as given, without a PATH search. Returns 0 on failure.
int StartProgram(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return 0;
  return pid;
}

bool StopProgram(int pid) {
  int status = 0;
  // Zero means the child is still running. If it has ended, this call reaps it, so the pid must
  // not be used again.
  const bool running = waitpid(pid, &status, WNOHANG) == 0;
  if (running) {
    // By command: the folder of the test helpers has a signal.h of its own that hides the system's.
    vgtest::RunCommand("kill -TERM " + std::to_string(pid));
    waitpid(pid, &status, 0);
  }
  return running;
}

uint32_t FindProgramWindow(int pid, const std::string& name, int timeout_s) {
  // xdotool's --name also matches the window's class, which Qt sets to the program's name: the
  // exact name is checked again.
  const std::string command = "for w in $(xdotool search --maxdepth 1 --onlyvisible --pid " + std::to_string(pid) +
                              " --name '^" + name + "$' 2>/dev/null); do [ \"$(xdotool getwindowname $w)\" = '" +
                              name + "' ] && echo $w; done | head -n 1";
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
  // Searches at least once, even with a timeout of 0.
  do {
    std::string found;
    vgtest::RunCommand(command, &found);
    // Empty output parses as 0, which is no valid window id and so means not found yet.
    if (const uint32_t window = static_cast<uint32_t>(std::strtoul(found.c_str(), nullptr, 10))) return window;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < give_up);
  return 0;
}

// The length is part of the file name, so clips of different lengths do not share a file. The blue
// box starts at x=160, half of the 320 pixel width.
std::string ToneAndPictureClip(int seconds) {
  const std::string s = std::to_string(seconds);
  return vgtest::MakeMedia(
      "demo_tone_picture_" + s + "s.mkv",
      "-f lavfi -i color=c=red:s=320x240:r=25:d=" + s + ",drawbox=x=160:y=0:w=160:h=240:c=blue:t=fill" +
          " -f lavfi -i sine=f=440:r=48000:d=" + s +
          " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -shortest");
}

// With a colour source as its only input, the clip has no sound stream at all, rather than a
// silent one.
std::string PictureOnlyClip() {
  return vgtest::MakeMedia("demo_picture_only.mkv",
                           "-f lavfi -i color=c=green:s=160x120:r=25:d=2 -c:v libx264 -preset ultrafast "
                           "-pix_fmt yuv420p");
}

}  // namespace demotest
