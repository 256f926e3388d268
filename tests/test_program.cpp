// The real program on a real desktop: what the user and the window manager
// see, the user's clicks, and how the program ends.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kelvane.h"
#include "platform/owners.h"
#include "platform/resources.h"
#include "support/agent_fixture.h"
#include "support/agent_process.h"
#include "support/x11.h"

using platform::GObjectPtr;
using testing_support::AgentProcess;
using testing_support::HttpAnswer;
using testing_support::kAccountIni;
using testing_support::kPaymentsXml;
using testing_support::Rect;
using testing_support::RequestLine;
using testing_support::Sandbox;
using testing_support::ScriptServer;
using testing_support::XSession;

namespace {

constexpr unsigned long kRed = 0xFF0000, kGreen = 0x50C800;
constexpr unsigned long kDownloadedColour = 0x3A5FCD, kUploadedColour = 0xFF7F24;

std::string WithCash(const char* cash) {
  std::string account = kAccountIni;
  account.replace(account.find("cash=125.40"), 11, std::string("cash=") + cash);
  return account;
}

class Program : public ::testing::Test {
 protected:
  Program() {
    Serve(WithCash("-42.50"));
    chmod(sandbox.Dir().c_str(), 0777);  // also for a run as another user
  }
  // The three files; each answer comes after delayMs.
  void Serve(const std::string& account, int delayMs = 0) {
    server.SetHandler([account, delayMs](const std::string& request) {
      const std::string line = RequestLine(request);
      testing_support::Script answer = HttpAnswer(404, "");
      if (line == "GET /stat/index.php?kelvane HTTP/1.0") answer = HttpAnswer(200, account);
      if (line == "GET /stat/index.php?kelvane&payments HTTP/1.0")
        answer = HttpAnswer(200, kPaymentsXml);
      if (line == "GET /stat/index.php?kelvane&messages HTTP/1.0")
        answer = HttpAnswer(200, "Hello\n");
      if (delayMs > 0) answer.insert(answer.begin(), testing_support::Wait(delayMs));
      return answer;
    });
  }
  void WriteConfig(const std::string& url) {
    sandbox.Write("kelvane.ini", "[KELVANE]\nurl=" + url + "\nlang=en\ninterval=360000\n" +
                                     testing_support::kEnglishTexts);
  }
  // Starts the program and waits for its main window.
  Window Start(int uid = -1) {
    if (!sandbox.Exists("kelvane.ini")) WriteConfig(server.Url("/stat/index.php"));
    agent = std::make_unique<AgentProcess>(sandbox.Dir(), std::vector<std::string>{}, uid);
    auto window = x.WaitForWindow(agent->pid(), "Kelvane", 20000);
    EXPECT_TRUE(window.has_value()) << agent->Errors();
    return window.value_or(0);
  }
  void ClickInWindow(Window w, int x0, int y0, int button = 1) {
    const Rect client = x.Geometry(w);
    testing_support::ClickAt(client.x + x0, client.y + y0, button);
  }
  // Waits until the area holds some pixels of the colour.
  int WaitForPixels(const Rect& area, unsigned long rgb, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int count = 0;
    while ((count = x.CountPixels(area, rgb)) <= 0 && std::chrono::steady_clock::now() < end)
      g_usleep(50000);
    return count;
  }
  Rect ClientArea(Window w, int left, int top, int width, int height) {
    const Rect client = x.Geometry(w);
    return Rect{client.x + left, client.y + top, width, height};
  }

  Sandbox sandbox;
  ScriptServer server;
  XSession x;
  std::unique_ptr<AgentProcess> agent;
};

TEST_F(Program, ShowsAFixedToolWindowAtTheCentreAfterTheStartUpFill) {
  const Window w = Start();
  ASSERT_NE(w, 0u);
  EXPECT_EQ(server.ConnectionCount(), 3u);  // the downloads came before the window
  // Title and menu only, moving and closing only.
  EXPECT_EQ(x.CardinalProperty(w, "_MOTIF_WM_HINTS"), (std::vector<long>{3, 0x24, 0x18, 0, 0}));
  int minW, minH, maxW, maxH;
  ASSERT_TRUE(x.SizeHints(w, minW, minH, maxW, maxH));
  EXPECT_EQ(minW, 727);
  EXPECT_EQ(maxW, 727);
  EXPECT_EQ(minH, 440);
  EXPECT_EQ(maxH, 440);
  const Rect client = x.Geometry(w);
  EXPECT_EQ(client.width, 727);
  EXPECT_EQ(client.height, 440);
  const Rect frame = x.FrameGeometry(w);
  EXPECT_EQ(frame.x, (1280 - 727) / 2);
  EXPECT_EQ(frame.y, (1024 - 440) / 2);
  EXPECT_TRUE(x.FindTrayIcon(agent->pid()).has_value());
  for (const char* file : {"pondrel.ini", "payments.xml", "messages.dat"})
    EXPECT_EQ(sandbox.Mode(file), 0600) << file;
}

// How many pixels of the icon's window show the tray picture as the icon
// draws it: scaled to the icon's size, each fully opaque pixel exactly.
double ShareOfTrayPicture(const XSession& x, const Rect& icon) {
  GError* error = nullptr;
  GObjectPtr<GdkPixbuf> picture(
      gdk_pixbuf_new_from_file(KELVANE_SOURCE_DIR "/resources/tray.ico", &error));
  if (!picture) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return 0;
  }
  const int size = std::min(icon.width, icon.height);
  if (gdk_pixbuf_get_width(picture.get()) > size)
    picture.reset(gdk_pixbuf_scale_simple(picture.get(), size, size, GDK_INTERP_BILINEAR));
  const int w = gdk_pixbuf_get_width(picture.get()), h = gdk_pixbuf_get_height(picture.get());
  const Rect area{icon.x + (icon.width - w) / 2, icon.y + (icon.height - h) / 2, w, h};
  const std::vector<unsigned long> shown = x.Pixels(area);
  if (shown.size() != size_t(w) * size_t(h)) return 0;
  const guchar* pixels = gdk_pixbuf_get_pixels(picture.get());
  const int stride = gdk_pixbuf_get_rowstride(picture.get());
  int opaque = 0, same = 0;
  for (int py = 0; py < h; ++py)
    for (int px = 0; px < w; ++px) {
      const guchar* p = pixels + std::ptrdiff_t(py) * stride + std::ptrdiff_t(px) * 4;
      if (p[3] != 255) continue;
      ++opaque;
      same += shown[size_t(py) * size_t(w) + size_t(px)] ==
              (unsigned long)(p[0] << 16 | p[1] << 8 | p[2]);
    }
  return opaque ? double(same) / opaque : 0;
}

bool TrayHostPresent(const XSession& x) {
  return XGetSelectionOwner(x.display(), XInternAtom(x.display(), "_NET_SYSTEM_TRAY_S0", False)) !=
         None;
}

TEST_F(Program, TheTrayIconIsDockedAndDrawnBeforeTheFirstDownload) {
  if (!TrayHostPresent(x)) GTEST_SKIP() << "no system tray on this desktop";
  Serve(WithCash("5.00"), 3000);  // the downloads hold the start-up for 9 s
  WriteConfig(server.Url("/stat/index.php"));
  const auto start = std::chrono::steady_clock::now();
  agent = std::make_unique<AgentProcess>(sandbox.Dir());
  // The first request comes once the icon is up; while it waits for its
  // answer, the agent does nothing else.
  while (server.ConnectionCount() == 0 &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
    g_usleep(5000);
  ASSERT_EQ(server.ConnectionCount(), 1u) << agent->Errors();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  const auto icon = x.FindTrayIcon(agent->pid());
  ASSERT_TRUE(icon.has_value());
  const Rect at = x.Geometry(*icon);
  // The test desktop's tray is 32 pixels high and gives an icon 30 by 30.
  EXPECT_EQ(at.width, 30);
  EXPECT_EQ(at.height, 30);
  EXPECT_GE(ShareOfTrayPicture(x, at), 0.99);
  EXPECT_FALSE(x.FindWindow(agent->pid(), "Kelvane").has_value());
  EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST_F(Program, AfterStartUpTheTrayHoldsOneSlotOfTheAgent) {
  if (!TrayHostPresent(x)) GTEST_SKIP() << "no system tray on this desktop";
  const std::vector<Window> all = x.AllWindows();
  const std::set<Window> before(all.begin(), all.end());
  ASSERT_NE(Start(), 0u);
  g_usleep(300000);  // time for the tray to lay out whatever it was asked for
  const auto icon = x.FindTrayIcon(agent->pid());
  ASSERT_TRUE(icon.has_value());
  // The icon sits in a slot of the tray; the slots stand side by side.
  const Window slot = x.Parent(*icon);
  std::vector<Window> madeSinceTheStart;
  for (Window w : x.Children(x.Parent(slot)))
    if (!before.count(w)) madeSinceTheStart.push_back(w);
  EXPECT_EQ(madeSinceTheStart, std::vector<Window>{slot});
}

TEST_F(Program, TheStartUpBalloonComesUpOnceAtTheDockedIcon) {
  if (!TrayHostPresent(x)) GTEST_SKIP() << "no system tray on this desktop";
  WriteConfig(server.Url("/stat/index.php"));  // a negative balance is served
  agent = std::make_unique<AgentProcess>(sandbox.Dir());
  // Every place the balloon takes from its first showing until it is gone.
  std::vector<std::pair<int, int>> places;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool seen = false;
  while (std::chrono::steady_clock::now() < end) {
    std::optional<Rect> balloon;
    for (Window w : x.WindowsOf(agent->pid())) {
      const Rect r = x.Geometry(w);
      if (r.width == 325 && r.height == 110 && x.Viewable(w)) balloon = r;
    }
    if (balloon) {
      seen = true;
      if (places.empty() || places.back() != std::make_pair(balloon->x, balloon->y))
        places.emplace_back(balloon->x, balloon->y);
    } else if (seen) {
      break;
    }
    g_usleep(3000);
  }
  ASSERT_FALSE(places.empty()) << agent->Errors();
  const auto icon = x.FindTrayIcon(agent->pid());
  ASSERT_TRUE(icon.has_value());
  const Rect at = x.Geometry(*icon);
  // Near the bottom-right corner: its bottom-right corner at the icon's top-left.
  EXPECT_EQ(places, (std::vector<std::pair<int, int>>{{at.x - 325, at.y - 110}}));
}

TEST_F(Program, MinimiseHidesAndOnlyALeftClickOnTheTrayIconShowsItAgain) {
  const Window w = Start();
  ASSERT_NE(w, 0u);
  ClickInWindow(w, 600 + 56, 360 + 36);  // minbutt
  ASSERT_TRUE(x.WaitViewable(w, false, 3000));
  auto icon = x.FindTrayIcon(agent->pid());
  ASSERT_TRUE(icon.has_value());
  const Rect at = x.Geometry(*icon);
  for (int button : {3, 2}) {
    testing_support::ClickAt(at.x + at.width / 2, at.y + at.height / 2, button);
    EXPECT_FALSE(x.WaitViewable(w, true, 700)) << "button " << button;
  }
  testing_support::ClickAt(at.x + at.width / 2, at.y + at.height / 2, 1);
  ASSERT_TRUE(x.WaitViewable(w, true, 3000));
  EXPECT_TRUE(agent->Running());

  // A shown window comes to the front where it stands...
  testing_support::MoveWindow(w, 40, 50);
  g_usleep(300000);
  const Rect moved = x.FrameGeometry(w);
  ASSERT_LT(moved.x, 100);
  testing_support::ClickAt(at.x + at.width / 2, at.y + at.height / 2, 1);
  g_usleep(300000);
  EXPECT_EQ(x.FrameGeometry(w).x, moved.x);
  EXPECT_EQ(x.FrameGeometry(w).y, moved.y);
  // ...a hidden one comes back at the centre.
  ClickInWindow(w, 600 + 56, 360 + 36);
  ASSERT_TRUE(x.WaitViewable(w, false, 3000));
  testing_support::ClickAt(at.x + at.width / 2, at.y + at.height / 2, 1);
  ASSERT_TRUE(x.WaitViewable(w, true, 3000));
  g_usleep(200000);
  EXPECT_EQ(x.FrameGeometry(w).x, (1280 - 727) / 2);
  EXPECT_EQ(x.FrameGeometry(w).y, (1024 - 440) / 2);
}

TEST_F(Program, ClosingTheWindowEndsTheProgramWithStatusZero) {
  const Window w = Start();
  ASSERT_NE(w, 0u);
  x.RequestClose(w);
  EXPECT_EQ(agent->Wait(10000), 0);
  EXPECT_TRUE(x.WindowsOf(agent->pid()).empty());  // the tray icon went with it
}

TEST_F(Program, ShowsTheBalanceInColourAndTheRefreshButtonDownloadsAgain) {
  const Window w = Start();
  ASSERT_NE(w, 0u);
  const Rect balance = ClientArea(w, 196, 0, 300, 352);
  EXPECT_GT(WaitForPixels(balance, kRed), 5);
  EXPECT_EQ(x.CountPixels(balance, kGreen), 0);

  Serve(WithCash("12.00"));
  ClickInWindow(w, 8 + 292, 360 + 36);  // refreshbutt
  ASSERT_TRUE(server.WaitForConnections(6));
  EXPECT_GT(WaitForPixels(balance, kGreen), 5);
  EXPECT_EQ(x.CountPixels(balance, kRed), 0);
}

TEST_F(Program, DrawsTheTrafficAsAPieInTheRatioOfTheFigures) {
  const Window w = Start();
  ASSERT_NE(w, 0u);
  testing_support::PressKey(w, "Right");  // the traffic tab
  const Rect chart = ClientArea(w, 330, 0, 390, 352);
  const int downloaded = WaitForPixels(chart, kDownloadedColour);
  const int uploaded = x.CountPixels(chart, kUploadedColour);
  ASSERT_GT(uploaded, 1000);
  EXPECT_NEAR(double(downloaded) / uploaded, 3.0, 0.15);  // 300 against 100
}

TEST_F(Program, TwoQuickClicksGiveTwoCompleteRunsOneAfterTheOther) {
  const Window w = Start();
  ASSERT_NE(w, 0u);
  server.SetHandler([](const std::string&) {
    auto answer = HttpAnswer(404, "");
    answer.insert(answer.begin(), testing_support::Wait(150));
    return answer;
  });
  const Rect client = x.Geometry(w);
  ASSERT_EQ(system(("xdotool mousemove " + std::to_string(client.x + 300) + " " +
                    std::to_string(client.y + 396) + " sleep 0.05 click --repeat 2 --delay 50 1")
                       .c_str()),
            0);
  ASSERT_TRUE(server.WaitForConnections(9, std::chrono::seconds(20)));
  const auto connections = server.Connections();
  ASSERT_EQ(connections.size(), 9u);
  const char* suffixes[] = {"?kelvane HTTP", "?kelvane&payments HTTP", "?kelvane&messages HTTP"};
  for (size_t i = 3; i < 9; ++i) {
    EXPECT_NE(RequestLine(connections[i].received).find(suffixes[i % 3]), std::string::npos) << i;
    // Each answer waits 150 ms: a run that overlapped another would connect sooner.
    if (i > 3) {
      EXPECT_GE(connections[i].accepted - connections[i - 1].accepted,
                std::chrono::milliseconds(145))
          << i;
    }
  }
}

TEST_F(Program, WithoutServerOrFilesTheErrorComesBeforeTheWindow) {
  server.Refuse();
  WriteConfig(server.Url("/stat/index.php"));
  const auto start = std::chrono::steady_clock::now();
  agent = std::make_unique<AgentProcess>(sandbox.Dir());
  ASSERT_TRUE(agent->WaitForError("Grid file doesn't exists", 30000)) << agent->Errors();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
  auto dialog = x.WaitForWindow(agent->pid(), "kelvane", 5000);
  ASSERT_TRUE(dialog.has_value());
  EXPECT_TRUE(x.FindTrayIcon(agent->pid()).has_value());
  EXPECT_FALSE(x.FindWindow(agent->pid(), "Kelvane").has_value());
  // OK: the window comes up, filled as far as the start-up got.
  testing_support::PressKey(*dialog, "Return");
  EXPECT_TRUE(x.WaitForWindow(agent->pid(), "Kelvane", 5000).has_value());
  EXPECT_TRUE(agent->Running());
}

TEST_F(Program, CancelInTheStartUpErrorEndsTheProgramBeforeTheWindowIsShown) {
  WriteConfig("");  // no address: the bare query suffixes name no server
  agent = std::make_unique<AgentProcess>(sandbox.Dir());
  auto dialog = x.WaitForWindow(agent->pid(), "kelvane", 30000);
  ASSERT_TRUE(dialog.has_value()) << agent->Errors();
  testing_support::PressKey(*dialog, "Escape");
  EXPECT_EQ(agent->Wait(10000), 0);
  EXPECT_NE(agent->Errors().find("Grid file doesn't exists"), std::string::npos);
}

TEST_F(Program, AnUnreadableConfigurationStopsTheStartUpBeforeAnyDownload) {
  WriteConfig(server.Url("/stat/index.php"));
  chmod(sandbox.Path("kelvane.ini").c_str(), 0);
  // The build tree may lie where that user cannot go: it runs a copy, of the
  // same name, since the name titles the error dialog.
  const std::string copy = sandbox.Path("bin/kelvane");
  std::filesystem::create_directory(sandbox.Path("bin"));
  chmod(sandbox.Path("bin").c_str(), 0755);
  std::filesystem::copy_file(KELVANE_BINARY, copy);
  chmod(copy.c_str(), 0755);
  agent = std::make_unique<AgentProcess>(sandbox.Dir(), std::vector<std::string>{}, 65534, copy);
  ASSERT_TRUE(agent->WaitForError("Unable to open file \"kelvane.ini\"", 20000)) << agent->Errors();
  auto dialog = x.WaitForWindow(agent->pid(), "kelvane", 5000);
  ASSERT_TRUE(dialog.has_value());
  testing_support::PressKey(*dialog, "Return");
  EXPECT_TRUE(x.WaitForWindow(agent->pid(), "Kelvane", 5000).has_value());
  EXPECT_EQ(server.ConnectionCount(), 0u);
}

gboolean AnswerOk(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next)
    if (GTK_IS_MESSAGE_DIALOG(w->data)) gtk_dialog_response(GTK_DIALOG(w->data), GTK_RESPONSE_OK);
  g_list_free(windows);
  return TRUE;
}

// A failure outside any handler (here: a program icon that does not decode)
// is shown, and after OK the program ends with status 217.
[[noreturn]] void RunWithABrokenIcon() {
  Sandbox sandbox;
  platform::AddResource("MAINICON", "ICO", {"not an icon"});  // found before the real one
  g_timeout_add(100, AnswerOk, nullptr);
  char name[] = "kelvane";
  char* argv[] = {name, nullptr};
  std::exit(ProgramMain(1, argv));
}

TEST(ProgramDeathTest, AFailureOutsideAnyHandlerEndsWithStatus217) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunWithABrokenIcon(), ::testing::ExitedWithCode(217), "Invalid picture");
}

}  // namespace
