// The start-up fill and the refresh button: three downloads in order, the
// payments grid, then the account display; a failure ends the run at its step.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "Unit1.h"
#include "support/agent_fixture.h"

using testing_support::AgentTest;
using testing_support::HttpAnswer;
using testing_support::kAccountIni;
using testing_support::kPaymentsXml;
using testing_support::RequestLine;
using testing_support::ScriptServer;

namespace {

class Refresh : public AgentTest {
 protected:
  // Reduces each request the server received to its first line, in the order the server gives them
  // back, so a test can compare the sequence of downloads.
  std::vector<std::string> RequestLines() const {
    std::vector<std::string> lines;
    for (const auto& request : server.Requests()) lines.push_back(RequestLine(request));
    return lines;
  }
};

TEST_F(Refresh, StartUpDownloadsTheThreeFilesInOrderAndShowsThem) {
  ServeFiles(kAccountIni, kPaymentsXml, "Hello from the provider\n");
  CreateAgent();
  // The streamed failures[0] is evaluated only when the check fails, and then the vector holds at
  // least one message.
  ASSERT_TRUE(failures.empty()) << failures[0];
  EXPECT_EQ(RequestLines(),
            (std::vector<std::string>{"GET /stat/index.php?kelvane HTTP/1.0",
                                      "GET /stat/index.php?kelvane&payments HTTP/1.0",
                                      "GET /stat/index.php?kelvane&messages HTTP/1.0"}));
  for (const char* file : {"pondrel.ini", "payments.xml", "messages.dat"})
    EXPECT_EQ(sandbox.Mode(file), 0600) << file;
  EXPECT_EQ(sandbox.Read("messages.dat"), "Hello from the provider\n");
  EXPECT_TRUE(kelform->TrayIcon1.Visible());
  EXPECT_EQ(kelform->StringGrid1.RowCount(), 100);
  EXPECT_EQ(kelform->StringGrid1.Cell(2, 1), "200");
  EXPECT_EQ(kelform->fiolabel.Caption(), "Olena Petrenko");
  EXPECT_EQ(kelform->mymessages.Text(), "Hello from the provider\n");
}

TEST_F(Refresh, TheButtonDownloadsAgainAndShowsTheNewData) {
  ServeFiles(kAccountIni, kPaymentsXml, "one\n");
  CreateAgent();
  std::string changed = kAccountIni;
  changed.replace(changed.find("Olena"), 5, "Iryna");
  ServeFiles(changed, kPaymentsXml, "two\n");
  // The checks that follow assume the whole run of three downloads, grid load and display has
  // finished by the time this call returns.
  gtk_button_clicked(GTK_BUTTON(kelform->refreshbutt.Widget()));
  ASSERT_TRUE(failures.empty()) << failures[0];
  // Three connections from the start-up fill plus three from the click.
  EXPECT_EQ(server.ConnectionCount(), 6u);
  EXPECT_EQ(kelform->fiolabel.Caption(), "Iryna Petrenko");
  EXPECT_EQ(kelform->mymessages.Text(), "two\n");
}

TEST_F(Refresh, AFailedDownloadKeepsItsOldFileBesideTheNewOnes) {
  // The files written here stand for a previous run; only the account download succeeds below, so
  // the messages and grid must come from these older files.
  WriteAccountFiles();
  std::string changed = kAccountIni;
  changed.replace(changed.find("Olena"), 5, "Iryna");
  server.SetHandler([&](const std::string& request) {
    if (RequestLine(request) == "GET /stat/index.php?kelvane HTTP/1.0")
      return HttpAnswer(200, changed);
    return HttpAnswer(503, "busy");
  });
  CreateAgent();
  ASSERT_TRUE(failures.empty()) << failures[0];
  EXPECT_EQ(server.ConnectionCount(), 3u);  // an answer, even 503, is not tried again
  EXPECT_EQ(kelform->fiolabel.Caption(), "Iryna Petrenko");
  EXPECT_EQ(kelform->mymessages.Text(), "Welcome.\nMaintenance on Friday.\n");
  EXPECT_EQ(kelform->StringGrid1.Cell(1, 2), "2026-10-02");
}

TEST_F(Refresh, TheAddressIsReadAfreshAndSuffixedUnchanged) {
  WriteAccountFiles();
  CreateAgent();
  // Each configured path gets the query suffix appended as is, with no check for an existing '?',
  // query or odd character: "/stat/?a=1" becomes "/stat/?a=1?kelvane".
  const std::pair<std::string, const char*> cases[] = {
      {"/stat/index.php?", "GET /stat/index.php??kelvane HTTP/1.0"},
      {"/stat/?a=1", "GET /stat/?a=1?kelvane HTTP/1.0"},
      {"/stat/", "GET /stat/?kelvane HTTP/1.0"},
      {"/st at/ü", "GET /st at/ü?kelvane HTTP/1.0"}};
  for (const auto& [path, firstLine] : cases) {
    // A new server per case starts with no recorded requests, so indices 0 and 2 are this click's
    // first and third downloads.
    ScriptServer other;
    other.SetHandler([](const std::string&) { return HttpAnswer(404, ""); });
    // The configuration is rewritten before every click, which shows that the address is read
    // again on each run instead of being kept from the start-up.
    sandbox.Write("kelvane.ini", "[KELVANE]\nurl=" + other.Url(path) + "\nlang=en\n");
    kelform->refreshbuttClick(nullptr);
    // 404 answers still count as connections; waiting for three confirms that all three downloads
    // were attempted.
    ASSERT_TRUE(other.WaitForConnections(3));
    EXPECT_EQ(RequestLine(other.Requests()[0]), firstLine);
    EXPECT_EQ(RequestLine(other.Requests()[2]), "GET " + path + "?kelvane&messages HTTP/1.0");
  }
}

TEST_F(Refresh, AnInvalidGridFileStopsTheRunBeforeTheDisplay) {
  WriteAccountFiles();
  CreateAgent();
  std::string changed = kAccountIni;
  changed.replace(changed.find("Olena"), 5, "Iryna");
  // "<config/>" has the wrong root element, so the run stops at the grid load, after pondrel.ini
  // is saved but before the labels are refreshed.
  ServeFiles(changed, "<config/>", "new messages\n");
  gtk_button_clicked(GTK_BUTTON(kelform->refreshbutt.Widget()));
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "XML file has wrong root element name");
  EXPECT_EQ(sandbox.Read("pondrel.ini"), changed);  // downloaded, not shown yet
  EXPECT_EQ(kelform->fiolabel.Caption(), "Olena Petrenko");
  EXPECT_EQ(kelform->StringGrid1.Cell(1, 1), "2026-11-03");
  // The next display that completes shows what was downloaded.
  ShowAccountData();
  EXPECT_EQ(kelform->fiolabel.Caption(), "Iryna Petrenko");
}

TEST_F(Refresh, WithoutServerAndFilesTheGridLoadFailsAndNothingIsShown) {
  // With connections refused and no files in the sandbox, the first failure comes at the grid
  // load, and the form keeps its initial values, such as "-" for the name label and an empty pie
  // series.
  server.Refuse();
  CreateAgent();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0], "Grid file doesn't exists");
  EXPECT_FALSE(sandbox.Exists("pondrel.ini"));
  EXPECT_TRUE(kelform->TrayIcon1.Visible());
  EXPECT_EQ(kelform->fiolabel.Caption(), "-");
  EXPECT_EQ(kelform->StringGrid1.RowCount(), 100);
  EXPECT_EQ(kelform->StringGrid1.ShownColumnTitle(0), "Date");
  EXPECT_TRUE(kelform->Chart1PieSeries1.Items().empty());
  EXPECT_EQ(kelform->mymessages.Text(), "");
}

}  // namespace
