// Keeps one connection to the test X server open for the whole test program.
//
// An X server started without -noreset resets itself whenever its last client leaves, and refuses
// connections while it does; tests that open and close windows one after another would then meet a
// server that is not there. Holding a connection from start to end keeps the server up, and the
// first connection waits out a reset that another program's exit may have started.
#pragma once

namespace vgtest {

// Registers the hold as a GoogleTest environment; call it from a static initializer, or from main
// before RUN_ALL_TESTS. Does nothing when no display is reachable (the tests then find none).
void HoldTestXServer();

}  // namespace vgtest
