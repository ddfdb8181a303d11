// A real server process for tests: its directory, configuration, start,
// stop and output.
//
// The server directory lives in a TempDir (its own, or one that several
// servers share): servers/<name>.sv names ServerId (uniqueServerId()), the
// database directory <dir>/<name>.db, the disk layout, state file and run
// log in the directory, plus the test's extra keys. start() runs `ombrel
// -f` (or the program setProgram names) with OMBREL, DATADIR and LANGUAGE
// and waits until the request queue and the running-server lock exist. The destructor kills the process (by
// its pid) and removes the server's queues and semaphores (and a query
// engine's clients' queues) even when the test failed; when the test
// process ends without it, its sweeper does (Leftovers.h).
#pragma once

#include "TestSupport.h"

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zftest {

class TestServer {
public:
  // A server with a directory of its own.
  explicit TestServer(std::string name = "demo", std::string const& extraKeys = "");
  // A server in a shared directory.
  TestServer(TempDir& dir, std::string name, std::string const& extraKeys = "");
  ~TestServer();
  TestServer(TestServer const&) = delete;
  TestServer& operator=(TestServer const&) = delete;

  // Starts `ombrel -f <args> <name>`; true once the server is ready()
  // (its lock and queues exist), false when it ended first or took more
  // than timeoutSec.
  bool start(std::vector<std::string> const& args = {}, int timeoutSec = 30);
  // Sends Stop (force) as a fresh client and waits for the process; its
  // exit status, or -1 when it did not end in time.
  int stop(int32_t force = 1, int timeoutSec = 30);
  // Waits for the process to end; its exit status (128 + signal when
  // killed), -1 when it did not end in time.
  int wait(int timeoutSec = 30);
  // Kills the process (SIGKILL, by its pid) and reaps it.
  void kill();
  // Asks the process to end (SIGTERM, or `sig`, by its pid: it removes its
  // queues and semaphores) and waits for it; its exit status as wait()
  // gives it.
  int terminate(int timeoutSec = 30, int sig = SIGTERM);
  // True while the process runs.
  bool running();
  // Everything the process wrote on standard output and error.
  std::string log() const;
  // Runs ombrel to its end with the same environment (refusals, -p).
  RunResult run(std::vector<std::string> const& args, int timeoutSec = 60) const;
  // Removes the queues and semaphore set of the server id, and a query
  // engine's record of its clients' queues with the queues it names.
  void removeIpc() const;
  // True when any queue, the semaphore set or the engine's record of the
  // server id exists.
  bool ipcExists() const;
  // True once a server of the id holds its running-server lock and has made
  // its three queues: requests sent from then on are read. The lock is
  // taken before the queues are made, so the lock alone is not enough.
  bool ready() const;

  // True once the server's configuration lists `schema` among its schemas
  // (a new schema is written there by the checkpoint after its creation);
  // false after ten seconds without it.
  bool listsSchema(std::string const& schema) const;

  // (Re)writes servers/<name>.sv with the given extra keys.
  void writeConfig(std::string const& extraKeys);
  // The program start() and run() start ("ombrel" by default): another
  // server of the same endpoint and configuration, such as the query
  // engine, runs under the same fixture.
  void setProgram(std::string const& program) { program_ = program; }
  TempDir& dir() { return *dir_; }
  std::string const& name() const { return name_; }
  int32_t serverId() const { return id_; }
  pid_t pid() const { return pid_; }
  std::string dbase() const { return dir_->file(name_ + ".db"); }
  std::string stateFile() const { return dir_->file(name_ + ".state"); }
  std::string runLogFile() const { return dir_->file(name_ + ".runlog"); }
  std::string configFile() const { return dir_->file("servers/" + name_ + ".sv"); }

private:
  void init(std::string const& extraKeys);
  // The process was waited for: no longer ours to end.
  void reaped();

  std::unique_ptr<TempDir> own_;
  TempDir* dir_;
  std::string name_;
  int32_t id_;
  pid_t pid_ = -1;
  std::string logFile_;
  std::string program_ = "ombrel";
};

}  // namespace zftest
