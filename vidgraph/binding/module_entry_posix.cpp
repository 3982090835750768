// The module's process attach and detach, run by the dynamic loader when the host library loads
// and unloads libvidgraph.so.

#include "module_load.h"

namespace {

__attribute__((constructor)) void ProcessAttach() { ModuleAttach(); }
__attribute__((destructor)) void ProcessDetach() { ModuleDetach(); }

}  // namespace
