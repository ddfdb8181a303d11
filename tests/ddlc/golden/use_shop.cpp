// A C++ program on the golden declarations of schema shop: the record
// classes and an enumeration named through its structure.
#include <zeph/SchemaDecl.h>

#include "shop.hxx"

int main() {
  Article a;
  a.code = colour::blue;
  Orders o;
  o.total = 1.5;
  return a.code == 5 ? 0 : 1;
}
