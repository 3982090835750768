// What the test process holds, to check that something leaves nothing running or open behind it.
#pragma once

namespace vgtest {

int ThreadCount();      // threads of this process
int DescriptorCount();  // open file descriptors of this process (sockets to servers included)

}  // namespace vgtest
