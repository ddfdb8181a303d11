/* A C program that names a report's fields and zones through the header
   rptc writes (the golden pay.rph), with the types it names from the
   run-time layer's declarations: it compiles, and the names have the
   values of the report. */
#include <zeph/ReportDecl.h>

#include "pay.rph"

int main(void) {
  rpfield salary = SALARY;
  int total = TOTAL;
  return RP_PAY_CHKSUM == 0x18 && salary == 3 && CODE == 0 && total == 2 ? 0 : 1;
}
