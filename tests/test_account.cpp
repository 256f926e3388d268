// The account display: what pondrel.ini and messages.dat put in the window,
// and how far a run gets when a value or a file is wrong.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "Unit1.h"
#include "platform/clock.h"
#include "platform/exceptions.h"
#include "support/agent_fixture.h"
#include "support/fifo.h"

using platform::RGBToColor;
using testing_support::AgentTest;
using testing_support::kAccountIni;

namespace {

// pondrel.ini with one key replaced (or removed when value is null).
std::string Replace(std::string ini, const std::string& key, const char* value) {
  const std::string prefix = "\n" + key + "=";
  const size_t at = ini.find(prefix);
  EXPECT_NE(at, std::string::npos) << key;
  const size_t end = ini.find('\n', at + 1);
  ini.replace(at, end - at, value ? prefix + value : "");
  return ini;
}
std::string AccountWith(const std::string& key, const char* value) {
  return Replace(kAccountIni, key, value);
}

std::time_t OnDay(int day) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = day;
  t.tm_hour = 12;
  return std::mktime(&t);
}

class AccountDisplay : public AgentTest {
 protected:
  void SetUp() override {
    previousClock_ = platform::SetClock([this] { return OnDay(day); });
    WriteAccountFiles();
    CreateAgent();
    ASSERT_TRUE(failures.empty()) << failures[0];
  }
  void TearDown() override { platform::SetClock(previousClock_); }

  // Runs the display and gives the message of its failure, or "".
  std::string Show() {
    try {
      ShowAccountData();
    } catch (const platform::Exception& e) {
      return e.what();
    }
    return "";
  }
  std::string MemoText() {
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(kelform->mymessages.Widget()));
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
    std::string result = text;
    g_free(text);
    return result;
  }

  int day = 10;

 private:
  platform::ClockFn previousClock_;
};

TEST_F(AccountDisplay, ShowsEveryValueAsRead) {
  Tkelform& f = *kelform;
  const std::pair<platform::TLabel*, const char*> expected[] = {
      {&f.addrlabel, "12 Green Street, Lviv"},
      {&f.fiolabel, "Olena Petrenko"},
      {&f.cashlabel, "125.40 UAH"},
      {&f.passlabel, "s3cret"},
      {&f.loginlabel, "olena"},
      {&f.iplabel, "10.0.0.15"},
      {&f.phonelabel, "+380 32 000 00 00"},
      {&f.mobilelabel, "+380 67 000 00 00"},
      {&f.emaillabel, "olena@example.net"},
      {&f.payidlabel, "77001"},
      {&f.contractlabel, "K-1024"},
      {&f.creditlabel, "0"},
      {&f.creditexplabel, "2026-12-31"},
      {&f.tarifflabel, "Home 100"},
      {&f.tariffnmlabel, "Home 200"},
      {&f.traffdlabel, "300 MB"},
      {&f.traffulabel, "100 MB"},
      {&f.trafftlabel, "400 MB"}};
  for (auto [label, text] : expected) {
    EXPECT_EQ(label->Caption(), text);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label->Widget())), text);
  }
  const auto slices = f.Chart1PieSeries1.Items();
  ASSERT_EQ(slices.size(), 2u);
  EXPECT_EQ(slices[0].y, 300);
  EXPECT_EQ(slices[0].label, "t1");
  EXPECT_EQ(slices[0].color, RGBToColor(58, 95, 205));
  EXPECT_EQ(slices[1].y, 100);
  EXPECT_EQ(slices[1].label, "t2");
  EXPECT_EQ(slices[1].color, RGBToColor(255, 127, 36));
  EXPECT_EQ(MemoText(), "Welcome.\nMaintenance on Friday.\n");
  EXPECT_EQ(f.cashlabel.FontColor(), RGBToColor(80, 200, 0));
  EXPECT_FALSE(f.TrayIcon1.BalloonShown());
}

// Which groups of controls a failed run has written.
struct FailureCase {
  const char* name;
  std::function<void(testing_support::Sandbox&)> change;
  const char* message;
  bool informationWritten;  // the fifteen information labels
  bool restWritten;         // traffic labels and chart
  bool memoWritten;
};

TEST_F(AccountDisplay, AFailureLeavesTheLaterStepsAsTheyWere) {
  const FailureCase cases[] = {
      {"no account file", [](auto& s) { std::remove(s.Path("pondrel.ini").c_str()); },
       "\"-\" is an invalid integer", false, false, false},
      {"uploaded not an integer",
       [](auto& s) { s.Write("pondrel.ini", AccountWith("traffu", "12 MB")); },
       "\"12 MB\" is an invalid integer", false, false, false},
      {"downloaded of 256 zeros",
       [](auto& s) {
         s.Write("pondrel.ini", AccountWith("traffd", std::string(256, '0').c_str()));
       },
       nullptr, false, false, false},
      {"no balance", [](auto& s) { s.Write("pondrel.ini", AccountWith("cash", nullptr)); },
       "\"-\" is an invalid float", true, false, false},
      {"balance with a thousands separator",
       [](auto& s) { s.Write("pondrel.ini", AccountWith("cash", "1,234.56")); },
       "\"1,234.56\" is an invalid float", true, false, false},
      {"empty balance", [](auto& s) { s.Write("pondrel.ini", AccountWith("cash", "")); },
       "\"\" is an invalid float", true, false, false},
      {"no messages file", [](auto& s) { std::remove(s.Path("messages.dat").c_str()); },
       "Unable to open file \"messages.dat\"", true, true, false},
  };
  Tkelform& f = *kelform;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A first run with other values, so every control holds something known.
    std::string before = Replace(Replace(kAccountIni, "realname", "Before"), "traffd", "50");
    sandbox.Write("pondrel.ini", Replace(before, "traffd_conv", "50 MB"));
    sandbox.Write("messages.dat", "before\n");
    ASSERT_EQ(Show(), "");
    f.cashlabel.SetFontColor(RGBToColor(1, 2, 3));

    // The run under test, from the good sample plus one change.
    WriteAccountFiles();
    sandbox.Write("messages.dat", "after\n");
    c.change(sandbox);
    const std::string message = Show();
    if (c.message)
      EXPECT_EQ(message, c.message);
    else
      EXPECT_NE(message.find("is an invalid integer"), std::string::npos) << message;

    EXPECT_EQ(f.fiolabel.Caption() == "Olena Petrenko", c.informationWritten);
    EXPECT_EQ(f.traffdlabel.Caption() == "300 MB", c.restWritten);
    const auto slices = f.Chart1PieSeries1.Items();
    EXPECT_EQ(!slices.empty() && slices[0].y == 300, c.restWritten);
    EXPECT_EQ(MemoText() == "after\n", c.memoWritten);
    // A failed run never colours the balance or raises a warning.
    EXPECT_EQ(f.cashlabel.FontColor(), RGBToColor(1, 2, 3));
  }
}

TEST_F(AccountDisplay, BalanceTextJoinsCashBlankAndCurrency) {
  struct Case {
    const char* cash;
    const char* currency;  // null: no [CONF] currency
    const char* shown;
  };
  const Case cases[] = {{"-0.00", "UAH", "-0.00 UAH"},
                        {"+12.5", "EUR", "+12.5 EUR"},
                        {"1e3", "UAH", "1e3 UAH"},
                        {"  7.25  ", "UAH", "7.25 UAH"},  // the reader trims the value
                        {"10", nullptr, "10 -"}};
  for (const auto& c : cases) {
    std::string ini = AccountWith("cash", c.cash);
    if (!c.currency)
      ini.erase(ini.find("[CONF]"));
    else
      ini.replace(ini.find("currency=UAH"), 12, std::string("currency=") + c.currency);
    sandbox.Write("pondrel.ini", ini);
    EXPECT_EQ(Show(), "") << c.cash;
    EXPECT_EQ(kelform->cashlabel.Caption(), c.shown);
  }
}

TEST_F(AccountDisplay, ColoursTheBalanceBySign) {
  const std::pair<const char*, platform::TColor> cases[] = {
      {"0", RGBToColor(0, 0, 0)},       {"0.00", RGBToColor(0, 0, 0)},
      {"-0.00", RGBToColor(0, 0, 0)},   {"0.01", RGBToColor(80, 200, 0)},
      {"-0.01", RGBToColor(255, 0, 0)}, {"-125.40", RGBToColor(255, 0, 0)},
      {"1e3", RGBToColor(80, 200, 0)}};
  for (auto [cash, colour] : cases) {
    sandbox.Write("pondrel.ini", AccountWith("cash", cash));
    ASSERT_EQ(Show(), "") << cash;
    EXPECT_EQ(kelform->cashlabel.FontColor(), colour) << cash;
  }
}

TEST_F(AccountDisplay, WarnsOfANegativeBalanceAndOfTheMonthsEnd) {
  struct Case {
    const char* cash;
    int day;
    bool shown;
    const char* hint;  // what the balloon shows last
  };
  const Case cases[] = {{"10", 27, false, ""},
                        {"10", 28, true, "The month ends soon"},
                        {"10", 31, true, "The month ends soon"},
                        {"-0.01", 10, true, "Your balance is negative"},
                        {"-0.01", 29, true, "The month ends soon"},
                        {"-0.00", 10, false, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cash) + " on day " + std::to_string(c.day));
    // Start each case with the balloon down and its texts cleared.
    kelform->TrayIcon1.BalloonHint.clear();
    gtk_widget_hide(kelform->TrayIcon1.BalloonWindow());
    day = c.day;
    sandbox.Write("pondrel.ini", AccountWith("cash", c.cash));
    ASSERT_EQ(Show(), "");
    EXPECT_EQ(kelform->TrayIcon1.BalloonShown(), c.shown);
    if (c.shown) {
      EXPECT_EQ(kelform->TrayIcon1.BalloonTitle, std::string(c.cash) + " UAH");
      EXPECT_EQ(kelform->TrayIcon1.BalloonHint, c.hint);
    }
  }
}

TEST_F(AccountDisplay, WarningTextsComeFromTheSectionThatLangNamesNow) {
  sandbox.Write("kelvane.ini", "[KELVANE]\nlang=de\n[de]\ncashwarning=Konto im Minus\n");
  sandbox.Write("pondrel.ini", AccountWith("cash", "-5"));
  ASSERT_EQ(Show(), "");
  EXPECT_EQ(kelform->TrayIcon1.BalloonHint, "Konto im Minus");
  sandbox.Write("kelvane.ini", "[KELVANE]\nurl=x\n");  // no lang: empty texts
  ASSERT_EQ(Show(), "");
  EXPECT_EQ(kelform->TrayIcon1.BalloonHint, "");
  EXPECT_TRUE(kelform->TrayIcon1.BalloonShown());
}

TEST_F(AccountDisplay, ValuesArePlainTextShownWhole) {
  const std::string longValue(1000, 'x');
  sandbox.Write("pondrel.ini",
                AccountWith("email", "") + "\n[USERINFO]\n");  // a later section is never read
  ASSERT_EQ(Show(), "");
  EXPECT_EQ(kelform->emaillabel.Caption(), "");  // present but empty: not the default
  sandbox.Write("pondrel.ini", Replace(AccountWith("realname", "<b>Bold</b> &amp; co"),
                                       "fulladdress", longValue.c_str()));
  ASSERT_EQ(Show(), "");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(kelform->fiolabel.Widget())), "<b>Bold</b> &amp; co");
  EXPECT_FALSE(gtk_label_get_use_markup(GTK_LABEL(kelform->fiolabel.Widget())));
  EXPECT_EQ(kelform->addrlabel.Caption(), longValue);
}

TEST_F(AccountDisplay, AValueThatIsNotUtf8IsShownRepaired) {
  sandbox.Write("pondrel.ini", AccountWith("realname", "Ol\xe9na"));
  ASSERT_EQ(Show(), "");
  EXPECT_EQ(kelform->fiolabel.Caption(), "Ol\xe9na");  // kept as read
  const char* shown = gtk_label_get_text(GTK_LABEL(kelform->fiolabel.Widget()));
  EXPECT_TRUE(g_utf8_validate(shown, -1, nullptr));
  EXPECT_STREQ(shown, "Ol\xef\xbf\xbdna");  // U+FFFD in place of the bad byte
}

TEST_F(AccountDisplay, MessagesKeepTheirLinesWhateverTheLineEnds) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(kelform->mymessages.Widget()));
  const std::pair<const char*, int> cases[] = {
      {"one\ntwo\nthree", 3}, {"one\r\ntwo\r\nthree", 3}, {"one\rtwo\rthree", 3}, {"", 1}};
  for (auto [text, lines] : cases) {
    sandbox.Write("messages.dat", text);
    ASSERT_EQ(Show(), "");
    EXPECT_EQ(gtk_text_buffer_get_line_count(buffer), lines) << text;
    GtkTextIter start, end;
    gtk_text_buffer_get_iter_at_line(buffer, &start, 1);
    end = start;
    gtk_text_iter_forward_to_line_end(&end);
    if (lines == 3) {
      gchar* second = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
      EXPECT_STREQ(second, "two") << text;  // no stray carriage return
      g_free(second);
    }
  }
}

TEST_F(AccountDisplay, AnUnchangedMessagesFileLeavesTheMemoUntouched) {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(kelform->mymessages.Widget()));
  int changes = 0;
  g_signal_connect_swapped(buffer, "changed", G_CALLBACK(+[](int* n) { ++*n; }), &changes);
  ASSERT_EQ(Show(), "");
  EXPECT_EQ(changes, 0);
  sandbox.Write("messages.dat", "\xff\xfe not UTF-8");
  ASSERT_EQ(Show(), "");
  EXPECT_EQ(MemoText(), "");
}

// A NUL byte is valid UTF-8: the text is shown, each NUL as U+FFFD and the
// rest unchanged.
TEST_F(AccountDisplay, ANulByteInTheMessagesShowsAsAReplacementCharacter) {
  using namespace std::string_literals;
  sandbox.Write("messages.dat", "Dear \0subscriber,\r\nbalance \xD1\x80\0\0."s);
  ASSERT_EQ(Show(), "");
  const std::string shown =
      "Dear \xEF\xBF\xBDsubscriber,\r\nbalance \xD1\x80\xEF\xBF\xBD\xEF\xBF\xBD.";
  EXPECT_EQ(MemoText(), shown);
  EXPECT_EQ(kelform->mymessages.Text(), shown);
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(kelform->mymessages.Widget()));
  EXPECT_EQ(gtk_text_buffer_get_line_count(buffer), 2);
  // A NUL does not make invalid UTF-8 valid: that still empties the memo.
  sandbox.Write("messages.dat", "ok\0\xff"s);
  ASSERT_EQ(Show(), "");
  EXPECT_EQ(MemoText(), "");
}

// What stands in place of a data file, when it is no regular file, fails the
// display at once with that file's open error, as a missing messages file
// does; nothing waits on a FIFO.
TEST_F(AccountDisplay, ADataFileThatIsNoRegularFileFailsAtOnce) {
  struct Case {
    const char* file;
    const char* kind;
    bool memoWritten;  // the run got past the messages step
  } cases[] = {
      {"messages.dat", "directory", false}, {"messages.dat", "fifo", false},
      {"pondrel.ini", "directory", false},  {"pondrel.ini", "fifo", false},
      {"kelvane.ini", "fifo", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " as a " + c.kind);
    WriteConfig();
    WriteAccountFiles();
    sandbox.Write("messages.dat", "before\n");
    ASSERT_EQ(Show(), "");
    std::remove(c.file);
    std::unique_ptr<testing_support::UnansweredFifo> fifo;
    if (std::string(c.kind) == "directory") {
      ASSERT_EQ(::mkdir(c.file, 0755), 0);
    } else {
      fifo = std::make_unique<testing_support::UnansweredFifo>(c.file);
      ASSERT_TRUE(fifo->Created());
    }
    EXPECT_EQ(Show(), "Unable to open file \"" + std::string(c.file) + "\"");
    if (fifo) {
      EXPECT_FALSE(fifo->ReaderWaited()) << "the display waited for a writer";
    }
    EXPECT_EQ(MemoText(), "before\n");
    fifo.reset();
    ::rmdir(c.file);
    std::remove(c.file);
  }
}

// Each data file read from disk may be as long as its bound, and no longer:
// a longer one fails with that file's open error. Files of a realistic size
// read byte for byte.
TEST_F(AccountDisplay, ALocalDataFilePastItsBoundCannotBeOpened) {
  // pondrel.ini at its bound: the sample padded with a comment.
  std::string account = kAccountIni;
  account += ";" + std::string(kMaxAccountBytes - account.size() - 2, 'p') + "\n";
  ASSERT_EQ(account.size(), kMaxAccountBytes);
  std::string messages = std::string(kMaxMessagesBytes - 4, 'm') + "\nend";
  sandbox.Write("pondrel.ini", account);
  sandbox.Write("messages.dat", messages);
  ASSERT_EQ(Show(), "");
  EXPECT_EQ(kelform->fiolabel.Caption(), "Olena Petrenko");
  EXPECT_TRUE(kelform->mymessages.Text() == messages);

  sandbox.Write("messages.dat", messages + "!");
  EXPECT_EQ(Show(), "Unable to open file \"messages.dat\"");
  EXPECT_TRUE(kelform->mymessages.Text() == messages) << "the memo keeps its text";
  sandbox.Write("pondrel.ini", account + ";");
  EXPECT_EQ(Show(), "Unable to open file \"pondrel.ini\"");
}

// Lines wrap between words; a paragraph with a run far longer than a line
// and no blank in it wraps at any character, which the toolkit does for such
// a run anyway, only sooner. The text stays whole.
TEST_F(AccountDisplay, AParagraphWithAnUnbrokenRunWrapsAtAnyCharacter) {
  const std::string run(2000, 'x');
  const std::string text = "words that wrap between words\nbefore " + run + " after\r\nlast line";
  sandbox.Write("messages.dat", text);
  ASSERT_EQ(Show(), "");
  EXPECT_EQ(MemoText(), text);
  GtkTextView* view = GTK_TEXT_VIEW(kelform->mymessages.Widget());
  const auto wrapOfLine = [view](int line) {
    GtkTextIter at;
    gtk_text_buffer_get_iter_at_line(gtk_text_view_get_buffer(view), &at, line);
    GtkTextAttributes* attributes = gtk_text_view_get_default_attributes(view);
    gtk_text_iter_get_attributes(&at, attributes);
    const GtkWrapMode mode = attributes->wrap_mode;
    gtk_text_attributes_unref(attributes);
    return mode;
  };
  EXPECT_EQ(wrapOfLine(0), GTK_WRAP_WORD_CHAR);
  EXPECT_EQ(wrapOfLine(1), GTK_WRAP_CHAR);
  EXPECT_EQ(wrapOfLine(2), GTK_WRAP_WORD_CHAR);
  // A run of 512 characters is still a word.
  sandbox.Write("messages.dat", std::string(512, 'y') + "\n" + std::string(513, 'z'));
  ASSERT_EQ(Show(), "");
  EXPECT_EQ(wrapOfLine(0), GTK_WRAP_WORD_CHAR);
  EXPECT_EQ(wrapOfLine(1), GTK_WRAP_CHAR);
}

}  // namespace
