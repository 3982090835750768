// The module's load and unload sequences. The shared library runs them from its constructor and
// destructor functions (module_entry.cpp); tests that link the units directly call them themselves.
// Threads: the thread that loads or unloads the module, under the loader's serialisation.
#pragma once

// The units' start-up (the filter unit; then the main unit: registry, COM, the capture renderer's
// template, the screen saver), the add-on function table, the host library's service table, and the
// configuration procedure registered with it.
void ModuleAttach();

// Withdraws the configuration procedure, then runs the main unit's finalisation.
void ModuleDetach();
