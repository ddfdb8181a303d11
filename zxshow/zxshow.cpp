// zxshow: the file viewer (see Viewer.h).
#include "Viewer.h"

int main(int argc, char** argv) { zxshowMain(argc, argv); }
