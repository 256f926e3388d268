#pragma once
// A fixture for tests of the agent inside the test process: a sandbox as the
// working directory, a scripted billing server on loopback, and the real main
// window created through the application object. Failures that reach the
// application's handler are recorded instead of shown.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/sandbox.h"
#include "support/script_server.h"

namespace platform {
class TApplication;
}

namespace testing_support {

// A full English language section named "en".
extern const char kEnglishTexts[];
// Sample account data: section USERINFO and CONF, balance positive.
extern const char kAccountIni[];
// A grid file naming two payments.
extern const char kPaymentsXml[];

class AgentTest : public ::testing::Test {
 protected:
  AgentTest();
  ~AgentTest() override;

  // kelvane.ini: url at the server's statistics page, lang=en, and
  // the given extra lines of section KELVANE, then the English texts.
  void WriteConfig(const std::string& extraKelvaneLines = "");
  // Local pondrel.ini, payments.xml and messages.dat from the samples.
  void WriteAccountFiles();
  // The server answers the three requests with these bodies (status 200);
  // anything else gets 404.
  void ServeFiles(const std::string& account, const std::string& payments,
                  const std::string& messages);
  // The statistics page's address on the server.
  std::string Url() const { return server.Url("/stat/index.php"); }

  // Starts the application object and creates the main window.
  void CreateAgent();

  Sandbox sandbox;
  ScriptServer server;
  std::vector<std::string> failures;

 private:
  char name_[16] = "kelvane";
  char* argv_[2] = {name_, nullptr};
  int argc_ = 1;
  char** argvp_ = argv_;
  std::unique_ptr<platform::TApplication> application_;
};

}  // namespace testing_support
