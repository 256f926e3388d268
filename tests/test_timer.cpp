// The event-loop timer: when a new interval restarts the period, when it
// leaves it alone, what a failing tick does, and its ticks behind a modal
// loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/events.h"
#include "platform/exceptions.h"
#include "platform/timer.h"
#include "support/main_loop.h"
#include "support/sandbox.h"

using platform::TTimer;
using testing_support::PumpEvents;

namespace {

gint64 NowMs() {
  return g_get_monotonic_time() / 1000;
}

// Records the times of the ticks of one timer.
struct TickLog {
  std::vector<gint64> at;
  void Attach(TTimer& timer) {
    timer.SetOnTimer([this] { at.push_back(NowMs()); });
  }
};

TEST(Timer, RunsWithItsPeriodOnceAHandlerIsBound) {
  TTimer timer(40);
  EXPECT_FALSE(timer.Running());  // nothing to call yet
  TickLog log;
  const gint64 start = NowMs();
  log.Attach(timer);
  EXPECT_TRUE(timer.Running());
  PumpEvents(230);
  ASSERT_GE(log.at.size(), 3u);
  EXPECT_GE(log.at[0] - start, 39);
  for (size_t i = 1; i < log.at.size(); ++i) EXPECT_GE(log.at[i] - log.at[i - 1], 30);
}

TEST(Timer, TheSameIntervalLeavesTheRunningPeriodAlone) {
  TTimer timer(200);
  TickLog log;
  const gint64 start = NowMs();
  log.Attach(timer);
  PumpEvents(120);
  timer.SetInterval(200);  // unchanged: the tick stays due 200 ms after the start
  PumpEvents(130);
  ASSERT_EQ(log.at.size(), 1u);
  EXPECT_LT(log.at[0] - start, 290);
}

TEST(Timer, ANewIntervalStartsANewPeriodAtOnce) {
  TTimer timer(200);
  TickLog log;
  log.Attach(timer);
  PumpEvents(120);
  const gint64 changed = NowMs();
  timer.SetInterval(150);
  PumpEvents(200);
  ASSERT_EQ(log.at.size(), 1u);
  EXPECT_GE(log.at[0] - changed, 149);  // counted from the change, not from the start
}

TEST(Timer, ZeroStopsIt) {
  TTimer timer(30);
  TickLog log;
  log.Attach(timer);
  timer.SetInterval(0);
  EXPECT_FALSE(timer.Running());
  PumpEvents(120);
  EXPECT_TRUE(log.at.empty());
}

TEST(Timer, ANegativeIntervalStopsItWithAnError) {
  TTimer timer(30);
  TickLog log;
  log.Attach(timer);
  try {
    timer.SetInterval(static_cast<uint32_t>(-1));
    FAIL() << "no error";
  } catch (const platform::EOutOfResources& e) {
    EXPECT_STREQ(e.what(), "No timers available");
  }
  EXPECT_FALSE(timer.Running());
  PumpEvents(120);
  EXPECT_TRUE(log.at.empty());
  // The largest period the loop takes is accepted.
  timer.SetInterval(2147483647u);
  EXPECT_TRUE(timer.Running());
}

TEST(Timer, AHandlerThatSetsANewPeriodReplacesTheRunningOne) {
  TTimer timer(30);
  std::vector<gint64> ticks;
  timer.SetOnTimer([&] {
    ticks.push_back(NowMs());
    timer.SetInterval(120);
  });
  PumpEvents(330);
  // 30, then 150 and 270: one timer, not the old one beside the new one.
  ASSERT_GE(ticks.size(), 2u);
  for (size_t i = 1; i < ticks.size(); ++i) EXPECT_GE(ticks[i] - ticks[i - 1], 110);
}

TEST(Timer, ATickDueWhileAHandlerRunsComesAfterIt) {
  TTimer timer(20);
  gint64 blockedUntil = 0;
  std::vector<gint64> ticks;
  timer.SetOnTimer([&] { ticks.push_back(NowMs()); });
  // Another handler holds the loop for 150 ms from the start.
  g_idle_add(
      +[](gpointer until) -> gboolean {
        g_usleep(150000);
        *static_cast<gint64*>(until) = NowMs();
        return G_SOURCE_REMOVE;
      },
      &blockedUntil);
  PumpEvents(200);
  ASSERT_FALSE(ticks.empty());
  EXPECT_GE(ticks[0], blockedUntil);
}

TEST(Timer, AFailingTickIsReportedAndTheTimerGoesOn) {
  std::vector<std::string> failures;
  auto previous =
      platform::SetFailureHandler([&](const std::exception& e) { failures.push_back(e.what()); });
  TTimer timer(30);
  timer.SetOnTimer([] { throw platform::EConvertError("\"x\" is an invalid integer"); });
  PumpEvents(110);
  platform::SetFailureHandler(previous);
  ASSERT_GE(failures.size(), 2u);
  EXPECT_EQ(failures[0], "\"x\" is an invalid integer");
  EXPECT_TRUE(timer.Running());
}

// Runs the loop of the main context by itself for ms, as a modal dialog does.
void RunModalLoop(int ms) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_timeout_add(
      guint(ms),
      +[](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
}

TEST(Timer, TicksGoOnAtTheirPeriodWhileItsOwnHandlerRunsAModalLoop) {
  TTimer timer(30);
  std::vector<gint64> nested;
  bool inHandler = false;
  timer.SetOnTimer([&] {
    if (inHandler) {
      nested.push_back(NowMs());
      return;
    }
    inHandler = true;
    RunModalLoop(250);  // as the error dialog of a failing tick does
    inHandler = false;
  });
  PumpEvents(320);
  ASSERT_GE(nested.size(), 5u) << "no ticks while the handler's own loop ran";
  // One tick a period, not one for every pass of the loop.
  for (size_t i = 1; i < nested.size(); ++i) EXPECT_GE(nested[i] - nested[i - 1], 25) << i;
}

}  // namespace
