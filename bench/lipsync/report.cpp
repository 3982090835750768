/*
 * Prints measured figures next to their goals, first in full for each run and then as tables with
 * one line per run. The full reports compare the unrounded values with the constants below and
 * print "met" or "MISSED"; the tables show values only, above a closing goal line. A value that
 * could not be measured travels as NaN or an unset optional and is printed as a dash or in words,
 * so that it is not taken for zero.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lipsync {

// The rig's shared parts (bench/rig) are this bench's own vocabulary.
using namespace rig;

namespace {

// The spread and latency goals are strict (<), the other two include their limit (<=). The goal
// lines of the three tables repeat these numbers as text, so a change here must be made there too.
constexpr double kWithinGoalMs = 15;
constexpr double kSpreadGoalMs = 3;
constexpr double kStepGoalMs = 5;
constexpr double kLatencyGoalMs = 80;

const char* Mark(bool met) { return met ? "met" : "MISSED"; }

// The sign is ignored, so -16 misses a goal of 15 just as +16 does.
double LargestDeviation(const std::vector<double>& offsets) {
  double largest = 0;
  for (double offset : offsets) largest = std::max(largest, std::fabs(offset));
  return largest;
}

// Seeks whose picture never came are left out, so a median over the result covers only those that
// arrived: 40, never, 60 gives {40, 60}.
std::vector<double> SeekMs(const Figures& figures) {
  std::vector<double> ms;
  for (const SeekResult& seek : figures.seeks) {
    if (seek.ms) ms.push_back(*seek.ms);
  }
  return ms;
}

void PrintOffsets(const std::vector<double>& offsets) {
  for (size_t i = 0; i < offsets.size(); ++i) {
    // A new line starts before offsets 0, 15, 30 and so on, so 16 offsets take two lines.
    std::printf("%s%+6.1f", i % 15 == 0 ? "\n    " : " ", offsets[i]);
  }
  std::printf("\n");
}

void PrintSummary(const Figures& figures) {
  const Summary& s = figures.offsets;
  std::printf("  %d flashes, %d beeps, %d paired; offset (sound - picture) ms:", figures.flashes, figures.beeps,
              s.count);
  PrintOffsets(figures.offsets_ms);
  // Without a pair there is nothing to judge, and LargestDeviation of an empty list would be 0 and
  // pass as met.
  if (s.count == 0) return;
  // The marks use unrounded values: a spread of 2.96 prints as 3.0 and is still met.
  std::printf("  mean %+.1f, spread %.1f (goal < %.0f: %s), min %+.1f, max %+.1f (goal all within +/-%.0f: %s), "
              "largest step %.1f (goal <= %.0f: %s)\n",
              s.mean, s.spread, kSpreadGoalMs, Mark(s.spread < kSpreadGoalMs), s.min, s.max, kWithinGoalMs,
              Mark(LargestDeviation(figures.offsets_ms) <= kWithinGoalMs), s.largest_step, kStepGoalMs,
              Mark(s.largest_step <= kStepGoalMs));
}

void PrintGaps(const Figures& figures, int64_t open_ns) {
  // Unset means the sound was not examined; an empty list means it was and had no gaps.
  if (!figures.gaps) {
    std::printf("  gaps: not looked for (silence between the beeps)\n");
    return;
  }
  std::printf("  gaps in the recorded sound: %zu (goal none: %s)", figures.gaps->size(), Mark(figures.gaps->empty()));
  // Places each gap by its time since the open: one starting 2,500,000,000 ns after it shows as
  // 2.50 s.
  for (const Gap& gap : *figures.gaps) std::printf(" [%.2f s: %.1f ms]", double(gap.ns - open_ns) / 1e9, gap.ms);
  std::printf("\n");
}

void PrintSeeks(const Figures& figures) {
  if (figures.seeks.empty()) return;
  std::printf("  seek to first picture at the target, ms:");
  for (const SeekResult& seek : figures.seeks) {
    if (seek.ms) {
      std::printf(" %.1f%s", *seek.ms, seek.exact ? "" : "(not exact)");
    } else {
      std::printf(" never");
    }
  }
  const double median = Median(SeekMs(figures));
  std::printf("; median %.1f (goal < %.0f: %s)\n", median, kLatencyGoalMs, Mark(median < kLatencyGoalMs));
}

// `format` must take one double and yield fewer than 32 characters, or the text is cut. NaN
// becomes "-", whatever the format.
std::string Cell(double value, const char* format) {
  if (std::isnan(value)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

void PrintReference(const Run& run, const Figures& figures) {
  std::printf("\n== %s   [load %s]\n", run.name.c_str(), run.load.c_str());
  PrintSummary(figures);
  std::printf("  the rig's own offset: %+.1f ms (taken off every figure below), its spread %.1f ms\n",
              figures.offsets.mean, figures.offsets.spread);
  // Flushed so that each run's report shows at once, even when output goes to a file or pipe.
  std::fflush(stdout);
}

void PrintRun(const Run& run, const Figures& figures) {
  std::printf("\n== %s   [load %s]\n", run.name.c_str(), run.load.c_str());
  if (!run.events.ok) std::printf("  PLAYER FAILED: %s\n", run.events.error.c_str());
  PrintSummary(figures);
  // The median over the windows that showed a picture. Should it be NaN, the comparison below is
  // false and the goal reads MISSED.
  const double first = Median(figures.first_picture_ms);
  std::printf("  open to first picture: %s ms (goal < %.0f: %s)\n", Cell(first, "%.1f").c_str(), kLatencyGoalMs,
              Mark(first < kLatencyGoalMs));
  PrintGaps(figures, run.events.open_ns);
  PrintSeeks(figures);
  std::fflush(stdout);
}

void PrintSyncTable(const std::vector<Row>& rows) {
  if (rows.empty()) return;  // the part was not measured
  std::printf("\n%-44s %7s %6s %6s %6s %6s %5s %8s  %s\n", "lip sync (ms, less the rig's offset)", "mean", "spread",
              "min", "max", "step", "gaps", "1st pic", "load");
  for (const Row& row : rows) {
    const Summary& s = row.figures.offsets;
    const std::string gaps = row.figures.gaps ? std::to_string(row.figures.gaps->size()) : "-";
    std::printf("%-44s %7s %6s %6s %6s %6s %5s %8s  %s\n", row.name.c_str(), Cell(s.mean, "%+.1f").c_str(),
                Cell(s.spread, "%.1f").c_str(), Cell(s.min, "%+.1f").c_str(), Cell(s.max, "%+.1f").c_str(),
                Cell(s.largest_step, "%.1f").c_str(), gaps.c_str(),
                Cell(Median(row.figures.first_picture_ms), "%.0f").c_str(), row.load.c_str());
  }
  std::printf("%-44s %7s %6s %6s %6s %6s %5s %8s\n", "goal", "", "< 3", ">= -15", "<= 15", "<= 5", "0", "< 80");
}

void PrintSeekTable(const std::vector<Row>& rows) {
  if (rows.empty()) return;  // the part was not measured
  std::printf("\n%-44s %8s %8s %7s  %s\n", "seek to picture at the target (ms)", "median", "max", "exact", "load");
  for (const Row& row : rows) {
    const std::vector<double> ms = SeekMs(row.figures);
    // Counted over all seeks, including those without a time, so two exact out of three with one
    // never arriving reads 2/3.
    const auto exact = std::count_if(row.figures.seeks.begin(), row.figures.seeks.end(),
                                     [](const SeekResult& seek) { return seek.exact; });
    // max_element of an empty list gives end(), which must not be dereferenced; NaN prints as a
    // dash instead.
    const double largest = ms.empty() ? NAN : *std::max_element(ms.begin(), ms.end());
    std::printf("%-44s %8s %8s %3zd/%-3zu  %s\n", row.name.c_str(), Cell(Median(ms), "%.1f").c_str(),
                Cell(largest, "%.1f").c_str(), exact, row.figures.seeks.size(), row.load.c_str());
  }
  std::printf("%-44s %8s\n", "goal", "< 80");
}

void PrintStreamsTable(const std::vector<Row>& rows) {
  if (rows.empty()) return;  // the part was not measured
  std::printf("\n%-44s %9s %9s %8s %5s  %s\n", "streams starting together", "1st pic", "1st last", "skipped", "gaps",
              "load");
  for (const Row& row : rows) {
    const std::vector<double>& first = row.figures.first_picture_ms;
    // The slowest window's first picture, beside the median: 40, 50 and 95 ms give 50 and 95. A
    // window that showed none is in neither.
    const double last = first.empty() ? NAN : *std::max_element(first.begin(), first.end());
    const std::string gaps = row.figures.gaps ? std::to_string(row.figures.gaps->size()) : "-";
    std::printf("%-44s %9s %9s %8d %5s  %s\n", row.name.c_str(), Cell(Median(first), "%.0f").c_str(),
                Cell(last, "%.0f").c_str(), row.figures.frames_skipped, gaps.c_str(), row.load.c_str());
  }
  std::printf("%-44s %9s %9s %8s %5s\n", "goal", "< 80", "", "0", "0");
}

}  // namespace lipsync
