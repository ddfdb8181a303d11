// formc: the form compiler (see Driver.h).
#include "Driver.h"

int main(int argc, char** argv) { formc::formcMain(argc, argv); }
