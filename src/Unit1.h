#pragma once
// Unit1: the agent's main window and its own logic. The window shows what the
// billing server says of the subscriber's account; the routines outside the
// class download the data files, set the window's texts and show the data,
// reaching the window through kelform.

#include <cstddef>
#include <string>

#include "platform/application.h"
#include "platform/chart.h"
#include "platform/controls.h"
#include "platform/grid.h"
#include "platform/timer.h"
#include "platform/trayicon.h"

using platform::TObject;

struct TPoint {
  int x = 0;
  int y = 0;
};

class Tkelform : public platform::TForm {
 public:
  explicit Tkelform(platform::TApplication& owner);

  // Directly on the window.
  platform::TSpeedButton refreshbutt;
  platform::TSpeedButton minbutt;
  platform::TPageControl PageControl1;
  // The pages, in page order.
  platform::TTabSheet TabSheet1;  // subscriber information
  platform::TTabSheet TabSheet5;  // traffic
  platform::TTabSheet TabSheet2;  // payments
  platform::TTabSheet TabSheet4;  // messages
  platform::TTabSheet TabSheet3;  // about
  // Information tab: a panel with caption labels and the values beside them.
  platform::TPanel Panel1;
  platform::TLabel Label1, Label2, Label3, Label4, Label5, Label6, Label7, Label8, Label9, Label10,
      Label11, Label12, Label13, Label14, Label15;
  platform::TLabel addrlabel, fiolabel, loginlabel, passlabel, iplabel, phonelabel, mobilelabel,
      emaillabel, payidlabel, contractlabel, cashlabel, creditlabel, creditexplabel, tarifflabel,
      tariffnmlabel;
  // Traffic tab.
  platform::TLabel Label17, Label18, Label19;
  platform::TLabel traffdlabel, traffulabel, trafftlabel;
  platform::TChart Traffchart;
  platform::TPieSeries& Chart1PieSeries1;
  // Payments, messages and about tabs.
  platform::TStringGrid StringGrid1;
  platform::TMemo mymessages;
  platform::TImage Image1;
  platform::TLabel Label16;
  // Not controls.
  platform::TTrayIcon TrayIcon1;
  platform::TTimer Timer1;

  // Handlers, bound to their events in the constructor.
  void FormCreate(TObject* Sender);
  void refreshbuttClick(TObject* Sender);
  void minbuttClick(TObject* Sender);
  void TrayIcon1Click(TObject* Sender);
  void Timer1Timer(TObject* Sender);
  void PageControl1Change(TObject* Sender);
  void Image1Click(TObject* Sender);
  void TabSheet5ContextPopup(TObject* Sender, TPoint MousePos, bool& Handled);

 private:
  void RefreshFromServer();
};

// The main window, set before its construction runs.
extern Tkelform* kelform;

// Registers the window layout; runs once while the program's modules start.
void RegisterFormData();

// The largest data file taken, from the server and from the disk alike: a
// longer answer fails its download at once (not tried again, the old file
// kept), a longer local file cannot be opened. Real files are a few kB; each
// bound is far above that and above what the window can show of it (twenty
// short values; 99 rows of three cells; a memo that scrolls), and keeps the
// cost of one refresh at the bound small.
constexpr std::size_t kMaxAccountBytes = std::size_t{256} * 1024;    // pondrel.ini
constexpr std::size_t kMaxPaymentsBytes = std::size_t{1024} * 1024;  // payments.xml
constexpr std::size_t kMaxMessagesBytes = std::size_t{128} * 1024;   // messages.dat

// The largest kelvane.ini read; a longer one cannot be opened, as a data file
// past its bound. A real one is about 2 KB (the address, the interval, the
// language and thirty-odd short texts in each of two languages): 64 KiB is
// thirty times that, room for some sixty languages.
constexpr std::size_t kMaxConfigBytes = std::size_t{64} * 1024;  // kelvane.ini

// Fetches URL by HTTP GET (up to three attempts while the exchange itself
// fails) and, when the answer's status is 100 to 299, replaces FileName with
// its body. True when the file was replaced. Reports nothing else. The body
// may be as long as FileName's bound above (the largest of them for any
// other name).
bool FetchToFile(const std::string& URL, const std::string& FileName);

// Sets the texts of the tabs, field labels, buttons and payment column titles
// from the language section of kelvane.ini.
void LoadCaptions();

// Shows pondrel.ini and messages.dat in the window: values, traffic chart,
// messages, balance colour and tray warnings.
void ShowAccountData();
