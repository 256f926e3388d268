// The real program against a server whose texts are far longer than any place
// of the window shows, a run without a blank or words, up to each file's
// bound: wherever such a text is shown, the program stays up, no X error
// comes (X runs synchronously, every toolkit warning is fatal), and no window
// of it grows past the screen. An error message of any length is shown whole,
// in a box that fits the screen.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Unit1.h"
#include "support/agent_fixture.h"
#include "support/agent_process.h"
#include "support/main_loop.h"
#include "support/x11.h"

using testing_support::AgentProcess;
using testing_support::HttpAnswer;
using testing_support::Rect;
using testing_support::RequestLine;
using testing_support::Sandbox;
using testing_support::ScriptServer;
using testing_support::XSession;

namespace {

// The accessibility tree of the toolkit's widgets, loaded at the toolkit's
// start in main, for the tests that read it in this process.
const bool kAccessibility = (setenv("GTK_MODULES", "gail", 1), true);

// The test desktop's screen.
constexpr int kScreenWidth = 1280, kScreenHeight = 1024;

enum class Kind { kRun, kWords };

// A text of that many bytes: one run of a wide letter, or short words.
std::string LongText(std::size_t bytes, Kind kind) {
  if (kind == Kind::kRun) return std::string(bytes, 'W');
  std::string text;
  text.reserve(bytes + 8);
  for (int i = 0; text.size() < bytes; ++i) text += "word" + std::to_string(i % 1000) + " ";
  text.resize(bytes);
  text.back() = 'x';  // a value ends at its last blank
  return text;
}

// An INI text with key set to value on its line, other lines unchanged.
std::string WithValue(const std::string& ini, const std::string& key, const std::string& value) {
  std::istringstream lines(ini);
  std::string out, line;
  while (std::getline(lines, line))
    out += (line.rfind(key + "=", 0) == 0 ? key + "=" + value : line) + "\n";
  return out;
}

// The sample account, with a negative balance so that its balloon comes up.
std::string Account() {
  return WithValue(testing_support::kAccountIni, "cash", "-1.00");
}

// A grid file with one cell of that text, among ordinary ones.
std::string PaymentsWithCell(const std::string& text) {
  std::string payments = testing_support::kPaymentsXml;
  const std::string cell = "text=\"200\"";
  payments.replace(payments.find(cell), cell.size(), "text=\"" + text + "\"");
  return payments;
}

// The bytes left for one value in pondrel.ini at its bound.
std::size_t ValueAtAccountBound(const std::string& account, const std::string& key) {
  const std::size_t others = WithValue(account, key, "").size();
  return kMaxAccountBytes - others;
}

struct Case {
  std::string name;
  std::string account = Account();
  std::string payments = testing_support::kPaymentsXml;
  std::string messages = "Hello\n";
  int page = 0;         // the tab to open: 0 the account, 1 traffic, 2 payments, 3 messages
  std::string message;  // the failure's message, when one is expected
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  // The value labels in groups of three: a file holds three values of
  // 64,000 bytes within its bound. The currency also ends the balance label
  // and is the balloon's title.
  const std::vector<std::vector<std::string>> groups = {
      {"fulladdress", "realname", "login"}, {"password", "ip", "phone"},
      {"mobile", "email", "payid"},         {"contract", "credit", "creditexpire"},
      {"tariff", "tariffnm", "currency"},   {"traffd_conv", "traffu_conv", "trafftotal_conv"},
  };
  for (std::size_t bytes : {std::size_t{1000}, std::size_t{64000}})
    for (Kind kind : {Kind::kRun, Kind::kWords}) {
      const std::string suffix =
          std::to_string(bytes) + (kind == Kind::kRun ? "BytesWithoutABlank" : "BytesOfWords");
      for (const auto& group : groups) {
        Case c;
        c.name = group[0] + "AndTwoMore" + suffix;
        for (const auto& key : group) c.account = WithValue(c.account, key, LongText(bytes, kind));
        c.page = group[0] == "traffd_conv" ? 1 : 0;
        cases.push_back(c);
      }
      Case cell;
      cell.name = "PaymentCell" + suffix;
      cell.payments = PaymentsWithCell(LongText(bytes, kind));
      cell.page = 2;
      cases.push_back(cell);
      Case memo;
      memo.name = "Messages" + suffix;
      memo.messages = LongText(bytes, kind);
      memo.page = 3;
      cases.push_back(memo);
      Case number;
      number.name = "TrafficNumber" + suffix;
      const std::string digits =
          kind == Kind::kRun ? std::string(bytes, '7') : LongText(bytes, kind);
      number.account = WithValue(Account(), "traffd", digits);
      number.message = "\"" + digits + "\" is an invalid integer";
      cases.push_back(number);
    }
  // Each file at its bound, its one long value a run.
  Case name;
  name.name = "RealnameAtTheAccountFilesBound";
  name.account = WithValue(Account(), "realname",
                           std::string(ValueAtAccountBound(Account(), "realname"), 'W'));
  cases.push_back(name);
  Case number;
  number.name = "TrafficNumberAtTheAccountFilesBound";
  const std::string digits(ValueAtAccountBound(Account(), "traffd"), '7');
  number.account = WithValue(Account(), "traffd", digits);
  number.message = "\"" + digits + "\" is an invalid integer";
  cases.push_back(number);
  Case cell;
  cell.name = "PaymentCellAtThePaymentsFilesBound";
  cell.payments =
      PaymentsWithCell(std::string(kMaxPaymentsBytes - PaymentsWithCell("").size(), 'W'));
  cell.page = 2;
  cases.push_back(cell);
  Case memo;
  memo.name = "MessagesAtTheirFilesBound";
  memo.messages = std::string(kMaxMessagesBytes, 'W');
  memo.page = 3;
  cases.push_back(memo);
  return cases;
}

class LongTexts : public ::testing::TestWithParam<Case> {
 protected:
  LongTexts() {
    const Case& c = GetParam();
    server.SetHandler([c](const std::string& request) {
      const std::string line = RequestLine(request);
      if (line == "GET /stat/index.php?kelvane HTTP/1.0") return HttpAnswer(200, c.account);
      if (line == "GET /stat/index.php?kelvane&payments HTTP/1.0")
        return HttpAnswer(200, c.payments);
      if (line == "GET /stat/index.php?kelvane&messages HTTP/1.0")
        return HttpAnswer(200, c.messages);
      return HttpAnswer(404, "");
    });
    sandbox.Write("kelvane.ini", "[KELVANE]\nurl=" + server.Url("/stat/index.php") +
                                     "\nlang=en\ninterval=360000\n" +
                                     testing_support::kEnglishTexts);
  }

  void Start() {
    agent = std::make_unique<AgentProcess>(
        sandbox.Dir(),
        std::vector<std::string>{"GDK_SYNCHRONIZE=1", "G_DEBUG=fatal-warnings", "GTK_MODULES="});
  }

  // The program is up, said nothing of the toolkit or X, and every window on
  // the screen (the top-level windows, frames and popups) fits the screen.
  void ExpectAllWell(const char* when) {
    SCOPED_TRACE(when);
    x.Sync();
    EXPECT_TRUE(agent->Running()) << agent->Errors().substr(0, 2000);
    const std::string errors = agent->Errors();
    for (const char* said : {"WARNING", "CRITICAL", "X Window System error", "BadAlloc"})
      EXPECT_EQ(errors.find(said), std::string::npos) << said;
    for (Window w : x.Children(DefaultRootWindow(x.display()))) {
      const Rect r = x.Geometry(w);
      EXPECT_LE(r.width, kScreenWidth) << "window " << w;
      EXPECT_LE(r.height, kScreenHeight) << "window " << w;
    }
  }

  Sandbox sandbox;
  ScriptServer server;
  XSession x;
  std::unique_ptr<AgentProcess> agent;
};

TEST_P(LongTexts, KeepTheProgramUpAndItsWindowsOnTheScreen) {
  const Case& c = GetParam();
  Start();
  if (!c.message.empty()) {
    const auto dialog = x.WaitForWindow(agent->pid(), "kelvane", 20000);
    ASSERT_TRUE(dialog.has_value()) << agent->Errors().substr(0, 2000);
    g_usleep(300000);
    ExpectAllWell("with the error dialog up");
    // The message read back as a user copies it: click into the text,
    // select all of it, take the selection. A long text may still be laid
    // out when the first click comes: the user would try again.
    const std::string expected =
        c.message +
        ".\r\rPress OK to ignore and risk data corruption.\rPress Cancel to kill the "
        "program.";
    const Rect box = x.Geometry(*dialog);
    EXPECT_LE(x.FrameGeometry(*dialog).height, kScreenHeight);
    std::optional<std::string> text;
    for (int attempt = 0; attempt < 5 && text != expected; ++attempt) {
      testing_support::ClickAt(box.x + box.width / 2, box.y + 30);
      testing_support::PressKey(*dialog, "ctrl+a");
      text = x.SelectionText("PRIMARY", 5000);
    }
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->size(), expected.size());
    EXPECT_TRUE(*text == expected) << "the text read back differs from the message";
    testing_support::PressKey(*dialog, "alt+o");  // OK: the program goes on
  }
  const auto window = x.WaitForWindow(agent->pid(), "Kelvane", 20000);
  ASSERT_TRUE(window.has_value()) << agent->Errors().substr(0, 2000);
  g_usleep(300000);
  ExpectAllWell("with the window shown");
  if (c.page > 0) {
    // A click on the first tab gives the tabs the focus; the arrow keys then
    // open the next ones.
    const Rect client = x.Geometry(*window);
    testing_support::ClickAt(client.x + 20, client.y + 10);
    for (int i = 0; i < c.page; ++i) testing_support::PressKey(*window, "Right");
    g_usleep(500000);
    ExpectAllWell("with the tab open");
  }
}

INSTANTIATE_TEST_SUITE_P(Table, LongTexts, ::testing::ValuesIn(Cases()),
                         [](const auto& test) { return test.param.name; });

// The same texts inside the test process, where what the toolkit lays out can
// be read: a value is drawn within its place, however long it is.
class LongValues : public testing_support::AgentTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    WriteConfig();
    WriteAccountFiles();
    CreateAgent();
    ASSERT_TRUE(failures.empty()) << failures[0];
    kelform->Show();
  }
  // The width the label's text takes as it is drawn, and the label's own.
  static std::pair<int, int> DrawnWidth(GtkWidget* label) {
    testing_support::PumpEvents(50);
    int width = 0, height = 0;
    pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(label)), &width, &height);
    GtkAllocation allocation;
    gtk_widget_get_allocation(label, &allocation);
    return {width, allocation.width};
  }
};

TEST_P(LongValues, AreDrawnWithinTheirPlacesAndNamedWhole) {
  const std::string value(std::size_t(GetParam()), 'W');
  sandbox.Write("pondrel.ini", WithValue(testing_support::kAccountIni, "realname", value));
  ShowAccountData();
  GtkWidget* label = kelform->fiolabel.Widget();
  EXPECT_EQ(kelform->fiolabel.Caption(), value);
  const auto [drawn, place] = DrawnWidth(label);
  EXPECT_EQ(place, 504);
  EXPECT_GT(drawn, 400) << "the text shows as far as its place goes";
  EXPECT_LE(drawn, place);
  ASSERT_TRUE(kAccessibility);
  const char* name = atk_object_get_name(gtk_widget_get_accessible(label));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name, value);

  // A short value afterwards is shown and named as it is.
  sandbox.Write("pondrel.ini", testing_support::kAccountIni);
  ShowAccountData();
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "Olena Petrenko");
  name = atk_object_get_name(gtk_widget_get_accessible(label));
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "Olena Petrenko");
  EXPECT_LT(DrawnWidth(label).first, 200);
}

// A run of a thousand, of 64,000, and all that pondrel.ini holds at its bound.
INSTANTIATE_TEST_SUITE_P(Lengths, LongValues, ::testing::Values(1000, 64000, 260000));

}  // namespace
