// The command registry and the frame's default bindings (see WinCmd.h).
#include <winkit/WinCmd.h>

#include <cstring>

namespace {

// Made on the first registration; a constant-initialised null pointer, so
// registrations from any module's static initialisation find it.
constinit CmdItem* commands = nullptr;

// Constant-initialised too: the command layer installs the bindings during
// static initialisation, in any order with this module.
constinit FrameBindings installed{};

CmdItem* table() {
  if (!commands) commands = new CmdItem[WinCmd::kMaxCmds]();
  return commands;
}

bool inRange(long id) { return id >= 0 && id < WinCmd::kMaxCmds; }

}  // namespace

WinCmd::~WinCmd() = default;

long WinCmd::addCmd(char const* name, WinCmd* cmd) {
  if (!name) return -1;
  CmdItem* t = table();
  for (long i = 0; i < kMaxCmds; ++i) {
    if (!t[i].name) {
      t[i].name = name;
      t[i].cmd = cmd;
      return i;
    }
    if (std::strcmp(t[i].name, name) == 0) return i;
  }
  return -1;
}

long WinCmd::registerCmd(char const* name, WinCmd* cmd, long key, long& eventId) {
  long id = addCmd(name, cmd);
  eventId = id < 0 ? -1 : key != 0 ? key : (id | kNoKey);
  if (id >= 0 && commands[id].cmd == cmd) commands[id].eventId = eventId;
  return id;
}

WinCmd* WinCmd::getCmd(long id) { return inRange(id) && commands ? commands[id].cmd : nullptr; }

String WinCmd::getName(long id) {
  return inRange(id) && commands && commands[id].name ? String(commands[id].name) : String();
}

long WinCmd::findCmd(char const* name) {
  if (!name || !commands) return -1;
  for (long i = 0; i < kMaxCmds && commands[i].name; ++i)
    if (std::strcmp(commands[i].name, name) == 0) return i;
  return -1;
}

long WinCmd::getEventId(long id) { return inRange(id) && commands ? commands[id].eventId : -1; }

void WinCmd::setFrameBindings(FrameBindings const& bindings) { installed = bindings; }

FrameBindings const& WinCmd::frameBindings() { return installed; }
