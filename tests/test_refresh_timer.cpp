// The refresh timer: each tick re-reads the interval and redraws the account
// data from the local files, and never downloads.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "Unit1.h"
#include "platform/application.h"
#include "platform/events.h"
#include "platform/exceptions.h"
#include "support/agent_fixture.h"
#include "support/dialogs.h"
#include "support/main_loop.h"

using testing_support::AgentTest;
using testing_support::kAccountIni;
using testing_support::PumpEvents;

namespace {

// Error dialogs on the screen.
int ErrorDialogsUp() {
  int n = 0;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    n += GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data));
  g_list_free(windows);
  return n;
}

class RefreshTimer : public AgentTest {
 protected:
  void SetUp() override {
    WriteAccountFiles();
    CreateAgent();
    ASSERT_TRUE(failures.empty()) << failures[0];
    requestsAtStart_ = server.ConnectionCount();
  }
  // kelvane.ini with the given interval line (none when null).
  void SetInterval(const char* interval) {
    WriteConfig(interval ? std::string("interval=") + interval + "\n" : "");
  }
  // A first tick soon, through the timer's own setting.
  void TickSoon() { kelform->Timer1.SetInterval(30); }
  void ChangeName(const char* name) {
    std::string account = kAccountIni;
    account.replace(account.find("Olena Petrenko"), 14, name);
    sandbox.Write("pondrel.ini", account);
  }
  // pondrel.ini with a downloaded traffic that is no number: the display fails.
  void BreakAccount() {
    std::string account = kAccountIni;
    account.replace(account.find("traffd=300"), 10, "traffd=x");
    sandbox.Write("pondrel.ini", account);
  }
  size_t requestsAtStart_ = 0;
};

TEST_F(RefreshTimer, StartsWithASixMinutePeriod) {
  EXPECT_EQ(kelform->Timer1.Interval(), 360000u);
  EXPECT_TRUE(kelform->Timer1.Running());
}

TEST_F(RefreshTimer, ATickSetsTheIntervalAndRedrawsFromTheLocalFiles) {
  SetInterval("40");
  ChangeName("First Tick");
  TickSoon();
  PumpEvents(60);
  EXPECT_EQ(kelform->Timer1.Interval(), 40u);
  EXPECT_EQ(kelform->fiolabel.Caption(), "First Tick");
  ChangeName("Second Tick");
  PumpEvents(80);
  EXPECT_EQ(kelform->fiolabel.Caption(), "Second Tick");
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(server.ConnectionCount(), requestsAtStart_);  // never downloads
}

TEST_F(RefreshTimer, ZeroRedrawsOnceAndStopsTheTimer) {
  SetInterval("0");
  ChangeName("Last Tick");
  TickSoon();
  PumpEvents(60);
  EXPECT_EQ(kelform->fiolabel.Caption(), "Last Tick");
  EXPECT_FALSE(kelform->Timer1.Running());
  ChangeName("Never Shown");
  PumpEvents(100);
  EXPECT_EQ(kelform->fiolabel.Caption(), "Last Tick");
}

TEST_F(RefreshTimer, ANegativeIntervalStopsTheTimerWithAnErrorAndNoRedraw) {
  SetInterval("-1");
  ChangeName("Not Shown");
  TickSoon();
  PumpEvents(60);
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "No timers available");
  EXPECT_FALSE(kelform->Timer1.Running());
  EXPECT_EQ(kelform->fiolabel.Caption(), "Olena Petrenko");
}

TEST_F(RefreshTimer, AnIntervalThatIsNoIntegerFailsEveryTickAndKeepsThePeriod) {
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "\"\" is an invalid integer"},
      {"", "\"\" is an invalid integer"},
      {"2147483648", "\"2147483648\" is an invalid integer"},
      {"1.5", "\"1.5\" is an invalid integer"}};
  for (auto [interval, message] : cases) {
    SCOPED_TRACE(interval ? interval : "(missing)");
    failures.clear();
    SetInterval(interval);
    ChangeName("Not Shown");
    kelform->Timer1.SetInterval(25);
    PumpEvents(70);
    ASSERT_GE(failures.size(), 2u);  // one failure per tick, the timer running on
    EXPECT_EQ(failures[0], message);
    EXPECT_EQ(kelform->Timer1.Interval(), 25u);
    EXPECT_TRUE(kelform->Timer1.Running());
    EXPECT_EQ(kelform->fiolabel.Caption(), "Olena Petrenko");
    kelform->Timer1.SetInterval(360000);
  }
}

TEST_F(RefreshTimer, TicksGoOnWhileTheWindowIsHidden) {
  SetInterval("40");
  std::string account = kAccountIni;
  account.replace(account.find("cash=125.40"), 11, "cash=-3");
  sandbox.Write("pondrel.ini", account);
  kelform->Show();
  kelform->minbuttClick(nullptr);
  TickSoon();
  PumpEvents(60);
  EXPECT_FALSE(kelform->Visible());
  EXPECT_TRUE(kelform->TrayIcon1.BalloonShown());
  EXPECT_EQ(kelform->cashlabel.Caption(), "-3 UAH");
}

TEST_F(RefreshTimer, AGoodTickWhileTheErrorDialogIsUpRedrawsTheWindowBehindIt) {
  platform::Application->Initialize();  // failures now go to the real dialog
  SetInterval("30");
  ChangeName("Behind The Dialog");
  TickSoon();
  std::string seenWhileUp;
  testing_support::DialogAnswerer answer(GTK_RESPONSE_OK, 150,
                                         [&] { seenWhileUp = kelform->fiolabel.Caption(); });
  platform::Application->HandleException(platform::Exception("an earlier failure"));
  EXPECT_EQ(seenWhileUp, "Behind The Dialog");
}

using RefreshTimerDeathTest = RefreshTimer;

TEST_F(RefreshTimerDeathTest, AFailingTickWhileTheErrorDialogIsUpEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::Application->Initialize();
        SetInterval(nullptr);  // the tick fails with the conversion error
        TickSoon();
        platform::Application->HandleException(platform::Exception("an earlier failure"));
        std::exit(3);  // the open dialog is never answered
      },
      ::testing::ExitedWithCode(0), "is an invalid integer");
}

// Calls f once, the first time an error dialog is up (from the loop of that
// dialog, like any other event).
class WhileADialogIsUp {
 public:
  explicit WhileADialogIsUp(std::function<void()> f) : f_(std::move(f)) {
    source_ = g_timeout_add(5, &WhileADialogIsUp::Poll, this);
  }
  ~WhileADialogIsUp() {
    if (source_) g_source_remove(source_);
  }
  bool Done() const { return !f_; }

 private:
  static gboolean Poll(gpointer data) {
    auto* self = static_cast<WhileADialogIsUp*>(data);
    if (ErrorDialogsUp() == 0) return G_SOURCE_CONTINUE;
    std::exchange(self->f_, nullptr)();
    self->source_ = 0;
    return G_SOURCE_REMOVE;
  }
  std::function<void()> f_;
  guint source_ = 0;
};

TEST_F(RefreshTimer, AfterAFailedTickTheTicksGoOnBehindItsDialogAndAGoodOneRedraws) {
  platform::Application->Initialize();  // failures now go to the real dialog
  SetInterval("300");
  TickSoon();
  PumpEvents(60);  // the first tick sets the period from the file
  ASSERT_EQ(kelform->Timer1.Interval(), 300u);
  BreakAccount();  // the next tick fails and puts up its dialog
  WhileADialogIsUp mend([&] { ChangeName("Mended While Up"); });
  std::string seenWhileUp;
  testing_support::DialogAnswerer answer(GTK_RESPONSE_OK, 450,
                                         [&] { seenWhileUp = kelform->fiolabel.Caption(); });
  PumpEvents(1000);
  EXPECT_TRUE(mend.Done());
  ASSERT_EQ(answer.Seen().size(), 1u);
  EXPECT_EQ(answer.Seen()[0].text.rfind("\"x\" is an invalid integer.", 0), 0u)
      << answer.Seen()[0].text;
  EXPECT_EQ(seenWhileUp, "Mended While Up");  // redrawn by the tick after the failed one
}

void ReportErrorDialogsAtExit() {
  std::fprintf(stderr, "error dialogs up at the end: %d\n", ErrorDialogsUp());
}

TEST_F(RefreshTimerDeathTest, ATickThatFailsBehindTheDialogOfAFailedTickEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        platform::Application->Initialize();
        SetInterval("40");
        TickSoon();
        PumpEvents(60);
        // The next tick fails and its dialog stays up, unanswered; the one
        // after it fails as well.
        BreakAccount();
        std::atexit(&ReportErrorDialogsAtExit);
        g_timeout_add(
            3000, +[](gpointer) -> gboolean { std::_Exit(3); }, nullptr);
        PumpEvents(5000);
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(0),
      "\"x\" is an invalid integer[^\n]*\n[^\n]*\"x\" is an invalid integer[^\n]*\n"
      "error dialogs up at the end: 1\n");
}

}  // namespace
