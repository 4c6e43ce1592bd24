// The information screens: the two manual pages and the command summary.
#pragma once

// Shows page 1 and page 2, each followed by the page-turn prompt.
void show_documentation();
// The summary of the commands, for a bare command line; any line ends it.
void show_command_summary();
// Repeats the page-turn prompt until an empty line is read.
void wait_for_enter();
