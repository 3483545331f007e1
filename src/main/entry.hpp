// entry: the process entry of kelto-shell, called by the tiny main().
#pragma once

namespace kelto {

// Runs the program with its command line; returns the exit status.
int shell_main(int argc, char** argv);

}  // namespace kelto
