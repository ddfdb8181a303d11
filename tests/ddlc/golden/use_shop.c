/* A C program on the golden declarations of schema shop: it names a table,
 * a field, an index, the checksum and an enumeration item. */
#include <stdio.h>

#include <zeph/SchemaDecl.h>

#include "shop.sch"

int main(void) {
  printf("%x %x %x %d\n", (unsigned)CUSTOMERS, (unsigned)ARTICLE_TINT, (unsigned)ARTICLEbyBYNAME, (int)colour_blue);
  return IO_SHOP_CHKSUM == 0;
}
