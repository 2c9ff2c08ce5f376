#pragma once
// One run: the command line, the settings files, every enabled base in file order.

// The program's arguments as the entry point received them; returns the exit status (0 after a
// completed run, 1 when the run could not start, 4 when another run on the same settings folder still
// goes; the console modes give theirs, run/ConsoleModes.h).
int RunExchangeFilter(int argc, char** argv);
