// Fuzz target: schema source text. The input is a source file read through
// the compiler's reader, lexer and grammar, batch by batch, as ddlc reads
// its operands; nothing is run. Every message goes nowhere.
#include "FuzzSupport.h"
#include "Lexer.h"
#include "Messages.h"
#include "Nodes.h"
#include "Parser.h"
#include "Source.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  zffuzz::init();
  if (size > (size_t(1) << 20)) return 0;
  zffuzz::guarded([&] {
    ddlc::prterr = [](int) {};
    std::string path = zffuzz::writeFile("input.sc", data, size);
    ddlc::reset_src_stack();
    ddlc::settings() = ddlc::Settings();
    if (ddlc::push_file(path) < 0) return;
    // A batch ends at a byte 0x01; the file is read to its end.
    for (int batch = 0; batch <= int(size) && ddlc::top_pos() >= 0; ++batch) {
      ddlc::batchError = false;
      ddlc::resetLexer();
      ddlc::Node* program = nullptr;
      ddlc::parseBatch(program);
      ddlc::pool().clear();
    }
    ddlc::reset_src_stack();
  });
  return 0;
}
