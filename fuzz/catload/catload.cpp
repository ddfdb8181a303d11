// Fuzz target: catload's input, the text exchange form. The input is read
// into a section; when every record is taken, the section is written into
// a message file and read back, and each key and text must come back as
// the reader took it: a record the file cannot keep must have been refused.
#include <msgcat/MsgEditor.h>
#include <msgcat/MsgSection.h>
#include <msgcat/MsgStore.h>
#include <msgcat/TextExchange.h>
#include <zfound/Stream.h>
#include <zfound/String.h>

#include "FuzzSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  std::string const& dir = zffuzz::init();
  std::string path = zffuzz::writeFile("input.txt", data, size);
  std::remove((dir + "/data/english/fc.msg").c_str());
  zffuzz::guarded([&] {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    MsgEditor editor(String("fc"), String("english"));
    editor.read();
    MsgSection* section = editor.section(String("main"));
    ExchangeRefusal r;
    {
      InputFdFile in(fd, 1024);
      r = loadExchange(in, *section);
    }
    ::close(fd);
    if (r.kind != ExchangeRefusal::None) return;
    for (int32_t i = 0; i < section->nEntries(); ++i) {
      MsgEntry* e = section->entry(i);
      if (e->key.isNull() || msgTextLength(e->key) != e->key.length() || msgTextLength(e->text) > kMsgTextMax)
        std::abort();
    }
    if (!editor.write()) return;
    MsgEditor again(String("fc"), String("english"));
    if (!again.read()) std::abort();
    MsgSection* back = again.section(String("main"));
    // The same records, in key order (the order of equal keys is not kept).
    auto records = [](MsgSection* sec) {
      std::vector<std::pair<std::string, std::string>> out;
      for (int32_t i = 0; i < sec->nEntries(); ++i) {
        MsgEntry* e = sec->entry(i);
        auto bytes = [](String const& t) {
          return t.isNull() ? std::string() : std::string(toCharPtr(t), size_t(t.length()));
        };
        out.emplace_back(bytes(e->key), bytes(e->text));
      }
      std::sort(out.begin(), out.end());
      return out;
    };
    if (records(back) != records(section)) std::abort();
  });
  return 0;
}
