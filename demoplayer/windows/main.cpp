// demoplayer [file]: the demo host on Windows. A file named on the command line is opened once the
// window has been shown, exactly as Open opens the file chosen in its dialog; it is not started.
#include <windows.h>
#include <shellapi.h>

#include "unit2.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show_command) {
  TForm2 form(instance);
  form.Show(show_command);
  int argc = 0;
  if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    if (argc > 1) form.OpenChosenFile(argv[1]);
    LocalFree(argv);
  }
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (IsDialogMessageW(form.Handle(), &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}
