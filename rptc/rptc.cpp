// rptc: the report compiler (see Driver.h).
#include "Driver.h"

int main(int argc, char** argv) { rptc::rptcMain(argc, argv); }
