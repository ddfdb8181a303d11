// ddlc: the schema compiler (see Driver.h).
#include "Driver.h"

int main(int argc, char** argv) { ddlc::ddlcMain(argc, argv); }
