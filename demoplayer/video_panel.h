// The panel of the demo's window that receives the video. The add-on paints into an X window over a
// connection of its own; Qt never paints that window: no background fill, no paint engine, no paint
// events drawing, and the top level's backing store leaves it out, so a picture the add-on painted
// stays until the add-on paints the next one. The X window's background is black: where another
// window (the open dialog) covered it, the X server clears it to black and the add-on, if a file
// is open, paints its picture again; before any file it stays black.
//
// The video window is a plain X child window that covers the panel, not the panel's own native
// window: the add-on is told of a new size through a channel attribute that carries the window id as
// a 32-bit float, which holds ids above 2^24 exactly only when their low bits are zero. Qt chooses
// its own windows' ids; the panel chooses its video window's id so that the float carries it.
// Off X11 the panel's own native window is the video window.
//
// GUI thread only.
#pragma once

#include <QWidget>

class TVideoPanel : public QWidget {
  Q_OBJECT

 public:
  explicit TVideoPanel(QWidget* parent);

  // The X11 window that receives the video; made on first use.
  quint32 WindowHandle();

 signals:
  // After every change of the panel's size; the video window has been given the same size.
  void Resized();

 protected:
  QPaintEngine* paintEngine() const override { return nullptr; }
  void paintEvent(QPaintEvent*) override {}
  void resizeEvent(QResizeEvent* event) override;

 private:
  void CreateVideoWindow();
  void FitVideoWindow();

  quint32 video_window_ = 0;
};
