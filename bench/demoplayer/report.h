// The CPU bench's figures: each player's runs on each clip, their medians, and the goals beside
// them, printed to standard output as plain text.
#pragma once

#include <map>
#include <vector>

#include "players.h"

namespace cpubench {

// Every run of every player on one clip, in the order they ran.
struct ClipRuns {
  Clip clip;
  std::map<Player, std::vector<PlayerRun>> runs;
  std::vector<Player> not_installed;
};

// The clip's table: per player the median CPU seconds (and each run's), the median peak RSS, frames
// shown and skipped, then the demo against mpv with the goals. `every_frame_goal`: the goal at this
// size is every frame shown at no more CPU than mpv's, else CPU at most 0.75 of mpv's.
void PrintClip(const ClipRuns& clip, bool every_frame_goal);
// One line per clip, as the tables above sum them up.
void PrintSummary(const std::vector<ClipRuns>& clips);

}  // namespace cpubench
