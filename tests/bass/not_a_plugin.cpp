// A loadable module without the plug-in export: BASS_PluginLoad must refuse it.
#include "win32_types.h"

extern "C" VG_EXPORT int NotAPlugin() { return 1; }
