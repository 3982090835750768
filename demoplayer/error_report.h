// The demo's handler for errors that escape an event handler: the handler ends where the error was
// raised, the message is shown in a message box, and the program keeps running.
// GUI thread only.
#pragma once

#include <QString>
#include <exception>
#include <utility>

class QWidget;

// Shows `message` in a modal message box over `parent`.
void ShowUncaughtError(QWidget* parent, const QString& message);
// The same, once the event loop is back: for errors raised while the window is not on screen yet.
void ShowUncaughtErrorLater(QWidget* parent, const QString& message);

// Runs `handler`; an error it raises goes to ShowUncaughtError instead of into Qt, which must not
// be unwound by an exception.
template <typename Handler>
void RunReportingErrors(QWidget* parent, Handler&& handler) {
  try {
    std::forward<Handler>(handler)();
  } catch (const std::exception& error) {
    ShowUncaughtError(parent, QString::fromUtf8(error.what()));
  }
}
