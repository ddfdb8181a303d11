// The file viewer zxshow (see Viewer.cpp): the whole program but its main,
// so that tests can run it in a child process of their own.
#pragma once

// Runs the viewer over the command line; ends the process (through Stop)
// with 0 when the user leaves, 1 after a usage error or a window that
// cannot be made.
[[noreturn]] void zxshowMain(int argc, char** argv);
