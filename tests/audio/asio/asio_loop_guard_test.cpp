// The output helper's guard against a sound library looping on a dead
// connection: a loop ends the helper within about a second, a stream that
// only waits is left alone, and a stream that has not begun to play is not
// judged at all, however long its start takes and whatever it computes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "audio/asio/drivers/ZeLoopGuard.h"

namespace {

constexpr int64_t kMs = 1000000;

// A stretch of the helper's life: whether callbacks come, and the share of
// a core the process takes.
struct Stretch {
  int64_t fromMs;
  int64_t toMs;
  bool callbacks;
  double cpu;
};

struct Timeline {
  const char *name;
  std::vector<int64_t> startsMs; // the stream starts (again) here
  std::vector<Stretch> stretches;
  int64_t endsAfterMs; // -1: never; else the end must come after this...
  int64_t endsByMs;    // ...and by this
};

// Looks as the helper's watch does, every 50 ms; when the guard ends the
// helper, or -1.
int64_t endOf(const Timeline &t) {
  ZeLoopGuard guard;
  double cpuNs = 0.0;
  size_t nextStart = 0;
  bool started = false;
  for (const Stretch &s : t.stretches) {
    for (int64_t ms = s.fromMs; ms < s.toMs; ms += 50) {
      cpuNs += s.cpu * 50.0 * kMs;
      const int64_t now = ms * kMs;
      if (nextStart < t.startsMs.size() && ms >= t.startsMs[nextStart]) {
        ++nextStart;
        started = true;
        guard.started();
        continue;
      }
      if (!started)
        continue;
      if (s.callbacks)
        guard.callback(now);
      else if (guard.loops(now, static_cast<int64_t>(cpuNs)))
        return ms;
    }
  }
  return -1;
}

TEST(OutputLoopGuard,
     EndsALoopSoonLeavesAWaitingStreamAndNeverJudgesAStreamBeforeItPlays) {
  const Timeline cases[] = {
      // The sound library spins once its server died.
      {"a loop after the callbacks stopped",
       {0},
       {{0, 1000, true, 0.05}, {1000, 5000, false, 1.0}},
       1000,
       1900},
      // A busy machine gives the loop only part of a core.
      {"a loop with a sixth of a core",
       {0},
       {{0, 1000, true, 0.05}, {1000, 5000, false, 0.17}},
       1000,
       1900},
      {"a stream that only waits for its server",
       {0},
       {{0, 1000, true, 0.05}, {1000, 8000, false, 0.02}},
       -1,
       -1},
      // A server that has just come back links a new stream late, and a
      // start under load takes more than a tenth of a core.
      {"a first callback 900 ms after a late start",
       {2000},
       {{0, 2000, false, 0.5},
        {2000, 2900, false, 0.4},
        {2900, 6000, true, 0.05}},
       -1,
       -1},
      {"a stream that never begins, computing all along",
       {0},
       {{0, 8000, false, 0.5}},
       -1,
       -1},
      // A rate change starts the stream again; its first callback is
      // awaited as any first one, and a loop after it is still caught.
      {"a start again after a rate change, then a loop",
       {0, 1000},
       {{0, 1000, true, 0.05},
        {1000, 1800, false, 0.5},
        {1800, 3000, true, 0.05},
        {3000, 6000, false, 1.0}},
       3000,
       3900},
  };
  for (const Timeline &t : cases) {
    const int64_t end = endOf(t);
    if (t.endsAfterMs < 0) {
      EXPECT_EQ(end, -1) << t.name << ": ended at " << end << " ms";
    } else {
      EXPECT_GT(end, t.endsAfterMs) << t.name;
      EXPECT_LE(end, t.endsByMs) << t.name << ": ended at " << end << " ms";
    }
  }
}

} // namespace
