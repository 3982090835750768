// The load-time step of the capture-filter unit. The module's load sequence (ModuleAttach in
// module_load.cpp) calls, in this order:
//   1. FiltersUnitInitialize()       this unit: the transform's template;
//   2. RegisterRendererTemplate() (my_render.h), among the main unit's steps: the renderer's
//      template, which thus comes first in the template list.
// No finalisation is needed: the template list belongs to the filter base classes and is destroyed,
// with every template in it, by their static storage when the module unloads, after the module's
// destructor function has run.
// Threads: the loader's thread, once, while the module loads.
#pragma once

#include "dshow.h"

// The merit of both templates of this module: preferred, and a little above the preferred filters.
inline constexpr DWORD kTemplateMerit = MERIT_PREFERRED + 0x2710;

void FiltersUnitInitialize();
