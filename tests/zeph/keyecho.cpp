// keyecho [raw|assert|leave]: a helper of the terminal tests. It starts up,
// opens window mode on its terminal, writes "R" to descriptor 3 when ready,
// then the code of every key it reads (one per line) until 'q', and leaves
// window mode. After the key 's' it also writes "S rows cols", the size of
// the whole-screen window; after 'b' it is busy for half a second first
// ("B" when it starts), and every terminal resize it takes is reported as
// "Z rows cols". With "raw", Ctrl-C and Ctrl-Z are keys; with
// "assert", a failed assertion ends it while in window mode; with "leave",
// SIGTERM and SIGINT arrive as the keys 155 and 'x'; with "draw", it shows
// a framed window holding "café" (Latin-1) over a line of the line-drawing
// set before it is ready.
#include <zeph/Wi.h>

#include <zfound/Assert.h>
#include <zfound/Process.h>

#include <unistd.h>

#include <cstring>
#include <string>

namespace {

void reportResize() {
  std::string line = "Z " + std::to_string(WiHeight(0)) + " " + std::to_string(WiWidth(0)) + "\n";
  (void)!::write(3, line.data(), line.size());
}

}  // namespace

int main(int argc, char** argv) {
  startUp(String("keyecho"), argc, argv);
  char const* mode = argc > 1 ? argv[1] : "";
  WiConnect(nullptr, nullptr, 0);
  if (std::strcmp(mode, "raw") == 0) WiSetRaw(1);
  if (std::strcmp(mode, "leave") == 0) WiSignalKeys(155, 'x');
  WiOnResize(reportResize);
  if (std::strcmp(mode, "draw") == 0) {
    WiCreate(0, 2, 2, 3, 20, 242, "t", 0);
    WiPrintf("caf\351\n");
    WiSetAttr(WI_LINES);
    for (int i = 0; i < 5; ++i) WiPutc(0xA1);
    WiSetAttr(0);
    WiFlush();
  }
  (void)!::write(3, "R", 1);
  if (std::strcmp(mode, "assert") == 0) ZF_ASSERT_TEXT(false, "keyecho in window mode");
  for (;;) {
    int k = WiGetc();
    std::string line = std::to_string(k) + "\n";
    if (k == 's') line += "S " + std::to_string(WiHeight(0)) + " " + std::to_string(WiWidth(0)) + "\n";
    (void)!::write(3, line.data(), line.size());
    if (k == 'q') break;
    if (k == 'b') {
      (void)!::write(3, "B\n", 2);
      ::usleep(500000);
    }
  }
  WiDisconnect();
  stop(0);
}
