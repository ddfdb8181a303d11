// PgPeer: a PostgreSQL server of the benchmark's own, whose client psql
// prints the rows beside zql: a client and a server process, as zql and
// the engine are.
//
// The server's files are made in a temporary directory by the machine's
// PostgreSQL programs (the newest version under /usr/lib/postgresql), run
// as the user "postgres" (the server refuses to run as root), with trust
// for local connections; it listens on a socket in that directory alone
// (no TCP), writes without syncing (the rows are loaded once and only
// read), and is stopped and its directory removed with the object, however
// the benchmark ends. Nothing is started where the programs or the user
// are missing: available() then says why, and the benchmark prints its
// lines without this peer.
#pragma once

#include "TestSupport.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

class PgPeer {
public:
  PgPeer() = default;
  PgPeer(PgPeer const&) = delete;
  PgPeer& operator=(PgPeer const&) = delete;
  ~PgPeer() {
    if (started_) run({bin_ + "/pg_ctl", "-D", data_, "-m", "immediate", "-w", "stop"}, true);
  }

  // Makes and starts the server; false, with why() set, when it cannot.
  bool start() {
    bin_ = newestBin();
    passwd const* pw = getpwnam("postgres");
    if (bin_.empty() || pw == nullptr) return refuse("no PostgreSQL programs or no user postgres on this machine");
    // The user postgres reaches its directory through the temporary one.
    ::chmod(dir_.path().c_str(), 0711);
    data_ = dir_.file("data");
    std::string const socket = dir_.file("socket");
    for (std::string const& d : {data_, socket}) {
      if (::mkdir(d.c_str(), 0700) != 0 || ::chown(d.c_str(), pw->pw_uid, pw->pw_gid) != 0)
        return refuse("cannot make " + d);
    }
    if (!run({bin_ + "/initdb", "-D", data_, "-A", "trust", "-U", "postgres", "-E", "SQL_ASCII", "--no-locale",
              "--no-sync"},
             true))
      return false;
    started_ = run({bin_ + "/pg_ctl", "-D", data_, "-l", data_ + "/log", "-w", "-o",
                    "-k " + socket + " -c listen_addresses= -c fsync=off -c synchronous_commit=off", "start"},
                   true);
    socket_ = socket;
    return started_;
  }

  // Runs `sql` through psql (as the printing runs it, no rows shown);
  // false with why() set when it fails.
  bool exec(std::string const& sql) { return run(psql({"-c", sql}), false); }

  // The command that prints the rows of `select` delimited by '|', without
  // a header or a count: what a user of psql types to print a table.
  std::string printCommand(std::string const& select) const {
    std::string out;
    for (std::string const& a : psql({"-c", select})) {
      out += "'";
      for (char ch : a) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
      out += "' ";
    }
    return out;
  }

  std::string const& why() const { return why_; }
  // A file of the temporary directory (for rows to load).
  std::string file(std::string const& name) const { return dir_.file(name); }

private:
  // The bin directory of the newest PostgreSQL version installed; empty
  // when none is.
  static std::string newestBin() {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto const& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec))
      if (::access((e.path() / "bin" / "pg_ctl").c_str(), X_OK) == 0) found.push_back(e.path() / "bin");
    std::sort(found.begin(), found.end(), [](std::string const& a, std::string const& b) {
      return std::stoi(std::filesystem::path(a).parent_path().filename()) <
             std::stoi(std::filesystem::path(b).parent_path().filename());
    });
    return found.empty() ? std::string() : found.back();
  }

  std::vector<std::string> psql(std::vector<std::string> args) const {
    std::vector<std::string> v = {bin_ + "/psql",    "-X", "-q",    "-A", "-t",       "-F", "|",       "-v",
                                  "ON_ERROR_STOP=1", "-h", socket_, "-U", "postgres", "-d", "postgres"};
    v.insert(v.end(), args.begin(), args.end());
    return v;
  }

  // Runs `argv`, as the user postgres when `asPostgres`; false with why()
  // set when it fails.
  bool run(std::vector<std::string> argv, bool asPostgres) {
    if (asPostgres) argv.insert(argv.begin(), {"/usr/sbin/runuser", "-u", "postgres", "--"});
    zftest::RunResult const r = zftest::runProgram(argv, "", {}, 120);
    if (r.status == 0) return true;
    return refuse(argv[asPostgres ? 4 : 0] + ": " + r.err + r.out);
  }

  bool refuse(std::string const& why) {
    why_ = why;
    return false;
  }

  zftest::TempDir dir_;
  std::string bin_, data_, socket_, why_;
  bool started_ = false;
};
