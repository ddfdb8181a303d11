// Commands as the frame sees them: the process-wide registry of named
// commands, the interface every command implements, and the default
// bindings that the command layer gives the frame.
//
// A command is a class derived from WinCmd with exactly one static instance,
// registered under the class name; its index in the registry is its id. The
// frame's key loop turns a key into an id through a CmdBinding, fetches the
// command with getCmd and calls execute with the low byte of the key code.
// The command bases and the families live in the command layer above the
// frame (CmdBases.h); the frame reaches them only through this header.
//
// Registry: 255 entries (ids 0..254), made on the first registration with
// every entry free and filled from 0 upwards without gaps; nothing is ever
// unregistered. Because the registry is made on demand and every class's
// cmdId and eventId are constant-initialised (to -1), the static instances
// may register in any order of static initialisation.
//
// Frame bindings: the command layer installs them (setFrameBindings) during
// its static initialisation, as its commands register; WinApp::bindCmds
// lays them. A program that links the toolkit (winkit) carries the command
// layer whole, so its commands and bindings are always there; a frame
// without the command layer binds only its special keys.
#pragma once

#include <zfound/String.h>

#include <cstdint>

class WinApp;
class CmdBinding;
class WinCmd;

// One registry entry: free while its name is null. The name is not copied
// and must live as long as the process (a class's literal name does).
struct CmdItem {
  char const* name = nullptr;
  WinCmd* cmd = nullptr;
  long eventId = -1;  // the default key given at registration
};

// The frame's default bindings: each member binds the default keys of its
// commands into a binding; a null member binds nothing.
struct FrameBindings {
  void (*app)(CmdBinding* binding) = nullptr;   // the application binding
  void (*view)(CmdBinding* binding) = nullptr;  // the default view binding
  void (*help)(CmdBinding* binding) = nullptr;  // the help views' binding
};

class WinCmd {
public:
  static constexpr long kMaxCmds = 255;
  static constexpr long kNoKey = 0x8000;

  WinCmd() = default;
  WinCmd(WinCmd const&) = default;
  WinCmd& operator=(WinCmd const&) = default;
  virtual ~WinCmd();

  // Runs the command for `key` (the low byte of the key code) in `app`.
  virtual void execute(unsigned char key, WinApp* app) = 0;
  virtual bool _redo() = 0;
  // Forgets what an earlier invocation kept; nothing here.
  virtual void clear() {}
  // The command's id (its class's cmdId).
  virtual long id() const = 0;
  virtual void print() = 0;

  // Registers `cmd` under `name` in the first free entry; its id. A name
  // already registered keeps its command and answers its id; a full
  // registry answers -1.
  static long addCmd(char const* name, WinCmd* cmd);
  // addCmd, then sets `eventId` to `key`, or to id | 0x8000 when key is 0
  // (-1 when registration failed); the id.
  static long registerCmd(char const* name, WinCmd* cmd, long key, long& eventId);
  // The command of id (null outside 0..254 or for a free entry).
  static WinCmd* getCmd(long id);
  // The registered name of id (null outside 0..254 or for a free entry).
  static String getName(long id);
  // The id registered under `name`, -1 when none.
  static long findCmd(char const* name);
  // The default key of id as registered, -1 when none.
  static long getEventId(long id);

  // Installs the frame's default bindings (the command layer does, once).
  static void setFrameBindings(FrameBindings const& bindings);
  // The bindings installed; every member null before.
  static FrameBindings const& frameBindings();

  void idCheck() const {}
  static void idStart() {}
  static void idStop() {}

  unsigned char key() const { return key_; }
  WinApp* app() const { return app_; }

protected:
  unsigned char key_ = 0;
  WinApp* app_ = nullptr;
};
