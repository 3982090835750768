/*
 * Boils the runs of each player down to medians and prints them as a table per clip, a comparison
 * of the demo with mpv, and a closing summary over the clips. PrintClip and PrintSummary both work
 * from ClipRuns and compute the medians afresh, so nothing is kept between calls. Failed runs stay
 * visible in the clip's table but never enter a median.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "statistics.h"

namespace cpubench {
namespace {

constexpr double kCpuGoal = 0.75;  // of mpv's, where the machine keeps up

// With runs at 0 the other figures are placeholders, so check runs before using them.
struct Medians {
  int runs = 0;  // that succeeded
  double cpu_seconds = 0;
  double peak_rss_mib = 0;
  std::optional<double> shown;
  std::optional<double> skipped;
};

// The member pointer lets one function serve both shown and skipped. A run without a readable
// count is left out, so this median can rest on fewer runs than the CPU one: counts of 300, none
// and 298 leave two values.
std::optional<double> MedianOf(const std::vector<PlayerRun>& runs, std::optional<int> PlayerRun::*count) {
  std::vector<double> values;
  for (const PlayerRun& run : runs) {
    if (run.ok && run.*count) values.push_back(*(run.*count));
  }
  if (values.empty()) return std::nullopt;
  return rig::Median(values);
}

Medians MediansOf(const std::vector<PlayerRun>& runs) {
  Medians medians;
  std::vector<double> cpu, rss;
  for (const PlayerRun& run : runs) {
    if (!run.ok) continue;
    cpu.push_back(run.usage.cpu_seconds);
    rss.push_back(run.usage.peak_rss_mib);
  }
  medians.runs = int(cpu.size());
  // Returns before rig::Median would be given an empty list; both counts stay unset.
  if (cpu.empty()) return medians;
  medians.cpu_seconds = rig::Median(cpu);
  medians.peak_rss_mib = rig::Median(rss);
  medians.shown = MedianOf(runs, &PlayerRun::shown);
  medians.skipped = MedianOf(runs, &PlayerRun::skipped);
  return medians;
}

// Folds "not played" and "every run failed" into one empty result, so callers can divide by or
// print the medians after a single test.
std::optional<Medians> MediansFor(const ClipRuns& clip, Player player) {
  const auto found = clip.runs.find(player);
  if (found == clip.runs.end()) return std::nullopt;
  const Medians medians = MediansOf(found->second);
  if (medians.runs == 0) return std::nullopt;
  return medians;
}

std::string Count(const std::optional<double>& count) {
  if (!count) return "?";
  char text[16];
  std::snprintf(text, sizeof text, "%.0f", *count);
  return text;
}

// Joins `items` with `separator` between them.
std::string Joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (const std::string& item : items) {
    // Testing text rather than an index works because no caller passes an empty item.
    if (!text.empty()) text.append(separator);
    text.append(item);
  }
  return text;
}

// Failed runs keep their place, so the position gives the round: "(3.10 failed 3.05)" means that
// round 2 failed.
std::string EachRun(const std::vector<PlayerRun>& runs) {
  std::vector<std::string> figures;
  for (const PlayerRun& run : runs) {
    char figure[16];
    std::snprintf(figure, sizeof figure, "%.2f", run.usage.cpu_seconds);
    figures.push_back(run.ok ? figure : "failed");
  }
  return std::string("(").append(Joined(figures, " ")).append(")");
}

const char* Verdict(bool met) { return met ? "met" : "NOT MET"; }

void PrintPlayerLine(Player player, const std::vector<PlayerRun>& runs) {
  const Medians medians = MediansOf(runs);
  if (medians.runs == 0) {
    std::printf("%-10s every run failed: %s\n", PlayerName(player), runs.empty() ? "" : runs.back().error.c_str());
    return;
  }
  std::printf("%-10s %6.2f  %-26s %8.1f  %6s  %7s\n", PlayerName(player), medians.cpu_seconds,
              EachRun(runs).c_str(), medians.peak_rss_mib, Count(medians.shown).c_str(),
              Count(medians.skipped).c_str());
  for (size_t i = 0; i < runs.size(); ++i) {
    if (!runs[i].ok) std::printf("           run %zu failed: %s\n", i + 1, runs[i].error.c_str());
  }
}

// Compares medians with medians, so both players need at least one successful run. When both lack
// one, the message names the demo.
void PrintGoals(const ClipRuns& clip, bool every_frame_goal) {
  const std::optional<Medians> demo = MediansFor(clip, Player::kDemo);
  const std::optional<Medians> mpv = MediansFor(clip, Player::kMpv);
  if (!demo || !mpv) {
    std::printf("demo / mpv: no ratio (%s was not played, or every run of it failed)\n", demo ? "mpv" : "the demo");
    return;
  }
  const double cpu_ratio = demo->cpu_seconds / mpv->cpu_seconds;
  const double rss_ratio = demo->peak_rss_mib / mpv->peak_rss_mib;
  if (every_frame_goal) {
    // An unknown skipped count misses the goal: it prints as "?" with NOT MET.
    const bool every_frame = demo->skipped && *demo->skipped == 0;
    std::printf("demo / mpv: CPU %.2f (goal: every frame shown, skipped %s: %s; CPU <= 1.00: %s)\n", cpu_ratio,
                Count(demo->skipped).c_str(), Verdict(every_frame), Verdict(cpu_ratio <= 1.0));
  } else {
    // The verdict uses the unrounded ratio, so 0.754 prints as 0.75 and still misses the goal,
    // while exactly 0.75 meets it.
    std::printf("demo / mpv: CPU %.2f (goal <= %.2f: %s)\n", cpu_ratio, kCpuGoal, Verdict(cpu_ratio <= kCpuGoal));
  }
  std::printf("demo / mpv: peak RSS %.2f (goal <= 1.00: %s)\n", rss_ratio, Verdict(rss_ratio <= 1.0));
}

}  // namespace

void PrintClip(const ClipRuns& clip, bool every_frame_goal) {
  std::printf("\n== %s: %d s, %d frames, 640x360 picture ==\n", clip.clip.name.c_str(), clip.clip.seconds,
              clip.clip.frames);
  std::printf("%-10s %6s  %-26s %8s  %6s  %7s\n", "player", "CPU s", "(each run)", "RSS MiB", "shown", "skipped");
  // Walking kPlayers keeps the rows in the same order however the players were listed on the
  // command line. Players without an entry get no row here.
  for (Player player : kPlayers) {
    const auto found = clip.runs.find(player);
    if (found != clip.runs.end()) PrintPlayerLine(player, found->second);
  }
  for (Player player : clip.not_installed) {
    std::printf("%-10s not installed (%s not on PATH; README, section CPU and memory, says how to install it): "
                "skipped\n",
                PlayerName(player), PlayerProgram(player));
  }
  PrintGoals(clip, every_frame_goal);
  std::fflush(stdout);
}

void PrintSummary(const std::vector<ClipRuns>& clips) {
  std::printf("\n== summary: median CPU s of each player (user + system), demo / mpv, frames shown ==\n");
  std::printf("%-22s", "clip");
  for (Player player : kPlayers) std::printf(" %9s", PlayerName(player));
  // The player names in the last heading are written out by hand and must follow the order of
  // kPlayers, which the loop below uses to fill that column.
  std::printf(" %9s  %s\n", "demo/mpv", "shown: demo / mpv / GStreamer / ffplay");
  for (const ClipRuns& clip : clips) {
    std::printf("%-22s", clip.clip.name.c_str());
    std::vector<std::string> shown;
    for (Player player : kPlayers) {
      const std::optional<Medians> medians = MediansFor(clip, player);
      if (medians) {
        std::printf(" %9.2f", medians->cpu_seconds);
      } else {
        std::printf(" %9s", "-");
      }
      // A "-" means no successful run, whereas "?" from Count means that runs succeeded but their
      // frame count could not be read.
      shown.push_back(medians ? Count(medians->shown) : "-");
    }
    const std::optional<Medians> demo = MediansFor(clip, Player::kDemo);
    const std::optional<Medians> mpv = MediansFor(clip, Player::kMpv);
    if (demo && mpv) {
      std::printf(" %9.2f", demo->cpu_seconds / mpv->cpu_seconds);
    } else {
      std::printf(" %9s", "-");
    }
    std::printf("  %s\n", Joined(shown, " / ").c_str());
  }
  std::fflush(stdout);
}

}  // namespace cpubench
