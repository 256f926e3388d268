#pragma once
// The program body: registers the program icon, starts the application
// object, creates the main window and runs it. Returns the exit status.
int ProgramMain(int argc, char** argv);
