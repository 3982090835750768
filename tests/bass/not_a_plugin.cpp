// A loadable module without the plug-in export: BASS_PluginLoad must refuse it.
extern "C" __attribute__((visibility("default"))) int NotAPlugin() { return 1; }
