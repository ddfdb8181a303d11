// A program linked with one library whole (every object of it, used or
// not) and the libraries that one links, nothing else. It builds only when
// no object of the library calls into a layer above it: such a call is an
// undefined reference at link time, so a toolkit layer that reaches up
// fails the build. Run, it names its library.
#include <cstdio>

int main() {
  std::printf("%s links alone\n", ZF_LAYER_LIBRARY);
  return 0;
}
