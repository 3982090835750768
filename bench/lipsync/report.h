// Printing the figures with the goals beside them, to standard output.
#pragma once

#include <string>
#include <vector>

#include "measurement.h"

namespace lipsync {

using rig::Figures;
using rig::Run;

// The rig's own offset and spread, measured on its reference.
void PrintReference(const Run& run, const Figures& figures);
// One run in full: every event's offset, their summary, first picture, gaps, seeks, each with its goal.
void PrintRun(const Run& run, const Figures& figures);

struct Row {
  std::string name;
  std::string load;
  Figures figures;
};
// One line per run, for the lip-sync runs, the seek runs and the runs of several streams.
void PrintSyncTable(const std::vector<Row>& rows);
void PrintSeekTable(const std::vector<Row>& rows);
void PrintStreamsTable(const std::vector<Row>& rows);

}  // namespace lipsync
