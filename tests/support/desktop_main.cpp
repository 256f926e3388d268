// The main of the test binaries of widgets and of the window: GoogleTest with
// the toolkit started, so they get real widgets on the test display. Listing
// the tests needs no display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <clocale>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (!GTEST_FLAG_GET(list_tests)) {
    if (!gtk_init_check(&argc, &argv)) {
      std::fprintf(stderr, "tests need a display: run them under scripts/with-desktop.sh\n");
      return 2;
    }
  }
  // Every toolkit warning is a failure: the agent must show any text, picture
  // or file without complaint from the toolkit.
  g_log_set_always_fatal(
      GLogLevelFlags(G_LOG_FATAL_MASK | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL));
  return RUN_ALL_TESTS();
}
