// The main of the test binaries that need no display: parsers, files,
// downloads. GoogleTest alone; the toolkit is never started, so a test that
// reaches for it fails instead of quietly needing a desktop.
#include <glib.h>
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // The locale from the environment, as the agent's toolkit start sets it.
  std::setlocale(LC_ALL, "");
  // Every warning is a failure, as in the tests of the window.
  g_log_set_always_fatal(
      GLogLevelFlags(G_LOG_FATAL_MASK | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL));
  return RUN_ALL_TESTS();
}
