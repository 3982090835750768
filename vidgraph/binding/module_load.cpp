#include "module_load.h"

#include "filters_unit.h"
#include "graph_streams.h"
#include "plugin_config.h"
#include "plugin_stream.h"

namespace {

void RegisterConfigProc(DWORD mode) {
  if (!ServiceTable) return;  // a host without the add-on table never routes options here anyway
  BassServiceEntry<BASS_SERVICE_REGISTERPLUGIN>(ServiceTable, BASS_SERVICE_REGISTERPLUGIN_ENTRY)(PluginConfigProc, mode);
}

}  // namespace

void ModuleAttach() {
  FiltersUnitInitialize();
  MainUnitInitialize();
  FillPluginFunctions();
  ServiceTable = BASS_GetConfigPtr(BASS_CONFIG_ADDON);
  RegisterConfigProc(0);
}

void ModuleDetach() {
  RegisterConfigProc(1);
  MainUnitFinalize();
}
