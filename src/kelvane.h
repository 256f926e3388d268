#pragma once
// The program body: registers the program icon, starts the application
// object, creates the main window and runs it. Returns the exit status.
int ProgramMain(int argc, char** argv);

// The exit status after a failure outside any handler, once the error dialog
// has been answered with OK; the code the runtime gives to a failure that
// nothing handled.
constexpr int kUnhandledFailureStatus = 217;
