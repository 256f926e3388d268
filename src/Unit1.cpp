/*
 * Runs the account window of a billing client. The constructor binds the handlers and calls
 * FormCreate, which shows the tray icon, sets the captions and does a first refresh. A refresh
 * downloads three files from the URL in kelvane.ini, fills the payment grid and calls
 * ShowAccountData. ShowAccountData puts pondrel.ini and messages.dat into labels, a pie chart, a
 * memo and tray balloons. The timer downloads nothing: each tick rereads its period and redisplays
 * the local files. The free routines reach the window only through kelform, so it must point at
 * the window before FormCreate runs.
 */
#include "Unit1.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/clock.h"
#include "platform/convert.h"
#include "platform/events.h"
#include "platform/exceptions.h"
#include "platform/filewrite.h"
#include "platform/graphics.h"
#include "platform/httpsend.h"
#include "platform/inifile.h"
#include "platform/resources.h"

using platform::RGBToColor;
using platform::TIniFile;

// Handlers and free routines dereference this pointer without a check, so it must be set while any
// of them can run.
Tkelform* kelform = nullptr;

namespace {

constexpr int kClientWidth = 727;
constexpr int kClientHeight = 440;
constexpr uint32_t kFirstTimerInterval = 360000;  // six minutes
constexpr int kPaymentRows = 100;
constexpr int kPaymentColumns = 4;
constexpr int kFixedColumnWidth = 64;

const char kConfigFile[] = "kelvane.ini";
const char kAccountFile[] = "pondrel.ini";
const char kPaymentsFile[] = "payments.xml";
const char kMessagesFile[] = "messages.dat";

// The bound of a data file by its name; any other download gets the largest.
std::size_t MaxBytesOf(const std::string& fileName) {
  if (fileName == kAccountFile) return kMaxAccountBytes;
  if (fileName == kPaymentsFile) return kMaxPaymentsBytes;
  if (fileName == kMessagesFile) return kMaxMessagesBytes;
  // Any other name gets the payments bound, 1024 KiB, the largest of the three.
  return std::max({kMaxAccountBytes, kMaxPaymentsBytes, kMaxMessagesBytes});
}

// Evaluated during static initialization of this file, so the Tkelform layout resource is added
// before the window can be constructed; the flag exists only to force the call.
const bool kLayoutRegistered = (RegisterFormData(), true);

}  // namespace

void RegisterFormData() {
  platform::AddResource("Tkelform", "FORMDATA", {platform::EmbeddedData("/kelvane/Tkelform.ui")});
}

// ---------------------------------------------------------------- the window

Tkelform::Tkelform(platform::TApplication& owner)
    : TForm(owner, "Tkelform", "kelform"),
      refreshbutt(Component("refreshbutt")),
      minbutt(Component("minbutt")),
      PageControl1(Component("PageControl1")),
      TabSheet1(Component("PageControl1"), Component("TabSheet1")),
      TabSheet5(Component("PageControl1"), Component("TabSheet5")),
      TabSheet2(Component("PageControl1"), Component("TabSheet2")),
      TabSheet4(Component("PageControl1"), Component("TabSheet4")),
      TabSheet3(Component("PageControl1"), Component("TabSheet3")),
      Panel1(Component("Panel1")),
      Label1(Component("Label1")),
      Label2(Component("Label2")),
      Label3(Component("Label3")),
      Label4(Component("Label4")),
      Label5(Component("Label5")),
      Label6(Component("Label6")),
      Label7(Component("Label7")),
      Label8(Component("Label8")),
      Label9(Component("Label9")),
      Label10(Component("Label10")),
      Label11(Component("Label11")),
      Label12(Component("Label12")),
      Label13(Component("Label13")),
      Label14(Component("Label14")),
      Label15(Component("Label15")),
      addrlabel(Component("addrlabel")),
      fiolabel(Component("fiolabel")),
      loginlabel(Component("loginlabel")),
      passlabel(Component("passlabel")),
      iplabel(Component("iplabel")),
      phonelabel(Component("phonelabel")),
      mobilelabel(Component("mobilelabel")),
      emaillabel(Component("emaillabel")),
      payidlabel(Component("payidlabel")),
      contractlabel(Component("contractlabel")),
      cashlabel(Component("cashlabel")),
      creditlabel(Component("creditlabel")),
      creditexplabel(Component("creditexplabel")),
      tarifflabel(Component("tarifflabel")),
      tariffnmlabel(Component("tariffnmlabel")),
      Label17(Component("Label17")),
      Label18(Component("Label18")),
      Label19(Component("Label19")),
      traffdlabel(Component("traffdlabel")),
      traffulabel(Component("traffulabel")),
      trafftlabel(Component("trafftlabel")),
      Traffchart(Component("Traffchart")),
      Chart1PieSeries1(Traffchart.Series()),
      StringGrid1(Component("StringGrid1"), kPaymentColumns, kPaymentRows, kFixedColumnWidth),
      mymessages(Component("mymessages")),
      Image1(Component("Image1Box"), Component("Image1"),
             platform::EmbeddedData("/kelvane/about.png")),
      Label16(Component("Label16")),
      TrayIcon1(),
      Timer1(kFirstTimerInterval) {
  // Sizes the window to the 727 by 440 client constants.
  SetToolWindowFrame(kClientWidth, kClientHeight);
  SetActiveControl(PageControl1.Widget());
  TrayIcon1.SetIcon(platform::LoadPixbuf(platform::EmbeddedData("/kelvane/tray.ico"), "ico").get());

  // The handlers, all in one place. The timer runs from here on, so its
  // first period counts from before the start-up downloads.
  refreshbutt.OnClick = [this] { refreshbuttClick(&refreshbutt); };
  minbutt.OnClick = [this] { minbuttClick(&minbutt); };
  TrayIcon1.OnClick = [this] { TrayIcon1Click(&TrayIcon1); };
  PageControl1.OnChange = [this] { PageControl1Change(&PageControl1); };
  Image1.OnClick = [this] { Image1Click(&Image1); };
  // The popup hook gets a zeroed point and a local flag that is dropped after the call, since the
  // handler uses neither.
  TabSheet5.OnContextPopup = [this] {
    bool handled = false;
    TabSheet5ContextPopup(&TabSheet5, TPoint{}, handled);
  };
  Timer1.SetOnTimer([this] { Timer1Timer(&Timer1); });

  // A failure here is shown before the window is first shown; the window is
  // then shown as far as it was filled.
  platform::Guarded([this] { FormCreate(this); });
}

// Captions are set before the first refresh, so tabs and labels are titled even if the refresh
// stops partway on a bad value.
void Tkelform::FormCreate(TObject*) {
  TrayIcon1.SetVisible(true);
  LoadCaptions();
  RefreshFromServer();
}

void Tkelform::refreshbuttClick(TObject*) {
  RefreshFromServer();
}

void Tkelform::RefreshFromServer() {
  std::string url;
  {
    TIniFile ini(kConfigFile, kMaxConfigBytes);
    url = ini.ReadString("KELVANE", "url", "");
  }
  // Each download stands alone: one that fails keeps its old local file.
  FetchToFile(url + "?kelvane", kAccountFile);
  FetchToFile(url + "?kelvane&payments", kPaymentsFile);
  FetchToFile(url + "?kelvane&messages", kMessagesFile);
  // Runs after all three downloads, so the grid and labels show whatever file is on disk, new or
  // kept from an earlier refresh.
  StringGrid1.SetRowCount(kPaymentRows);
  StringGrid1.LoadFromFile(kPaymentsFile, kMaxPaymentsBytes);
  ShowAccountData();
}

void Tkelform::minbuttClick(TObject*) {
  // Goes through kelform rather than this; the window only hides, and a click on the tray icon
  // shows it again.
  kelform->Hide();
}

void Tkelform::TrayIcon1Click(TObject*) {
  kelform->Show();
}

// Downloads nothing. Each tick rereads the period from kelvane.ini, so an edit takes effect from
// the next period, and then redisplays the local files. The first period is always the six minutes
// set in the constructor.
void Tkelform::Timer1Timer(TObject*) {
  TIniFile ini(kConfigFile, kMaxConfigBytes);
  const int32_t interval = platform::StrToInt(ini.ReadString("KELVANE", "interval", ""));
  // The 32 bits go over unchanged: a negative value stops the timer with an error.
  Timer1.SetInterval(static_cast<uint32_t>(interval));
  ShowAccountData();
}

// These three handlers are bound in the constructor but have empty bodies.
void Tkelform::PageControl1Change(TObject*) {}

void Tkelform::Image1Click(TObject*) {}

void Tkelform::TabSheet5ContextPopup(TObject*, TPoint, bool&) {}

// ---------------------------------------------------------------- download

bool FetchToFile(const std::string& URL, const std::string& FileName) {
  bool result = false;
  platform::THTTPSend http;
  // The bound follows the target file, so a payments body may be four times as long as an account
  // body.
  http.MaxBodySize = MaxBytesOf(FileName);
  try {
    bool completed = http.HTTPMethod("GET", URL);
    // Only a failed exchange is tried again; any answer, 404 included, is
    // final, and so is one whose body passed the bound: it would again.
    for (int attempt = 1; !completed && !http.BodyTooLarge && attempt < 3; ++attempt) {
      std::this_thread::sleep_for(std::chrono::milliseconds(attempt * 500));
      completed = http.HTTPMethod("GET", URL);
    }
    // An answer cut off after its status line is never stored.
    if (completed && http.ResultCode >= 100 && http.ResultCode <= 299)
      result = platform::ReplaceFileContents(FileName, http.Document);
  } catch (...) {
    result = false;
  }
  return result;
}

// ---------------------------------------------------------------- window texts

void LoadCaptions() {
  // The lang value names the section, so each language is a section of kelvane.ini with the same
  // keys; a key missing there gives an empty caption.
  TIniFile ini(kConfigFile, kMaxConfigBytes);
  const std::string lang = ini.ReadString("KELVANE", "lang", "");
  auto text = [&](const char* key) { return ini.ReadString(lang, key, ""); };

  Tkelform& f = *kelform;
  const std::pair<const char*, platform::TTabSheet*> tabs[] = {{"userinfo", &f.TabSheet1},
                                                               {"payments", &f.TabSheet2},
                                                               {"about", &f.TabSheet3},
                                                               {"messages", &f.TabSheet4},
                                                               {"traffic", &f.TabSheet5}};
  // Label numbers do not follow key order: Label2 takes fulladdress and Label1 takes realname.
  const std::pair<const char*, platform::TLabel*> labels[] = {
      {"fulladdress", &f.Label2}, {"realname", &f.Label1},  {"login", &f.Label3},
      {"password", &f.Label4},    {"ip", &f.Label5},        {"phone", &f.Label6},
      {"mobile", &f.Label7},      {"email", &f.Label8},     {"payid", &f.Label9},
      {"contract", &f.Label10},   {"cash", &f.Label11},     {"credit", &f.Label12},
      {"creditexp", &f.Label13},  {"tariff", &f.Label14},   {"tariffnm", &f.Label15},
      {"downloaded", &f.Label17}, {"uploaded", &f.Label18}, {"total", &f.Label19}};
  const std::pair<const char*, platform::TSpeedButton*> buttons[] = {{"refresh", &f.refreshbutt},
                                                                     {"minimize", &f.minbutt}};
  const char* const columnTitles[] = {"date", "summ", "balancebefore"};

  for (auto [key, tab] : tabs) tab->SetCaption(text(key));
  for (auto [key, label] : labels) label->SetCaption(text(key));
  for (auto [key, button] : buttons) button->SetCaption(text(key));
  // Only columns 0 to 2 get titles here; the grid has four columns, and column 3 is not touched.
  for (int i = 0; i < 3; ++i) f.StringGrid1.SetColumnTitle(i, text(columnTitles[i]));
}

// ---------------------------------------------------------------- account display

namespace {

void RebuildTrafficChart(int32_t downloaded, int32_t uploaded) {
  platform::TListChartSource& slices = *kelform->Chart1PieSeries1.ListSource();
  // Clearing the list source first keeps each display from adding slices to those already shown;
  // download is blue, upload orange.
  slices.Clear();
  kelform->Chart1PieSeries1.AddPie(downloaded, "t1", RGBToColor(58, 95, 205));
  kelform->Chart1PieSeries1.AddPie(uploaded, "t2", RGBToColor(255, 127, 36));
}

void ColourBalance(double balance) {
  platform::TLabel& label = kelform->cashlabel;
  // A negative zero compares equal to zero, so it is shown in black.
  if (balance == 0) label.SetFontColor(RGBToColor(0, 0, 0));
  if (balance > 0) label.SetFontColor(RGBToColor(80, 200, 0));
  if (balance < 0) label.SetFontColor(RGBToColor(255, 0, 0));
}

void ShowTrayWarnings(double balance, const std::string& cash, const std::string& currency,
                      const std::string& cashWarning, const std::string& dateWarning) {
  platform::TTrayIcon& tray = kelform->TrayIcon1;
  if (balance < 0) {
    tray.BalloonTitle = cash + " " + currency;
    tray.BalloonHint = cashWarning;
    tray.ShowBalloonHint();
  }
  // Both warnings share the one balloon: the end-of-month text comes last.
  if (platform::DayOfMonthToday() >= 28) {
    tray.BalloonTitle = cash + " " + currency;
    tray.BalloonHint = dateWarning;
    tray.ShowBalloonHint();
  }
}

// The keys of section USERINFO, in the order they are read.
enum AccountKey {
  kFullAddress,
  kRealName,
  kCash,
  kPassword,
  kLogin,
  kCredit,
  kCreditExpire,
  kContract,
  kTariff,
  kTariffNm,
  kPayId,
  kEmail,
  kPhone,
  kMobile,
  kIp,
  kTraffD,
  kTraffU,
  kTraffDConv,
  kTraffUConv,
  kTraffTotalConv,
  kAccountKeyCount
};
constexpr std::array<const char*, kAccountKeyCount> kAccountKeys = {
    "fulladdress", "realname",     "cash",        "password",    "login",
    "credit",      "creditexpire", "contract",    "tariff",      "tariffnm",
    "payid",       "email",        "phone",       "mobile",      "ip",
    "traffd",      "traffu",       "traffd_conv", "traffu_conv", "trafftotal_conv"};

}  // namespace

void ShowAccountData() {
  // Every absent USERINFO key reads as "-", and so does a missing currency; both ini files stay
  // open until the function returns.
  TIniFile account(kAccountFile, kMaxAccountBytes);
  TIniFile config(kConfigFile, kMaxConfigBytes);

  std::array<std::string, kAccountKeyCount> value;
  for (int k = 0; k < kAccountKeyCount; ++k)
    value[k] = account.ReadString("USERINFO", kAccountKeys[k], "-");

  // Converted before any control is written, so a bad value leaves the window as it was.
  const int32_t downloaded = platform::StrToInt(value[kTraffD]);
  const int32_t uploaded = platform::StrToInt(value[kTraffU]);

  const std::string lang = config.ReadString("KELVANE", "lang", "");
  const std::string cashWarning = config.ReadString(lang, "cashwarning", "");
  const std::string dateWarning = config.ReadString(lang, "datewarning", "");
  const std::string currency = account.ReadString("CONF", "currency", "-");

  Tkelform& f = *kelform;
  // In the order they are set; the balance shows with its currency.
  const std::string balanceText = value[kCash] + " " + currency;
  const std::pair<AccountKey, platform::TLabel*> infoLabels[] = {{kFullAddress, &f.addrlabel},
                                                                 {kRealName, &f.fiolabel},
                                                                 {kCash, &f.cashlabel},
                                                                 {kPassword, &f.passlabel},
                                                                 {kLogin, &f.loginlabel},
                                                                 {kIp, &f.iplabel},
                                                                 {kPhone, &f.phonelabel},
                                                                 {kMobile, &f.mobilelabel},
                                                                 {kEmail, &f.emaillabel},
                                                                 {kPayId, &f.payidlabel},
                                                                 {kContract, &f.contractlabel},
                                                                 {kCredit, &f.creditlabel},
                                                                 {kCreditExpire, &f.creditexplabel},
                                                                 {kTariff, &f.tarifflabel},
                                                                 {kTariffNm, &f.tariffnmlabel}};
  const std::pair<AccountKey, platform::TLabel*> trafficLabels[] = {
      {kTraffDConv, &f.traffdlabel},
      {kTraffUConv, &f.traffulabel},
      {kTraffTotalConv, &f.trafftlabel}};

  // Only the cash label adds the currency. For example, cash -3.5 with currency EUR shows "-3.5
  // EUR", then turns red and raises the cash warning balloon.
  for (auto [key, label] : infoLabels) label->SetCaption(key == kCash ? balanceText : value[key]);
  const double balance = platform::StrToFloat(value[kCash]);
  for (auto [key, label] : trafficLabels) label->SetCaption(value[key]);
  RebuildTrafficChart(downloaded, uploaded);
  // The memo reads messages.dat within its bound, after the labels and chart are set.
  f.mymessages.LoadFromFile(kMessagesFile, kMaxMessagesBytes);
  ColourBalance(balance);
  ShowTrayWarnings(balance, value[kCash], currency, cashWarning, dateWarning);
}
