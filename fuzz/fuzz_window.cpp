// The agent's whole window on any account data. The real main window is built
// once, as the program builds it, on the test desktop; each input then becomes
// the three data files and goes through what a refresh does once its
// downloads are over: the payments grid is loaded, then the account data and
// the messages are shown. A failure goes to the application's error dialog, as
// in the event loop, and the harness answers it with OK once it is on the
// screen. Then the window and the tray balloon lay out and draw, every tab in
// turn, and the balloon is closed with a click.
//
// Beyond the sanitizers, a crash here is: any X error outside the toolkit's
// own error traps (the display is synchronous, so the error comes with the
// request that caused it), any GLib warning or critical (such as the toolkit's
// complaint about a native window wider or taller than it supports), and any
// top-level window of the process wider or taller than the screen.
//
// An input holds pondrel.ini, payments.xml and messages.dat in this order,
// separated by the line "---8<---", that is by the bytes "\n---8<---\n". A
// file that the input does not reach is absent from the disk. Files are
// written as they are, also past their size bounds, which the agent must
// refuse like an unreadable file.
//
// Run it on a desktop: scripts/with-desktop.sh build-clang/fuzz/fuzz_window
// (scripts/fuzz.sh does).
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Unit1.h"
#include "fuzz_check.h"
#include "platform/application.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/owners.h"
#include "platform/resources.h"

// Last: the X headers define names such as None and Status.
#include <gdk/gdkx.h>

namespace {

constexpr std::string_view kSeparator = "\n---8<---\n";
constexpr const char* kDataFiles[] = {"pondrel.ini", "payments.xml", "messages.dat"};

// Nothing listens on port 1 of the loopback interface: a download fails at
// once (after the client's own pauses between attempts), and only the
// window's start-up refresh tries one.
constexpr const char* kUnreachableUrl = "http://127.0.0.1:1/stat/index.php";

int paymentRows = 0;  // the grid's row count after the start-up refresh
char programName[] = "kelvane";
char* programArgv[] = {programName, nullptr};
int programArgc = 1;
char** programArgvp = programArgv;

using platform::GCharPtr;

gchar* workDir = nullptr;

void RemoveWorkDir() {
  for (const char* name : {"kelvane.ini", "pondrel.ini", "payments.xml", "messages.dat"})
    std::remove((std::string(workDir) + "/" + name).c_str());
  std::remove(workDir);
}

std::string ReadSourceFile(const std::string& relative) {
  std::ifstream in(std::string(KELVANE_SOURCE_DIR) + "/" + relative, std::ios::binary);
  FUZZ_REQUIRE(in.is_open());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const char* name, std::string_view bytes) {
  std::FILE* f = std::fopen(name, "wb");
  FUZZ_REQUIRE(f != nullptr);
  FUZZ_REQUIRE(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  FUZZ_REQUIRE(std::fclose(f) == 0);
}

// The demo's configuration, with the url replaced.
std::string Config() {
  std::istringstream demo(ReadSourceFile("demo/data/kelvane.ini"));
  std::string config, line;
  while (std::getline(demo, line)) {
    if (line.rfind("url", 0) == 0) line = std::string("url = ") + kUnreachableUrl;
    config += line + "\n";
  }
  FUZZ_REQUIRE(config.find(kUnreachableUrl) != std::string::npos);
  return config;
}

// A top-level window (the main window, a dialog, the balloon, the tray icon's
// own window) wider or taller than the screen, in its size on the display, in
// what it was given or in what it asks for, is a fault: it cannot be seen
// whole, and beyond the window system's limits it fails.
void RequireWindowsOnScreen() {
  GdkScreen* screen = gdk_screen_get_default();
  const int screenWidth = gdk_screen_get_width(screen);
  const int screenHeight = gdk_screen_get_height(screen);
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWidget* window = GTK_WIDGET(w->data);
    GdkWindow* gdkWindow = gtk_widget_get_window(window);
    if (!gdkWindow) continue;
    int width = 0, height = 0;
    gdk_drawable_get_size(gdkWindow, &width, &height);
    GtkAllocation given{};
    gtk_widget_get_allocation(window, &given);
    GtkRequisition asked{};
    gtk_widget_get_requisition(window, &asked);
    width = std::max({width, given.width, asked.width});
    height = std::max({height, given.height, asked.height});
    if (width > screenWidth || height > screenHeight) {
      const char* title = gtk_window_get_title(GTK_WINDOW(window));
      std::fprintf(
          stderr, "fuzz_window: top-level window %s \"%s\" is %d x %d, the screen %d x %d\n",
          G_OBJECT_TYPE_NAME(window), title ? title : "", width, height, screenWidth, screenHeight);
      std::abort();
    }
  }
  g_list_free(windows);
}

// While one lives, every error dialog is answered with OK as soon as the
// window manager has put it on the screen and the events before it are done:
// the dialog has then been laid out and drawn.
class DialogAnswer {
 public:
  DialogAnswer() : source_(g_timeout_add_full(G_PRIORITY_LOW, 1, &Answer, this, nullptr)) {}
  ~DialogAnswer() { g_source_remove(source_); }
  DialogAnswer(const DialogAnswer&) = delete;
  DialogAnswer& operator=(const DialogAnswer&) = delete;
  int Answered() const { return answered_; }

 private:
  static gboolean Answer(gpointer self) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* w = windows; w; w = w->next) {
      GtkWidget* window = GTK_WIDGET(w->data);
      if (!GTK_IS_MESSAGE_DIALOG(window) || !gtk_widget_get_visible(window)) continue;
      GdkWindow* gdkWindow = gtk_widget_get_window(window);
      if (!gdkWindow || (gdk_window_get_state(gdkWindow) & GDK_WINDOW_STATE_WITHDRAWN)) continue;
      RequireWindowsOnScreen();
      gtk_dialog_response(GTK_DIALOG(window), GTK_RESPONSE_OK);
      ++static_cast<DialogAnswer*>(self)->answered_;
    }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
  }

  guint source_;
  int answered_ = 0;
};

// Handles what is pending, drawing included, until nothing is.
void PumpUntilIdle() {
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// Closes the tray balloon, if it is up, as the user does: with a click on it.
void CloseBalloon() {
  platform::TTrayIcon& tray = kelform->TrayIcon1;
  if (!tray.BalloonShown()) return;
  GtkWidget* balloon = tray.BalloonWindow();
  const std::unique_ptr<GdkEvent, platform::FreeWith<gdk_event_free>> click(
      gdk_event_new(GDK_BUTTON_RELEASE));
  click->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(balloon)));
  click->button.send_event = TRUE;
  click->button.time = GDK_CURRENT_TIME;
  click->button.button = 1;
  click->button.x = 10;
  click->button.y = 40;
  gtk_widget_event(balloon, click.get());
  FUZZ_REQUIRE(!tray.BalloonShown());
}

// The 28th: from that day on, every refresh warns of the month's end in the
// tray balloon, so each input shows its balance there.
std::time_t TheTwentyEighth() {
  std::tm day{};
  day.tm_year = 2026 - 1900;
  day.tm_mon = 11;
  day.tm_mday = 28;
  day.tm_hour = 12;
  day.tm_isdst = -1;
  return std::mktime(&day);
}

// libFuzzer reads its command line after LLVMFuzzerInitialize, which may
// change it. The agent needs a working directory of its own, so the paths
// there (the corpus folders and inputs, the flags that name files) are made
// absolute before the harness leaves the caller's directory. The program's
// own name must stay as it is.
void MakePathsAbsolute(int* argc, char*** argv) {
  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  GCharPtr cwd(g_get_current_dir());
  auto absolute = [&](std::string_view path) {
    if (path.empty() || path.front() == '/') return std::string(path);
    return std::string(cwd.get()) + "/" + std::string(path);
  };
  constexpr std::string_view kPathFlags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=",
                                             "-features_dir=", "-merge_control_file="};
  for (int i = 1; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    if (arg.empty() || arg.front() != '-') {
      arg = absolute(arg);
    } else {
      for (std::string_view flag : kPathFlags)
        if (arg.rfind(flag, 0) == 0) arg = std::string(flag) + absolute(arg.substr(flag.size()));
    }
    args.push_back(std::move(arg));
  }
  pointers.push_back((*argv)[0]);
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  *argv = pointers.data();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  MakePathsAbsolute(argc, argv);
  if (!gtk_init_check(&programArgc, &programArgvp)) {
    std::fprintf(stderr, "fuzz_window needs a display: run it under scripts/with-desktop.sh\n");
    std::exit(2);
  }
  // Each request waits for its answer, so an X error comes with the request
  // that caused it. The toolkit's own X error handler stays: it lets errors
  // inside its error traps pass (the tray icon and the window manager checks
  // expect some) and ends the process on any other one, which libFuzzer
  // records as a crash ("fuzz target exited") with the stack of that request.
  XSynchronize(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), True);
  g_log_set_always_fatal(
      GLogLevelFlags(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));

  // A working directory of its own, with the demo's texts and data; removed
  // when the run ends normally, kept after a crash.
  workDir = g_dir_make_tmp("kelvane-fuzz-window.XXXXXX", nullptr);
  FUZZ_REQUIRE(workDir != nullptr);
  FUZZ_REQUIRE(chdir(workDir) == 0);
  std::atexit(&RemoveWorkDir);
  std::fprintf(stderr, "fuzz_window: working directory %s\n", workDir);
  WriteFile("kelvane.ini", Config());
  for (const char* name : kDataFiles)
    WriteFile(name, ReadSourceFile(std::string("demo/data/") + name));
  platform::SetClock(&TheTwentyEighth);

  // As the program starts; the application object lives as long as the process.
  auto* application = new platform::TApplication(programArgc, programArgvp);
  platform::AddResource("MAINICON", "ICO", {platform::EmbeddedData("/kelvane/mainicon.ico")});
  try {
    application->Initialize();
    const DialogAnswer answer;
    application->CreateForm(kelform);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fuzz_window: the window was not built: %s\n", e.what());
    std::abort();
  }
  FUZZ_REQUIRE(kelform != nullptr);
  paymentRows = kelform->StringGrid1.RowCount();
  // The periodic display of the local files would run, after its first six
  // minutes, in the middle of some input: each input runs it itself.
  kelform->Timer1.SetEnabled(false);

  kelform->Show();
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(kelform->Window()));
  const gint64 end = g_get_monotonic_time() + gint64{10} * G_USEC_PER_SEC;
  while ((gdk_window_get_state(window) & GDK_WINDOW_STATE_WITHDRAWN) &&
         g_get_monotonic_time() < end) {
    PumpUntilIdle();
    g_usleep(1000);
  }
  FUZZ_REQUIRE(!(gdk_window_get_state(window) & GDK_WINDOW_STATE_WITHDRAWN));
  PumpUntilIdle();
  RequireWindowsOnScreen();
  CloseBalloon();
  PumpUntilIdle();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  bool reached = true;
  for (const char* name : kDataFiles) {
    if (!reached) {
      std::remove(name);
      continue;
    }
    const std::size_t cut = rest.find(kSeparator);
    WriteFile(name, rest.substr(0, cut));
    if (cut == std::string_view::npos)
      reached = false;
    else
      rest.remove_prefix(cut + kSeparator.size());
  }

  const DialogAnswer answer;
  // What a refresh runs after its downloads, guarded as every handler is.
  platform::Guarded([] {
    kelform->StringGrid1.SetRowCount(paymentRows);
    kelform->StringGrid1.LoadFromFile("payments.xml", kMaxPaymentsBytes);
    ShowAccountData();
  });
  // On the 28th a refresh ends with the balloon, unless it failed first. (The
  // balloon may hide itself by its time while a long text is laid out below.)
  FUZZ_REQUIRE(kelform->TrayIcon1.BalloonShown() || answer.Answered() > 0);
  PumpUntilIdle();
  RequireWindowsOnScreen();
  // Every tab in turn, so that each lays out and draws what it shows; then
  // back to the first, where the next input starts.
  auto* tabs = GTK_NOTEBOOK(kelform->PageControl1.Widget());
  const int pages = gtk_notebook_get_n_pages(tabs);
  for (int page = 1; page <= pages; ++page) {
    gtk_notebook_set_current_page(tabs, page % pages);
    PumpUntilIdle();
    RequireWindowsOnScreen();
  }
  CloseBalloon();
  PumpUntilIdle();
  return 0;
}

// The font patterns and match results that the toolkit's font map keeps for
// the life of the process: it never releases them, and the leak check at the
// exit would report them. Our code does not call fontconfig itself.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

// A fatal GLib message ends in a breakpoint trap, which is then a crash like
// any other: reported with its stack, and the input kept.
extern "C" const char* __asan_default_options() {
  return "handle_sigtrap=1";
}
