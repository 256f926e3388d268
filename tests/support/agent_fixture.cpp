/*
 * Runs the agent under test against a local HTTP server and a sandbox of files. A test writes the
 * configuration and account files from the fixed texts below, may have the server answer the three
 * statistics requests with its own contents, then calls CreateAgent, which builds the application
 * and its main form. Until ServeFiles is called, every request gets a 404. Failures raised while
 * the agent runs are collected in failures rather than shown.
 */
#include "support/agent_fixture.h"

#include "Unit1.h"
#include "platform/application.h"
#include "platform/events.h"

namespace testing_support {

// The [en] section that WriteConfig appends after [KELVANE], so that lang=en finds its texts.
const char kEnglishTexts[] =
    "[en]\n"
    "userinfo=Subscriber\npayments=Payments\nabout=About\nmessages=Messages\ntraffic=Traffic\n"
    "fulladdress=Address\nrealname=Full name\nlogin=Login\npassword=Password\nip=IP address\n"
    "phone=Phone\nmobile=Mobile\nemail=E-mail\npayid=Payment ID\ncontract=Contract\n"
    "cash=Balance\ncredit=Credit\ncreditexp=Credit until\ntariff=Tariff\ntariffnm=Next tariff\n"
    "downloaded=Downloaded\nuploaded=Uploaded\ntotal=Total\nrefresh=Refresh\nminimize=Minimise\n"
    "date=Date\nsumm=Sum\nbalancebefore=Balance before\n"
    "cashwarning=Your balance is negative\ndatewarning=The month ends soon\n";

const char kAccountIni[] =
    "[USERINFO]\n"
    "fulladdress=12 Green Street, Lviv\nrealname=Olena Petrenko\ncash=125.40\npassword=s3cret\n"
    "login=olena\ncredit=0\ncreditexpire=2026-12-31\ncontract=K-1024\ntariff=Home 100\n"
    "tariffnm=Home 200\npayid=77001\nemail=olena@example.net\nphone=+380 32 000 00 00\n"
    "mobile=+380 67 000 00 00\nip=10.0.0.15\ntraffd=300\ntraffu=100\n"
    "traffd_conv=300 MB\ntraffu_conv=100 MB\ntrafftotal_conv=400 MB\n"
    "[CONF]\ncurrency=UAH\n";

// Two payment rows of three columns, six cells in all, as cellcount says.
const char kPaymentsXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<CONFIG><grid version=\"3\"><saveoptions content=\"True\"/><content>"
    "<cells cellcount=\"6\">"
    "<cell1 column=\"1\" row=\"1\" text=\"2026-11-03\"/><cell2 column=\"2\" row=\"1\" "
    "text=\"200\"/>"
    "<cell3 column=\"3\" row=\"1\" text=\"-74.60\"/><cell4 column=\"1\" row=\"2\" "
    "text=\"2026-10-02\"/>"
    "<cell5 column=\"2\" row=\"2\" text=\"150\"/><cell6 column=\"3\" row=\"2\" text=\"-20\"/>"
    "</cells></content></grid></CONFIG>\n";

AgentTest::AgentTest() {
  // Unless a test serves files, the server answers 404 at once: the local
  // files then stay as the test wrote them, and no attempt is repeated.
  server.SetHandler([](const std::string&) { return HttpAnswer(404, "not here"); });
}

AgentTest::~AgentTest() {
  // The application is torn down first. Then the global form pointer and the failure handler,
  // which captures this fixture, are cleared, so neither outlives the test.
  application_.reset();
  kelform = nullptr;
  platform::SetFailureHandler(nullptr);
}

void AgentTest::WriteConfig(const std::string& extraKelvaneLines) {
  // The extra lines land inside [KELVANE], before the blank line and the [en] section. Url()
  // points the agent at the test server.
  sandbox.Write("kelvane.ini", "[KELVANE]\nurl=" + Url() + "\nlang=en\n" + extraKelvaneLines +
                                   "\n" + kEnglishTexts);
}

void AgentTest::WriteAccountFiles() {
  sandbox.Write("pondrel.ini", kAccountIni);
  sandbox.Write("payments.xml", kPaymentsXml);
  sandbox.Write("messages.dat", "Welcome.\nMaintenance on Friday.\n");
}

void AgentTest::ServeFiles(const std::string& account, const std::string& payments,
                           const std::string& messages) {
  // The three bodies are captured by copy, so the handler stays valid after the caller's strings
  // are gone. Any other target gets an empty 404.
  server.SetHandler([=](const std::string& request) {
    const std::string target = RequestTarget(request);
    if (target == "/stat/index.php?kelvane") return HttpAnswer(200, account);
    if (target == "/stat/index.php?kelvane&payments") return HttpAnswer(200, payments);
    if (target == "/stat/index.php?kelvane&messages") return HttpAnswer(200, messages);
    return HttpAnswer(404, "");
  });
}

void AgentTest::CreateAgent() {
  // A config the test wrote beforehand is kept; only a missing one gets the default.
  if (!sandbox.Exists("kelvane.ini")) WriteConfig();
  application_ = std::make_unique<platform::TApplication>(argc_, argvp_);
  // Not initialised: failures are recorded here instead of a modal dialog.
  platform::SetFailureHandler([this](const std::exception& e) { failures.push_back(e.what()); });
  // The handler is installed before the form is created, so failures during its creation are
  // recorded too.
  application_->CreateForm(kelform);
}

}  // namespace testing_support
