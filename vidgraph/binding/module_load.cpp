#include "module_load.h"

#include "filters_unit.h"
#include "graph_streams.h"
#include "my_render.h"
#include "plugin_config.h"
#include "plugin_stream.h"

namespace {

void RegisterConfigProc(DWORD mode) {
  if (!ServiceTable) return;  // a host without the add-on table never routes options here anyway
  BassServiceEntry<BASS_SERVICE_REGISTERPLUGIN>(ServiceTable, BASS_SERVICE_REGISTERPLUGIN_ENTRY)(PluginConfigProc, mode);
}

}  // namespace

// The whole load sequence, in order. The units' start-up comes first: the filter unit's, then the
// main unit's steps (registry, COM, the renderer's template, the screen saver); each template goes
// to the head of the template list, so the renderer's, made second, comes first.
void ModuleAttach() {
  FiltersUnitInitialize();
  MainUnitInitialize();
  CoInitialize(nullptr);  // a single-threaded apartment for the loading thread only; not examined
  RegisterRendererTemplate();
  SystemParametersInfoW(SPI_SETSCREENSAVEACTIVE, 0, nullptr, 0);  // for the session, not stored
  FillPluginFunctions();
  ServiceTable = BASS_GetConfigPtr(BASS_CONFIG_ADDON);
  RegisterConfigProc(0);
}

// The configuration procedure goes before the units' finalisation, with the service table fetched at
// load. COM stays initialised and the screen saver off.
void ModuleDetach() {
  RegisterConfigProc(1);
  MainUnitFinalize();
}
