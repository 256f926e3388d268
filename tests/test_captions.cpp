// The window texts from the language section of kelvane.ini, set once at
// start-up.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "Unit1.h"
#include "support/agent_fixture.h"

using testing_support::AgentTest;

namespace {

// The 28 texts as the window shows them, in the order of the language keys.
std::vector<std::string> ShownTexts() {
  Tkelform& f = *kelform;
  std::vector<std::string> texts;
  for (auto* tab : {&f.TabSheet1, &f.TabSheet2, &f.TabSheet3, &f.TabSheet4, &f.TabSheet5}) {
    const char* shown =
        gtk_notebook_get_tab_label_text(GTK_NOTEBOOK(f.PageControl1.Widget()), tab->Widget());
    EXPECT_EQ(tab->Caption(), shown ? shown : "");
    texts.push_back(tab->Caption());
  }
  for (auto* label : {&f.Label2, &f.Label1, &f.Label3, &f.Label4, &f.Label5, &f.Label6, &f.Label7,
                      &f.Label8, &f.Label9, &f.Label10, &f.Label11, &f.Label12, &f.Label13,
                      &f.Label14, &f.Label15, &f.Label17, &f.Label18, &f.Label19}) {
    EXPECT_EQ(label->Caption(), gtk_label_get_text(GTK_LABEL(label->Widget())));
    texts.push_back(label->Caption());
  }
  for (auto* button : {&f.refreshbutt, &f.minbutt}) {
    const char* shown = gtk_button_get_label(GTK_BUTTON(button->Widget()));
    EXPECT_EQ(button->Caption(), shown ? shown : "");
    texts.push_back(button->Caption());
  }
  for (int i = 0; i < 3; ++i) {
    // What the column's header draws: its label's text as laid out, with no
    // mnemonic mark taken out.
    GtkWidget* header = gtk_tree_view_column_get_widget(
        gtk_tree_view_get_column(GTK_TREE_VIEW(f.StringGrid1.Widget()), i + 1));
    EXPECT_TRUE(GTK_IS_LABEL(header));
    if (GTK_IS_LABEL(header)) {
      EXPECT_EQ(f.StringGrid1.ShownColumnTitle(i),
                pango_layout_get_text(gtk_label_get_layout(GTK_LABEL(header))));
    }
    texts.push_back(f.StringGrid1.ShownColumnTitle(i));
  }
  return texts;
}

const std::vector<std::string> kEnglish = {
    "Subscriber", "Payments",    "About",      "Messages",      "Traffic", "Address",
    "Full name",  "Login",       "Password",   "IP address",    "Phone",   "Mobile",
    "E-mail",     "Payment ID",  "Contract",   "Balance",       "Credit",  "Credit until",
    "Tariff",     "Next tariff", "Downloaded", "Uploaded",      "Total",   "Refresh",
    "Minimise",   "Date",        "Sum",        "Balance before"};

std::vector<std::string> Blank() {
  std::vector<std::string> texts(25, "");
  texts.insert(texts.end(), 3, "Title");
  return texts;
}

class Captions : public AgentTest {
 protected:
  void SetUp() override { WriteAccountFiles(); }
};

TEST_F(Captions, AFullLanguageSectionReachesAllTwentyEightControls) {
  CreateAgent();
  EXPECT_EQ(ShownTexts(), kEnglish);
  EXPECT_EQ(gtk_window_get_title(kelform->Window()), std::string("Kelvane"));
}

// Texts are plain: underscores, ampersands and markup show as written on
// every control, the payment column titles included.
TEST_F(Captions, TextsShowAsWritten) {
  const char* keys[] = {"userinfo",    "payments", "about",     "messages", "traffic",
                        "fulladdress", "realname", "login",     "password", "ip",
                        "phone",       "mobile",   "email",     "payid",    "contract",
                        "cash",        "credit",   "creditexp", "tariff",   "tariffnm",
                        "downloaded",  "uploaded", "total",     "refresh",  "minimize"};
  const char* forms[] = {"_", "&", "<b>", "__"};
  std::string config = "[KELVANE]\nurl=" + Url() + "\nlang=en\n[en]\n";
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    expected.push_back(std::string(forms[i % std::size(forms)]) + keys[i]);
    config += std::string(keys[i]) + "=" + expected.back() + "\n";
  }
  // The payment column titles, in the forms the grid once took for mnemonics.
  for (const char* title : {"pay_date", "a__b", "_before_"}) expected.push_back(title);
  config += "date=pay_date\nsumm=a__b\nbalancebefore=_before_\n";
  sandbox.Write("kelvane.ini", config);
  CreateAgent();
  EXPECT_EQ(ShownTexts(), expected);
}

TEST_F(Captions, WithoutTextsTheControlsAreBlankAndTheColumnsSayTitle) {
  const char* configs[] = {
      "[KELVANE]\nurl=URL\n",                        // no lang
      "[KELVANE]\nurl=URL\nlang=\n",                 // empty lang
      "[KELVANE]\nurl=URL\nlang=fr\n",               // no such section
      "[KELVANE]\nurl=URL\nlang=\n[]\nrefresh=x\n",  // a section without a name is never found
      "\xef\xbb\xbf[KELVANE]\nurl=URL\nlang=en\n",   // a byte-order mark hides the first header
  };
  for (const char* config : configs) {
    SCOPED_TRACE(config);
    std::string text = config;
    if (auto at = text.find("URL"); at != std::string::npos) text.replace(at, 3, Url());
    sandbox.Write("kelvane.ini", text + testing_support::kEnglishTexts);
    CreateAgent();
    EXPECT_EQ(ShownTexts(), Blank());
  }
}

TEST_F(Captions, LanguageSectionNamesFoldOnlyAsciiLetters) {
  struct Case {
    const char* lang;
    const char* header;
    bool found;
  };
  const Case cases[] = {{"RU", "[ru]", true},    {"  ru  ", "[ru]", true},  // the value is trimmed
                        {"ru", "[ ru ]", false},                            // the header is not
                        {"Рус", "[Рус]", true},  {"рус", "[Рус]", false},
                        {"KELVANE", "", true}};  // the texts may stand in KELVANE itself
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " / " + c.header);
    std::string body = std::string(c.header) + "\nrefresh=Update\n";
    std::string config = "[KELVANE]\nurl=" + Url() + "\nlang=" + c.lang + "\n";
    if (!*c.header) config += "refresh=Update\n";
    sandbox.Write("kelvane.ini", config + body);
    CreateAgent();
    EXPECT_EQ(kelform->refreshbutt.Caption(), c.found ? "Update" : "");
  }
}

TEST_F(Captions, AConfigurationThatCannotBeReadKeepsTheBuiltInTextsAndDownloadsNothing) {
  // A directory in its place: it exists but cannot be read as a file (root
  // reads any file, whatever its mode).
  ASSERT_EQ(mkdir(sandbox.Path("kelvane.ini").c_str(), 0755), 0);
  CreateAgent();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "Unable to open file \"kelvane.ini\"");
  EXPECT_EQ(server.ConnectionCount(), 0u);
  EXPECT_TRUE(kelform->TrayIcon1.Visible());  // shown before the texts were read
  const std::vector<std::string> texts = ShownTexts();
  EXPECT_EQ(texts[0], "Сведения о пользователе");
  EXPECT_EQ(texts[4], "Трафик");
  EXPECT_EQ(texts[5], "Адрес");
  EXPECT_EQ(texts[23], "Обновить");
  EXPECT_EQ(texts[24], "Свернуть");
  EXPECT_EQ(texts[25], "Title");
  EXPECT_EQ(kelform->fiolabel.Caption(), "-");
}

// kelvane.ini may be as long as its bound, and no longer: a longer one fails
// to open like an unreadable one. The padding comes first, so that the texts
// read at the bound stand at the file's end.
TEST_F(Captions, AConfigurationPastItsBoundCannotBeOpened) {
  const std::string config =
      "[KELVANE]\nurl=" + Url() + "\nlang=en\n" + testing_support::kEnglishTexts;
  const std::string padded =
      ";" + std::string(kMaxConfigBytes - config.size() - 2, 'p') + "\n" + config;
  ASSERT_EQ(padded.size(), kMaxConfigBytes);
  sandbox.Write("kelvane.ini", padded);
  CreateAgent();
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(ShownTexts(), kEnglish);

  sandbox.Write("kelvane.ini", ";" + padded);
  const std::size_t connections = server.ConnectionCount();
  CreateAgent();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "Unable to open file \"kelvane.ini\"");
  EXPECT_EQ(server.ConnectionCount(), connections);
  EXPECT_EQ(ShownTexts()[23], "Обновить");  // the built-in text
}

TEST_F(Captions, TheTextsAreReadOnceAtStartUp) {
  CreateAgent();
  sandbox.Write("kelvane.ini", "[KELVANE]\nurl=" + Url() + "\nlang=en\n[en]\nrefresh=Changed\n");
  kelform->refreshbuttClick(nullptr);
  EXPECT_EQ(kelform->refreshbutt.Caption(), "Refresh");
}

}  // namespace
