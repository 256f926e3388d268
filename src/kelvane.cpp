/*
 * Starts the application, registers its icon, creates the main window into kelform and runs the
 * event loop.
 */
#include "kelvane.h"

#include <exception>

#include "Unit1.h"
#include "platform/resources.h"

int ProgramMain(int argc, char** argv) {
  platform::TApplication application(argc, argv);
  platform::AddResource("MAINICON", "ICO", {platform::EmbeddedData("/kelvane/mainicon.ico")});
  try {
    application.Initialize();
    application.CreateForm(kelform);
  } catch (const std::exception& e) {
    // A failure outside any handler: shown, then the program ends.
    application.HandleException(e);
    return kUnhandledFailureStatus;
  }
  // Reached only when window creation threw no std::exception.
  application.Run();
  return 0;
}
