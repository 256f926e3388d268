// A refresh of the agent's window against hostile loopback servers: each
// download meets a fault of its own, the data files and the window keep what
// they had, the window goes on answering, and the next good refresh shows new
// data. The downloads' own faults are tested in test_fetch_faults.cpp.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <map>
#include <string>

#include "Unit1.h"
#include "support/agent_fixture.h"
#include "support/main_loop.h"
#include "support/sandbox.h"
#include "support/script_server.h"

namespace {

using testing_support::FilesIn;
using testing_support::Reset;
using testing_support::Script;
using testing_support::Send;
using testing_support::Stall;

// --- The window goes on -------------------------------------------------------------

class AgentUnderFaults : public testing_support::AgentTest {};

TEST_F(AgentUnderFaults, AHostileRefreshKeepsTheDataAndTheNextGoodOneShowsNewData) {
  using testing_support::kAccountIni;
  using testing_support::kPaymentsXml;
  ServeFiles(kAccountIni, kPaymentsXml, "first\n");
  CreateAgent();
  ASSERT_TRUE(failures.empty()) << failures[0];
  ASSERT_EQ(kelform->fiolabel.Caption(), "Olena Petrenko");
  kelform->Show();
  testing_support::PumpEvents(50);
  std::map<std::string, std::string> data;
  for (const char* name : {"pondrel.ini", "payments.xml", "messages.dat"})
    data[name] = sandbox.Read(name);

  // Each download meets a fault of its own.
  server.SetHandler([](const std::string& request) -> Script {
    const std::string target = testing_support::RequestTarget(request);
    if (target == "/stat/index.php?kelvane")
      return {Send("HTTP/1.0 200 OK\r\nContent-Length: 500\r\n\r\n[USERINFO]\nrealname=X"),
              Reset()};
    if (target == "/stat/index.php?kelvane&payments")
      return {Send("HTTP/1.0 200 OK\r\nContent-Length: 1000000000\r\n\r\n<CONFIG>"), Stall()};
    return {Send("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n"), Reset()};
  });
  gtk_button_clicked(GTK_BUTTON(kelform->refreshbutt.Widget()));

  EXPECT_TRUE(failures.empty()) << failures[0];
  EXPECT_EQ(server.ConnectionCount(), 3u + 3u + 1u + 3u)
      << "three attempts for each broken answer, one for the answer past its size bound";
  EXPECT_EQ(FilesIn(sandbox.Dir()).size(), 4u) << "kelvane.ini and the three data files";
  for (const auto& [name, bytes] : data) EXPECT_EQ(sandbox.Read(name), bytes) << name;
  EXPECT_EQ(kelform->fiolabel.Caption(), "Olena Petrenko");
  EXPECT_EQ(kelform->mymessages.Text(), "first\n");

  // The main loop still runs: an idle callback queued now is called.
  bool idleRan = false;
  g_idle_add(
      [](gpointer ran) {
        *static_cast<bool*>(ran) = true;
        return G_SOURCE_REMOVE;
      },
      &idleRan);
  testing_support::PumpEvents(50);
  EXPECT_TRUE(idleRan);
  // And its buttons still act: the minimise button hides it.
  EXPECT_TRUE(kelform->Visible());
  gtk_button_clicked(GTK_BUTTON(kelform->minbutt.Widget()));
  EXPECT_FALSE(kelform->Visible());

  std::string changed = kAccountIni;
  changed.replace(changed.find("Olena"), 5, "Iryna");
  ServeFiles(changed, kPaymentsXml, "second\n");
  gtk_button_clicked(GTK_BUTTON(kelform->refreshbutt.Widget()));
  EXPECT_TRUE(failures.empty()) << failures[0];
  EXPECT_EQ(kelform->fiolabel.Caption(), "Iryna Petrenko");
  EXPECT_EQ(kelform->mymessages.Text(), "second\n");
  EXPECT_EQ(kelform->StringGrid1.Cell(2, 1), "200");
}

}  // namespace
