// The demo's window without a file playing: its components, their anchors, the read-out, error
// reports, and the video window that Qt must leave alone.
#include <gtest/gtest.h>

#include <QFileDialog>
#include <QPalette>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <algorithm>

#include "demo_harness.h"
#include "unit2.h"
#include "video_panel.h"

namespace {

using demotest::Form;

struct Placement {
  const char* name;
  QRect at_design_size;  // client area 395 x 279
  QRect grown;           // client area 595 x 379
};

const Placement kPlacements[] = {
    {"Button1", {303, 8, 75, 25}, {503, 8, 75, 25}},
    {"Panel1", {8, 8, 289, 217}, {8, 8, 489, 317}},
    {"Button2", {303, 39, 75, 25}, {503, 39, 75, 25}},
    {"Button3", {303, 70, 75, 25}, {503, 70, 75, 25}},
    {"TrackBar1", {8, 237, 379, 34}, {8, 337, 579, 34}},
};

TEST(DemoWindow, ComponentsSitWhereTheFormPutsThemAndFollowTheirAnchors) {
  TForm2& form = Form();
  ASSERT_EQ(form.size(), QSize(395, 279));
  for (const Placement& p : kPlacements) {
    auto* widget = form.findChild<QWidget*>(p.name);
    ASSERT_NE(widget, nullptr) << p.name;
    EXPECT_EQ(widget->geometry(), p.at_design_size) << p.name;
  }
  const QPoint label_at = form.Label1->pos();
  EXPECT_EQ(label_at, QPoint(303, 118));

  form.resize(595, 379);
  demotest::Wait(200);
  for (const Placement& p : kPlacements) {
    EXPECT_EQ(form.findChild<QWidget*>(p.name)->geometry(), p.grown) << p.name;
  }
  EXPECT_EQ(form.Label1->pos(), label_at);
  int width = 0, height = 0;
  demotest::ReadWindowPixels(form.Panel1->WindowHandle(), &width, &height);
  EXPECT_EQ(QSize(width, height), QSize(489, 317)) << "the video window follows the panel";

  form.resize(395, 279);
  demotest::Wait(200);
  for (const Placement& p : kPlacements) {
    EXPECT_EQ(form.findChild<QWidget*>(p.name)->geometry(), p.at_design_size) << p.name;
  }
}

TEST(DemoWindow, CaptionsSettingsAndTabOrder) {
  TForm2& form = Form();
  EXPECT_EQ(form.windowTitle(), "Form2");
  EXPECT_EQ(form.Button1->text(), "Open");
  EXPECT_EQ(form.Button2->text(), "Play");
  EXPECT_EQ(form.Button3->text(), "Stop");
  EXPECT_EQ(form.Timer1->interval(), 100);
  EXPECT_TRUE(form.Timer1->isActive());
  EXPECT_EQ(form.TrackBar1->orientation(), Qt::Horizontal);
  EXPECT_EQ(form.TrackBar1->minimum(), 0);
  EXPECT_EQ(form.TrackBar1->maximum(), 10);
  EXPECT_EQ(form.TrackBar1->value(), 0);

  // Tab walks Open, Play, Stop and the seek bar; the panel takes no focus.
  form.Button1->setFocus();
  demotest::Wait(50);
  std::vector<QWidget*> visited;
  for (int i = 0; i < 4; ++i) {
    visited.push_back(QApplication::focusWidget());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  const std::vector<QWidget*> expected = {form.Button1, form.Button2, form.Button3, form.TrackBar1};
  EXPECT_EQ(visited, expected);
  EXPECT_EQ(QApplication::focusWidget(), form.Button1);
}

TEST(DemoWindow, ReadOutUsesTheLocaleDecimalSeparatorBeforeAnyFile) {
  TForm2& form = Form();
  demotest::Wait(250);
  // No file yet: the calls address handle 0 and BASS answers -1 for both.
  EXPECT_EQ(form.Label1->text(), "P=-1,0s\r\nL=-1,00s");
  EXPECT_EQ(form.Label1->size(), form.Label1->sizeHint()) << "the label sizes itself to its text";
}

TEST(DemoWindow, UnopenableFileIsReportedAndTheWindowKeepsWorking) {
  TForm2& form = Form();
  const QString message = demotest::OpenThroughDialog("/nonexistent/clip.mkv");
  EXPECT_EQ(message, "BASS: 2");
  EXPECT_EQ(StreamChan, 0u);
  // The handler ended; the timer still ticks and the buttons still answer.
  form.Label1->setText("stale");
  demotest::Wait(250);
  EXPECT_EQ(form.Label1->text(), "P=-1,0s\r\nL=-1,00s");
  demotest::CancelOpenDialog();
}

TEST(DemoWindow, QtNeverPaintsOverTheVideoWindow) {
  TForm2& form = Form();
  const uint32_t video = form.Panel1->WindowHandle();
  constexpr uint32_t kMagenta = 0xFF00FF;
  demotest::FillWindow(video, kMagenta);
  // What makes Qt paint: repaints of the form and the panel, read-out updates, focus and hover
  // changes. (Nothing may cover the window meanwhile: the X server keeps no hidden contents.)
  form.update();
  form.repaint();
  form.Panel1->update();
  form.Panel1->repaint();
  form.Button2->setFocus();
  QTest::mouseMove(form.Button3);
  QTest::mouseMove(form.Panel1);
  demotest::Wait(300);
  int width = 0, height = 0;
  const std::vector<uint32_t> pixels = demotest::ReadWindowPixels(video, &width, &height);
  ASSERT_EQ(QSize(width, height), form.Panel1->size());
  int painted_over = 0;
  for (uint32_t pixel : pixels) painted_over += pixel != kMagenta;
  EXPECT_EQ(painted_over, 0);
}

TEST(DemoWindow, VideoWindowIsBlackWhereAnotherWindowCoveredIt) {
  TForm2& form = Form();
  const uint32_t video = form.Panel1->WindowHandle();
  demotest::FillWindow(video, 0xFF00FF);
  // A window over the panel and gone again, as the open dialog is.
  QWidget cover(nullptr, Qt::Tool | Qt::FramelessWindowHint);
  QPalette palette = cover.palette();
  palette.setColor(QPalette::Window, Qt::magenta);
  cover.setPalette(palette);
  cover.setAutoFillBackground(true);
  cover.setGeometry(QRect(form.Panel1->mapToGlobal(QPoint(0, 0)), form.Panel1->size()));
  cover.show();
  demotest::Wait(300);
  cover.hide();
  demotest::Wait(300);
  int width = 0, height = 0;
  const std::vector<uint32_t> pixels = demotest::ReadWindowPixels(video, &width, &height);
  ASSERT_EQ(QSize(width, height), form.Panel1->size());
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0u), long(pixels.size())) << "leftovers of the cover";
}

TEST(DemoWindow, VideoWindowIdSurvivesTheFloatOfTheResizeAttribute) {
  TForm2& form = Form();
  const uint32_t video = form.Panel1->WindowHandle();
  // The harness made Qt's ids start high, where most ids do not survive a float.
  ASSERT_GT(static_cast<uint32_t>(form.Panel1->winId()), 1u << 26);
  EXPECT_EQ(static_cast<uint32_t>(static_cast<float>(video)), video);
}

}  // namespace
