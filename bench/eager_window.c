/* The second reference for the start-up benchmark: a plain GTK2 program that
 * builds a window like the agent's, the straightforward way, and fills
 * nothing. Everything is made in code and shown at once: a 727x440 window
 * with the program icon, two buttons under a notebook of five tabs, 37
 * labels (thirty on the first page, six on the second, one on the last), a
 * drawing area, a four-column list of 100 empty rows, a text view, the
 * 380x218 about picture, and a status icon. No server, no files of its own;
 * the pictures are read from the source tree (ICON_DIR). Closing the window
 * ends the program. */
#include <gtk/gtk.h>

#ifndef ICON_DIR
#define ICON_DIR "resources"
#endif

static GtkWidget* label_at(GtkWidget* fixed, const char* text, int x, int y, int px) {
  GtkWidget* label = gtk_label_new(text);
  gtk_misc_set_alignment(GTK_MISC(label), 0, 0.5f);
  if (px) {
    char font[32];
    g_snprintf(font, sizeof font, "Sans %dpx", px);
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs,
                           pango_attr_font_desc_new(pango_font_description_from_string(font)));
    gtk_label_set_attributes(GTK_LABEL(label), attrs);
    pango_attr_list_unref(attrs);
  }
  gtk_fixed_put(GTK_FIXED(fixed), label, x, y);
  return label;
}

static GtkWidget* page(GtkWidget* notebook, const char* title) {
  GtkWidget* fixed = gtk_fixed_new();
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), fixed, gtk_label_new(title));
  return fixed;
}

/* A framed scrolled window holding child, at (4, 7) of the page. */
static void scrolled_at(GtkWidget* page, GtkWidget* child, GtkPolicyType across, int w, int h) {
  GtkWidget* scroll = gtk_scrolled_window_new(NULL, NULL);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), across, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroll), GTK_SHADOW_IN);
  gtk_widget_set_size_request(scroll, w, h);
  gtk_container_add(GTK_CONTAINER(scroll), child);
  gtk_fixed_put(GTK_FIXED(page), scroll, 4, 7);
}

static void realized(GtkWidget* window, gpointer data) {
  (void)data;
  gdk_window_set_decorations(gtk_widget_get_window(window),
                             (GdkWMDecoration)(GDK_DECOR_TITLE | GDK_DECOR_MENU));
  gdk_window_set_functions(gtk_widget_get_window(window),
                           (GdkWMFunction)(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
}

int main(int argc, char** argv) {
  static const char* const captions[15] = {"Адрес",        "Ф.И.О.",  "Логин",       "Пароль",
                                           "IP",           "Телефон", "Мобильный",   "Електропочта",
                                           "Платежный ID", "Договор", "Баланс",      "Кредит",
                                           "Кредит до",    "Тариф",   "Смена тарифа"};
  gtk_init(&argc, &argv);
  gtk_window_set_default_icon_from_file(ICON_DIR "/mainicon.ico", NULL);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Eager window");
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_widget_set_size_request(window, 727, 440);
  g_signal_connect(window, "realize", G_CALLBACK(realized), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget* client = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), client);
  GtkWidget* refresh = gtk_button_new_with_label("Обновить");
  gtk_widget_set_size_request(refresh, 584, 72);
  gtk_fixed_put(GTK_FIXED(client), refresh, 8, 360);
  GtkWidget* minimize = gtk_button_new_with_label("Свернуть");
  gtk_widget_set_size_request(minimize, 112, 72);
  gtk_fixed_put(GTK_FIXED(client), minimize, 600, 360);
  GtkWidget* notebook = gtk_notebook_new();
  gtk_widget_set_size_request(notebook, 720, 352);
  gtk_fixed_put(GTK_FIXED(client), notebook, 0, 0);

  /* Information: fifteen captions and their values. */
  GtkWidget* info = page(notebook, "Сведения о пользователе");
  GtkWidget* panel = gtk_fixed_new();
  gtk_widget_set_size_request(panel, 704, 304);
  gtk_fixed_put(GTK_FIXED(info), panel, 4, 7);
  for (int i = 0; i < 15; ++i) {
    label_at(panel, captions[i], 26, 24 + 16 * i, 0);
    label_at(panel, "-", 192, 24 + 16 * i, 0);
  }

  /* Traffic: three captions, three values, the chart's drawing area. */
  GtkWidget* traffic = page(notebook, "Трафик");
  label_at(traffic, "Загружено", 12, 15, 17);
  label_at(traffic, "Выгружено", 12, 87, 17);
  label_at(traffic, "Всего", 12, 183, 17);
  label_at(traffic, "-", 188, 47, 21);
  label_at(traffic, "-", 188, 127, 21);
  label_at(traffic, "-", 188, 215, 21);
  GtkWidget* chart = gtk_drawing_area_new();
  gtk_widget_set_size_request(chart, 376, 288);
  gtk_fixed_put(GTK_FIXED(traffic), chart, 332, 7);

  /* Payments: four text columns over 100 empty rows. */
  GtkWidget* payments = page(notebook, "Платежи");
  GtkListStore* store =
      gtk_list_store_new(4, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING);
  for (int r = 0; r < 100; ++r) gtk_list_store_insert_with_values(store, NULL, -1, -1);
  GtkWidget* list = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  g_object_unref(store);
  for (int c = 0; c < 4; ++c) {
    GtkTreeViewColumn* column = gtk_tree_view_column_new_with_attributes(
        c ? "Title" : "", gtk_cell_renderer_text_new(), "text", c, NULL);
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_column_set_fixed_width(column, c ? 212 : 64);
    gtk_tree_view_append_column(GTK_TREE_VIEW(list), column);
  }
  gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(list), TRUE);
  gtk_tree_view_set_grid_lines(GTK_TREE_VIEW(list), GTK_TREE_VIEW_GRID_LINES_BOTH);
  scrolled_at(payments, list, GTK_POLICY_AUTOMATIC, 704, 302);

  /* Messages: a read-only, wrapping text view. */
  GtkWidget* messages = page(notebook, "Сообщения");
  GtkWidget* text = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(text), FALSE);
  gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(text), FALSE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text), GTK_WRAP_WORD_CHAR);
  scrolled_at(messages, text, GTK_POLICY_NEVER, 699, 304);

  /* About: the picture and one text. */
  GtkWidget* about = page(notebook, "О программе");
  GtkWidget* picture = gtk_image_new_from_file(ICON_DIR "/about.png");
  gtk_misc_set_alignment(GTK_MISC(picture), 0, 0);
  gtk_widget_set_size_request(picture, 522, 258);
  gtk_fixed_put(GTK_FIXED(about), picture, 124, 7);
  GtkWidget* note = label_at(about, "A plain program of the same window.", 124, 268, 0);
  gtk_widget_set_size_request(note, 522, -1);

  GtkStatusIcon* icon = gtk_status_icon_new_from_file(ICON_DIR "/tray.ico");
  gtk_status_icon_set_visible(icon, TRUE);

  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(icon);
  return 0;
}
