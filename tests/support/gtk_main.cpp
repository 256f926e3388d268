// The main of every test binary: GoogleTest with the toolkit started, so GUI
// tests get real widgets on the test display. Listing the tests needs no
// display.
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
  return RUN_ALL_TESTS();
}
