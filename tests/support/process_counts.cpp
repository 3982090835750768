/*
 * Counts the entries of this process's own folders in Linux's /proc.
 */
#include "process_counts.h"

#include <dirent.h>

namespace vgtest {
namespace {

int CountEntries(const char* folder) {
  int count = 0;
  // A folder that cannot be opened counts as 0.
  if (DIR* dir = opendir(folder)) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

}  // namespace

int ThreadCount() { return CountEntries("/proc/self/task"); }
int DescriptorCount() { return CountEntries("/proc/self/fd"); }

}  // namespace vgtest
