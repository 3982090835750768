// demoplayer [file]: the demo host. A file named on the command line is opened once the window has
// been shown, exactly as Open opens the file chosen in its dialog; it is not started.
#include <QApplication>
#include <QTimer>

#include "unit2.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  TForm2 Form2;
  Form2.show();
  const QStringList arguments = QApplication::arguments();
  if (arguments.size() > 1) {
    const QString file_name = arguments.at(1);
    QTimer::singleShot(0, &Form2, [&Form2, file_name] { Form2.OpenChosenFile(file_name); });
  }
  return QApplication::exec();
}
