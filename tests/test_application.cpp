// The application object's failure handling: the error dialog, what OK and
// Cancel do, and the rule that a second failure while it is up is fatal.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/application.h"
#include "platform/convert.h"
#include "platform/events.h"
#include "platform/exceptions.h"
#include "platform/resources.h"
#include "platform/timer.h"
#include "support/dialogs.h"
#include "support/sandbox.h"
#include "support/x11.h"

// Last: the X headers define names such as None and Status.
#include <gdk/gdkx.h>

using platform::TApplication;
using testing_support::DialogAnswerer;

namespace {

const char kNotes[] =
    "\r\rPress OK to ignore and risk data corruption.\rPress Cancel to kill the program.";

struct TextCase {
  const char* message;
  std::string expected;
};

TEST(ErrorDialogText, AddsAFullStopOnlyWhereOneIsMissing) {
  const TextCase cases[] = {
      {"Grid file doesn't exists", std::string("Grid file doesn't exists.") + kNotes},
      {"Ends with a stop.", std::string("Ends with a stop.") + kNotes},
      {"", std::string(kNotes)},
      {"\"\" is an invalid integer", std::string("\"\" is an invalid integer.") + kNotes},
  };
  for (const auto& c : cases) EXPECT_EQ(TApplication::ErrorDialogText(c.message), c.expected);
}

// A NUL byte of the quoted data is shown as a replacement character, and the
// message goes on after it.
TEST(ErrorDialogText, ShowsNulBytesAsReplacementCharacters) {
  using namespace std::string_literals;
  const std::string kNul = "\0"s;
  const std::string kShown = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"\"1" + kNul + "5\" is an invalid integer", "\"1" + kShown + "5\" is an invalid integer."},
      {kNul + kNul, kShown + kShown + "."},
      {"caf\xC3\xA9" + kNul + "x.", "caf\xC3\xA9" + kShown + "x."},
  };
  for (const auto& [message, expected] : cases)
    EXPECT_EQ(TApplication::ErrorDialogText(message), expected + kNotes);

  // Not UTF-8 besides the NUL: whatever the locale makes of the byte, the
  // text is whole and valid for the toolkit.
  const std::string text = TApplication::ErrorDialogText("\xFF" + kNul + "z");
  EXPECT_TRUE(g_utf8_validate(text.data(), gssize(text.size()), nullptr));
  EXPECT_TRUE(text.ends_with("z."s + kNotes)) << text;
}

TEST(ErrorDialogText, ConvertsAMessageThatIsNotUtf8) {
  // In the C locale the bytes are not taken as UTF-8; the result must be valid.
  const std::string text = TApplication::ErrorDialogText("caf\xe9");
  EXPECT_TRUE(g_utf8_validate(text.c_str(), -1, nullptr));
  EXPECT_EQ(text.rfind("caf", 0), 0u);
}

class ApplicationTest : public ::testing::Test {
 protected:
  ApplicationTest() : argv_{name_, nullptr}, argvp_(argv_), application_(argc_, argvp_) {}
  char name_[32] = "/usr/local/bin/agent.bin";
  char* argv_[2];
  int argc_ = 1;
  char** argvp_;
  TApplication application_;
};

TEST_F(ApplicationTest, TheTitleIsTheProgramFileNameWithoutDirectoryAndExtension) {
  EXPECT_EQ(application_.Title(), "agent");
}

TEST_F(ApplicationTest, ShowsTheFailureInAnErrorDialogAndGoesOnAfterOk) {
  application_.Initialize();
  DialogAnswerer answer(GTK_RESPONSE_OK);
  application_.HandleException(platform::EFOpenError::ForFile("messages.dat"));
  ASSERT_EQ(answer.Seen().size(), 1u);
  const auto& seen = answer.Seen()[0];
  EXPECT_EQ(seen.title, "agent");
  EXPECT_EQ(seen.text, std::string("Unable to open file \"messages.dat\".") + kNotes);
  EXPECT_EQ(seen.messageType, GTK_MESSAGE_ERROR);
  EXPECT_TRUE(seen.hasOk);
  EXPECT_TRUE(seen.hasCancel);
  EXPECT_TRUE(seen.okIsDefault);
}

// A conversion message quoting a value with a NUL byte reaches the dialog
// whole, from the failure in a handler to the text on screen.
TEST_F(ApplicationTest, AMessageWithANulByteReachesTheDialogWhole) {
  application_.Initialize();
  DialogAnswerer answer(GTK_RESPONSE_OK);
  platform::Guarded([] {
    platform::StrToInt(
        std::string("1\0"
                    "5",
                    3));
  });
  platform::Guarded([] { platform::StrToFloat(std::string("\0", 1)); });
  ASSERT_EQ(answer.Seen().size(), 2u);
  EXPECT_EQ(answer.Seen()[0].text, std::string("\"1\xEF\xBF\xBD"
                                               "5\" is an invalid integer.") +
                                       kNotes);
  EXPECT_EQ(answer.Seen()[1].text, std::string("\"\xEF\xBF\xBD\" is an invalid float.") + kNotes);
}

TEST_F(ApplicationTest, HandlerFailuresReachTheDialogOnceInitialized) {
  application_.Initialize();
  DialogAnswerer answer(GTK_RESPONSE_OK);
  platform::Guarded([] { throw platform::EConvertError("\"12 MB\" is an invalid integer"); });
  ASSERT_EQ(answer.Seen().size(), 1u);
  EXPECT_EQ(answer.Seen()[0].text.substr(0, 31), "\"12 MB\" is an invalid integer.\r");
}

// The widget of that type in a widget's tree, the widget itself included.
GtkWidget* FindWidget(GtkWidget* widget, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type)) return widget;
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GtkWidget* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c && !found; c = c->next) found = FindWidget(GTK_WIDGET(c->data), type);
  g_list_free(children);
  return found;
}

// How the error box looks while it is up.
struct BoxLook {
  int width = 0, height = 0;  // the dialog's
  bool scrolls = false;       // a scroll bar beside the text
  bool allInSight = false;    // the text's last line lies within the view
};

BoxLook LookAtTheBox() {
  BoxLook look;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWidget* dialog = GTK_WIDGET(w->data);
    if (!GTK_IS_MESSAGE_DIALOG(dialog) || !gtk_widget_get_visible(dialog)) continue;
    GtkAllocation a;
    gtk_widget_get_allocation(dialog, &a);
    look.width = a.width;
    look.height = a.height;
    GtkWidget* scroll = FindWidget(dialog, GTK_TYPE_SCROLLED_WINDOW);
    GtkWidget* view = FindWidget(dialog, GTK_TYPE_TEXT_VIEW);
    if (!scroll || !view) break;
    look.scrolls =
        gtk_widget_get_visible(gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(scroll)));
    GtkTextIter end;
    gtk_text_buffer_get_end_iter(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), &end);
    int y = 0, height = 0;
    gtk_text_view_get_line_yrange(GTK_TEXT_VIEW(view), &end, &y, &height);
    gtk_widget_get_allocation(view, &a);
    look.allInSight = y + height <= a.height;
  }
  g_list_free(windows);
  return look;
}

// The error box fits the screen's work area whatever the message's length,
// shows the message whole, and scrolls only a text taller than it can be.
TEST_F(ApplicationTest, TheErrorBoxFitsTheWorkAreaAndScrollsOnlyALongText) {
  application_.Initialize();
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  const std::vector<long> work =
      testing_support::CardinalProperty(display, DefaultRootWindow(display), "_NET_WORKAREA", 4);
  ASSERT_EQ(work.size(), 4u);
  std::string words;
  while (words.size() < 64000) words += "word" + std::to_string(words.size() % 997) + " ";
  words.back() = 'x';
  struct Case {
    std::string message;
    bool scrolls;
  };
  const Case cases[] = {
      {"\"abc\" is an invalid integer", false},
      {"\"" + std::string(1000, '7') + "\" is an invalid integer", false},
      {"\"" + std::string(64000, '7') + "\" is an invalid integer", true},
      {words, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message.substr(0, 40));
    BoxLook look;
    DialogAnswerer answer(GTK_RESPONSE_OK, 300, [&look] { look = LookAtTheBox(); });
    application_.HandleException(platform::Exception(c.message));
    ASSERT_EQ(answer.Seen().size(), 1u);
    EXPECT_EQ(answer.Seen()[0].text, c.message + "." + kNotes);
    EXPECT_GT(look.width, 0);
    EXPECT_LE(look.width, work[2]);
    EXPECT_LE(look.height, work[3]);
    EXPECT_EQ(look.scrolls, c.scrolls);
    EXPECT_EQ(look.allInSight, !c.scrolls);
  }
}

// The program icon is the picture of every window as the window manager
// sees it, as _NET_WM_ICON and as the older WM_HINTS icon alike: the main
// window's and the error dialog's.
TEST_F(ApplicationTest, EveryWindowShowsTheProgramIcon) {
  // A picture of its own, with a pixel of each kind: opaque, see-through,
  // half-transparent.
  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
  guchar* pixels = gdk_pixbuf_get_pixels(picture);
  for (int i = 0; i < 16 * gdk_pixbuf_get_rowstride(picture); ++i) pixels[i] = guchar(i * 7);
  gchar* bytes = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(picture, &bytes, &size, "ico", nullptr, nullptr));
  g_object_unref(picture);
  const std::string icon(bytes, size);
  g_free(bytes);
  platform::AddResource("MAINICON", "ICO", {icon});
  application_.Initialize();
  ASSERT_NE(application_.Icon(), nullptr);
  const std::vector<unsigned long> expected = testing_support::IconValue(application_.Icon());
  ASSERT_GT(expected.size(), 2u);
  const testing_support::HintsIcon expectedHints =
      testing_support::HintsIconValue(application_.Icon());
  ASSERT_EQ(expectedHints.width, 16);
  // Some of it drawn, some not: the mask tells the two apart.
  ASSERT_NE(std::count(expectedHints.mask.begin(), expectedHints.mask.end(), true), 0);
  ASSERT_NE(std::count(expectedHints.mask.begin(), expectedHints.mask.end(), false), 0);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(window);
  gdk_flush();
  EXPECT_EQ(testing_support::WindowIcon(window), expected);
  EXPECT_EQ(testing_support::WindowHintsIcon(window), expectedHints);
  // Shown again, it keeps the icon.
  gtk_widget_hide(window);
  gtk_widget_show(window);
  EXPECT_EQ(testing_support::WindowIcon(window), expected);
  EXPECT_EQ(testing_support::WindowHintsIcon(window), expectedHints);
  gtk_widget_destroy(window);

  DialogAnswerer answer(GTK_RESPONSE_OK);
  application_.HandleException(platform::EFOpenError::ForFile("messages.dat"));
  ASSERT_EQ(answer.Seen().size(), 1u);
  EXPECT_EQ(answer.Seen()[0].icon, expected);
  EXPECT_EQ(answer.Seen()[0].hintsIcon, expectedHints);
}

using ApplicationDeathTest = ApplicationTest;

TEST_F(ApplicationDeathTest, CancelEndsTheProgramWithStatusZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        application_.Initialize();
        DialogAnswerer answer(GTK_RESPONSE_CANCEL);
        application_.HandleException(platform::Exception("boom"));
        std::exit(3);  // not reached
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ApplicationDeathTest, ClosingTheDialogCountsAsCancel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        application_.Initialize();
        DialogAnswerer answer(GTK_RESPONSE_DELETE_EVENT);
        application_.HandleException(platform::Exception("boom"));
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(ApplicationDeathTest, ASecondFailureWhileTheDialogIsUpEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        application_.Initialize();
        // Nobody answers the first dialog; a timer fails while it is up.
        platform::TTimer failing(50);
        failing.SetOnTimer([] { throw platform::Exception("second"); });
        application_.HandleException(platform::Exception("first"));
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "second");
}

}  // namespace
