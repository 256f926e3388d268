// The main window: its layout as compiled into the program, and the window
// as the agent builds it (components, tabs, focus, hiding and showing).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>

#include "Unit1.h"
#include "platform/resources.h"
#include "support/agent_fixture.h"
#include "support/main_loop.h"
#include "support/sandbox.h"

using testing_support::AgentTest;
using testing_support::PumpEvents;

namespace {

// The layout alone, without the agent's code around it.
class Layout : public ::testing::Test {
 protected:
  // Loads the layout from the "tkelform" resource, passing its size as the length so the data need
  // not end in a null byte. A missing entry or wrong type is only recorded as a failure, so each
  // later lookup fails under its own id instead of the constructor stopping.
  Layout() : builder_(gtk_builder_new()) {
    const auto* entry = platform::FindResource("tkelform");  // any letter case finds it
    EXPECT_NE(entry, nullptr);
    if (entry) {
      EXPECT_EQ(entry->type, "FORMDATA");
      EXPECT_TRUE(
          gtk_builder_add_from_string(builder_, entry->value.data(), entry->value.size(), nullptr));
    }
  }
  // The top-level window is destroyed explicitly before the builder is released, because dropping
  // the builder's reference alone leaves a GTK toplevel window alive.
  ~Layout() override {
    if (GObject* window = gtk_builder_get_object(builder_, "kelform"))
      gtk_widget_destroy(GTK_WIDGET(window));
    g_object_unref(builder_);
  }
  // A missing id fails with that id in the message and gives null instead of a bad cast.
  GtkWidget* Widget(const char* id) {
    GObject* object = gtk_builder_get_object(builder_, id);
    EXPECT_NE(object, nullptr) << id;
    return object ? GTK_WIDGET(object) : nullptr;
  }
  std::string LabelText(const char* id) { return gtk_label_get_text(GTK_LABEL(Widget(id))); }
  GtkBuilder* builder_;
};

struct Placement {
  const char* id;
  // -1 is what gtk_widget_get_size_request reports for a dimension with no requested size.
  int x, y, width, height;  // -1: sized by its content; value labels are as wide as their place
};

TEST_F(Layout, PlacesEveryComponentWhereTheWindowExpectsIt) {
  const Placement placements[] = {
      {"refreshbutt", 8, 360, 584, 72},     {"minbutt", 600, 360, 112, 72},
      {"PageControl1", 0, 0, 720, 352},     {"Panel1", 4, 7, 704, 304},
      {"Label2", 26, 24, -1, -1},           {"addrlabel", 192, 24, 504, -1},
      {"Label1", 24, 40, -1, -1},           {"fiolabel", 192, 40, 504, -1},
      {"Label11", 26, 184, -1, -1},         {"cashlabel", 192, 184, 504, -1},
      {"Label15", 26, 248, -1, -1},         {"tariffnmlabel", 192, 248, 504, -1},
      {"Label17", 12, 15, -1, -1},          {"traffdlabel", 188, 47, 140, -1},
      {"Label18", 12, 87, -1, -1},          {"traffulabel", 188, 127, 140, -1},
      {"Label19", 12, 183, -1, -1},         {"trafftlabel", 188, 215, 140, -1},
      {"Traffchart", 332, 7, 376, 288},     {"StringGrid1Scroll", 4, 7, 704, 302},
      {"mymessagesScroll", 4, 7, 699, 304}, {"Image1Box", 124, 7, 522, 258},
  };
  // The position is read from the parent container's "x" and "y" child properties, so each listed
  // widget must sit directly in a container that has them. Both start at -1, so a property that is
  // never set shows up as a mismatch.
  for (const auto& p : placements) {
    GtkWidget* widget = Widget(p.id);
    ASSERT_NE(widget, nullptr);
    gint x = -1, y = -1;
    gtk_container_child_get(GTK_CONTAINER(gtk_widget_get_parent(widget)), widget, "x", &x, "y", &y,
                            nullptr);
    EXPECT_EQ(x, p.x) << p.id;
    EXPECT_EQ(y, p.y) << p.id;
    gint width, height;
    // This is the requested size, not the allocated one. For example, addrlabel asks for a width
    // of 504 and leaves its height (-1) to its text.
    gtk_widget_get_size_request(widget, &width, &height);
    EXPECT_EQ(width, p.width) << p.id;
    EXPECT_EQ(height, p.height) << p.id;
  }
}

TEST_F(Layout, HasTheBuiltInTextsAndFonts) {
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(Widget("kelform"))), "Kelvane");
  EXPECT_EQ(LabelText("Label2"), "Адрес");
  EXPECT_EQ(LabelText("Label8"), "Електропочта");
  EXPECT_EQ(LabelText("Label15"), "Смена тарифа");
  EXPECT_EQ(LabelText("Label19"), "Всего");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(Widget("refreshbutt"))), "Обновить");
  EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(Widget("minbutt"))), "Свернуть");
  // Every value starts as a hyphen.
  for (const char* id :
       {"addrlabel", "fiolabel", "loginlabel", "passlabel", "iplabel", "phonelabel", "mobilelabel",
        "emaillabel", "payidlabel", "contractlabel", "cashlabel", "creditlabel", "creditexplabel",
        "tarifflabel", "tariffnmlabel", "traffdlabel", "traffulabel", "trafftlabel"})
    EXPECT_EQ(LabelText(id), "-") << id;
  // The traffic figures are set large: 17 and 21 pixels, "Sans".
  auto fontOf = [&](const char* id) -> std::string {
    // A label with no attribute list has no font of its own, which the lambda reports as an empty
    // string, as addrlabel shows.
    PangoAttrList* attributes = gtk_label_get_attributes(GTK_LABEL(Widget(id)));
    if (!attributes) return "";
    PangoAttrIterator* it = pango_attr_list_get_iterator(attributes);
    PangoFontDescription* font = pango_font_description_new();
    // Only the first attribute range is read, merged into one description. An absolute size prints
    // with "px", giving for example "Sans 17px".
    pango_attr_iterator_get_font(it, font, nullptr, nullptr);
    gchar* text = pango_font_description_to_string(font);
    std::string result = text;
    g_free(text);
    pango_font_description_free(font);
    pango_attr_iterator_destroy(it);
    return result;
  };
  EXPECT_EQ(fontOf("Label17"), "Sans 17px");
  EXPECT_EQ(fontOf("traffdlabel"), "Sans 21px");
  EXPECT_EQ(fontOf("addrlabel"), "");
}

TEST_F(Layout, PutsTheTrafficTabSecondThoughItsSheetIsTheFifth) {
  GtkNotebook* notebook = GTK_NOTEBOOK(Widget("PageControl1"));
  // The page index does not follow the sheet number: TabSheet5 is at index 1 and TabSheet2 at
  // index 2.
  const char* pages[] = {"TabSheet1", "TabSheet5", "TabSheet2", "TabSheet4", "TabSheet3"};
  const char* captions[] = {"Сведения о пользователе", "Трафик", "Платежи", "Сообщения",
                            "О программе"};
  ASSERT_EQ(gtk_notebook_get_n_pages(notebook), 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(gtk_notebook_get_nth_page(notebook, i), Widget(pages[i])) << i;
    EXPECT_STREQ(gtk_notebook_get_tab_label_text(notebook, Widget(pages[i])), captions[i]);
  }
}

TEST_F(Layout, TheMessagesWrapAndScrollOnlyDownwards) {
  GtkPolicyType h, v;
  // A horizontal policy of NEVER together with a wrap mode other than NONE makes long lines fold
  // instead of widening the view.
  gtk_scrolled_window_get_policy(GTK_SCROLLED_WINDOW(Widget("mymessagesScroll")), &h, &v);
  EXPECT_EQ(h, GTK_POLICY_NEVER);
  EXPECT_EQ(v, GTK_POLICY_AUTOMATIC);
  GtkTextView* memo = GTK_TEXT_VIEW(Widget("mymessages"));
  EXPECT_FALSE(gtk_text_view_get_editable(memo));
  EXPECT_NE(gtk_text_view_get_wrap_mode(memo), GTK_WRAP_NONE);
}

// ---- The window as the agent builds it.

class Window : public AgentTest {
 protected:
  // The account files are put in place before the agent is created, so they already exist when it
  // starts.
  void SetUp() override {
    WriteAccountFiles();
    CreateAgent();
  }
};

TEST_F(Window, StartsOnTheInformationTabWithTheFocusOnTheTabs) {
  // The window is still hidden here, so these checks read the state left by building it, not by
  // showing it.
  EXPECT_EQ(kelform->PageControl1.PageIndex(), 0);
  EXPECT_EQ(gtk_window_get_focus(kelform->Window()), kelform->PageControl1.Widget());
  EXPECT_FALSE(kelform->Visible());  // shown only when the event loop starts
}

TEST_F(Window, HoldsTheInformationPanelWithTheLabelsOnIt) {
  GtkWidget* panel = kelform->Panel1.Widget();
  EXPECT_TRUE(gtk_widget_is_ancestor(panel, kelform->TabSheet1.Widget()));
  EXPECT_TRUE(gtk_widget_is_ancestor(kelform->Label1.Widget(), panel));
  EXPECT_TRUE(gtk_widget_is_ancestor(kelform->tariffnmlabel.Widget(), panel));
  kelform->Show();
  // Allocations exist only after the window is shown and the event loop has run. 704 by 304
  // matches Panel1's requested size, so its tab does not stretch it.
  PumpEvents(100);
  GtkAllocation allocation;
  gtk_widget_get_allocation(panel, &allocation);
  EXPECT_EQ(allocation.width, 704);
  EXPECT_EQ(allocation.height, 304);
}

TEST_F(Window, IsAFixedToolWindowThatTheButtonsDoNotFocus) {
  EXPECT_FALSE(gtk_window_get_resizable(kelform->Window()));
  EXPECT_FALSE(gtk_widget_get_can_focus(kelform->refreshbutt.Widget()));
  EXPECT_FALSE(gtk_widget_get_can_focus(kelform->minbutt.Widget()));
  kelform->Show();
  PumpEvents(100);
  GtkAllocation allocation;
  gtk_widget_get_allocation(GTK_WIDGET(kelform->Window()), &allocation);
  // minbutt ends at x 712 (600 + 112) and both buttons end at y 432 (360 + 72), so the 727 by 440
  // window leaves a margin of 15 and 8 pixels around them.
  EXPECT_EQ(allocation.width, 727);
  EXPECT_EQ(allocation.height, 440);
  GdkWMDecoration decorations;
  ASSERT_TRUE(gdk_window_get_decorations(gtk_widget_get_window(GTK_WIDGET(kelform->Window())),
                                         &decorations));
  // The window gets only a title and a window menu, with no resize or maximise decorations.
  EXPECT_EQ(decorations, GdkWMDecoration(GDK_DECOR_TITLE | GDK_DECOR_MENU));
}

TEST_F(Window, ALongValueIsNotCutToItsLayoutWidth) {
  kelform->addrlabel.SetCaption(std::string(60, 'W'));
  kelform->Show();
  PumpEvents(100);
  GtkAllocation allocation;
  gtk_widget_get_allocation(kelform->addrlabel.Widget(), &allocation);
  // The label grows past 200 pixels to hold 60 characters, while the non-resizable window stays
  // 727 wide.
  EXPECT_GT(allocation.width, 200);
  // The window keeps its size however long the text.
  gtk_widget_get_allocation(GTK_WIDGET(kelform->Window()), &allocation);
  EXPECT_EQ(allocation.width, 727);
}

TEST_F(Window, MinimiseHidesAndTheTrayIconShowsItAgainAtTheCentre) {
  kelform->Show();
  PumpEvents(100);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(kelform->PageControl1.Widget()), 3);
  gtk_button_clicked(GTK_BUTTON(kelform->minbutt.Widget()));
  EXPECT_FALSE(kelform->Visible());
  EXPECT_TRUE(kelform->TrayIcon1.Visible());
  // The timer keeps running while the window sits in the tray.
  EXPECT_TRUE(kelform->Timer1.Running());
  // Hiding twice changes nothing.
  kelform->minbuttClick(nullptr);
  EXPECT_FALSE(kelform->Visible());

  kelform->TrayIcon1Click(nullptr);
  PumpEvents(100);
  EXPECT_TRUE(kelform->Visible());
  EXPECT_EQ(kelform->PageControl1.PageIndex(), 3);  // the tab the user chose stays
  gint x, y;
  gtk_window_get_position(kelform->Window(), &x, &y);
  GdkScreen* screen = gdk_screen_get_default();
  // The centre uses integer division of the screen size minus the window size. On a screen 1920
  // pixels wide, that gives (1920 - 727) / 2 = 596.
  EXPECT_EQ(x, (gdk_screen_get_width(screen) - 727) / 2);
  EXPECT_EQ(y, (gdk_screen_get_height(screen) - 440) / 2);
}

TEST_F(Window, RegistersItsLayoutUnderTheClassName) {
  // The lookup with a capital T must find the same kind of entry as the lower-case "tkelform"
  // above, and its text must hold a GtkBuilder "<interface>" root.
  const auto* entry = platform::FindResource("Tkelform");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->type, "FORMDATA");
  EXPECT_NE(entry->value.find("<interface>"), std::string::npos);
}

}  // namespace
