// demoplayer [file]: the demo host. A file named on the command line is opened once the window has
// been shown, exactly as Open opens the file chosen in its dialog; it is not started.
#include <QApplication>
#include <QTimer>

#include "error_report.h"
#include "unit2.h"
#include "x11_platform.h"

int main(int argc, char** argv) {
  std::vector<char*> arguments = ArgumentsChoosingX11(argc, argv);
  int argument_count = static_cast<int>(arguments.size()) - 1;
  QApplication application(argument_count, arguments.data());
  TForm2 Form2;
  Form2.show();
  const QString platform = QApplication::platformName();
  if (platform != u"xcb") ShowUncaughtErrorLater(&Form2, VideoPlatformProblem(platform, XDisplayReachable()));
  const QStringList arguments_left = QApplication::arguments();
  if (arguments_left.size() > 1) {
    const QString file_name = arguments_left.at(1);
    QTimer::singleShot(0, &Form2, [&Form2, file_name] { Form2.OpenChosenFile(file_name); });
  }
  return QApplication::exec();
}
