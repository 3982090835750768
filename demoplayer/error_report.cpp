/*
 * Shows an error in a modal box, at once or from a zero timer that ends with its parent.
 */
#include "error_report.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

void ShowUncaughtError(QWidget* parent, const QString& message) {
  QMessageBox::critical(parent, QApplication::applicationDisplayName(), message);
}

void ShowUncaughtErrorLater(QWidget* parent, const QString& message) {
  QTimer::singleShot(0, parent, [parent, message] { ShowUncaughtError(parent, message); });
}
