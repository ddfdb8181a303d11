// qengineidlebench: what idle clients of the query engine cost the machine.
// Run as root (the engine must be started by root).
//
// A query engine is started on a temporary directory (TestServer) with room
// for every client of one user. The machine is first watched for the
// measuring time with no client (the peer: the same machine in the same
// sitting); then `clients` processes each connect, run one statement and
// wait without a request, and the machine is watched again for as long.
// For each of the two it prints the processors' idle share (from
// /proc/stat: other work on the machine moves it), and for the engine,
// which is what the clients cost: the processor time its front and its
// workers took meanwhile and the times a worker was woken (voluntary
// context switches). Last, the goal line: the workers of idle clients are
// never woken, and the engine takes at most 1% of one processor.
//
//   qengineidlebench [clients [seconds]]   (default 2000 clients, 10 s)
//
// The clients and the engine are ended, and everything they made removed,
// whatever the outcome.
#include "BenchUsage.h"

#include <zfound/DbConnection.h>

#include "Environ.h"
#include "ZQLCmd.h"

#include "TestServer.h"
#include "TestSupport.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// The processors' busy and total ticks so far.
struct MachineTicks {
  long long busy = 0, total = 0;
};

MachineTicks machineTicks() {
  std::ifstream f("/proc/stat");
  std::string cpu;
  long long v[10] = {};
  f >> cpu;
  for (long long& x : v) f >> x;
  MachineTicks t;
  for (long long x : v) t.total += x;
  // user nice system idle iowait irq softirq steal guest guest_nice
  t.busy = t.total - v[3] - v[4];
  return t;
}

// The processor ticks and voluntary context switches of one process.
struct ProcessUse {
  long long ticks = 0, wakes = 0;
};

ProcessUse useOf(pid_t pid) {
  ProcessUse u;
  u.ticks = std::max<int64_t>(0, zftest::processorTicks(pid));
  u.wakes = std::max<int64_t>(0, zftest::processStatusNumber(pid, "voluntary_ctxt_switches:"));
  return u;
}

struct Watch {
  double idleShare = 0;      // of the machine's processors
  double engineSeconds = 0;  // front and workers
  double frontSeconds = 0;
  long long workerWakes = 0;
};

// Watches the machine and the engine (its front `front`, its workers) for
// `seconds`.
Watch watch(pid_t front, int seconds) {
  std::vector<pid_t> const workers = zftest::childProcesses(front);
  auto engineUse = [&](ProcessUse& frontUse) {
    ProcessUse all;
    frontUse = useOf(front);
    all.ticks = frontUse.ticks;
    for (pid_t w : workers) {
      ProcessUse const u = useOf(w);
      all.ticks += u.ticks;
      all.wakes += u.wakes;
    }
    return all;
  };
  ProcessUse f0, f1;
  MachineTicks const m0 = machineTicks();
  ProcessUse const e0 = engineUse(f0);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  MachineTicks const m1 = machineTicks();
  ProcessUse const e1 = engineUse(f1);
  double const hz = double(sysconf(_SC_CLK_TCK));
  Watch w;
  long long const total = m1.total - m0.total;
  w.idleShare = total > 0 ? 1.0 - double(m1.busy - m0.busy) / double(total) : 0;
  w.engineSeconds = double(e1.ticks - e0.ticks) / hz;
  w.frontSeconds = double(f1.ticks - f0.ticks) / hz;
  w.workerWakes = e1.wakes - e0.wakes;
  return w;
}

int run(int clients, int seconds) {
  setenv("ZF_BIN_DIR", QENGINEBENCH_BIN_DIR, 0);
  setenv("DATADIR", QENGINEBENCH_DATA_DIR, 0);
  setenv("LANGUAGE", "english", 0);
  zftest::startUpOnce("qengineidlebench");
  zftest::TempDir dir;
  zftest::TestServer engine(dir, "idle", "Schemas\tEnviron\nClientsPerUser\t4096\n");
  engine.setProgram("qengine");
  zftest::ScopedEnv ombrel("OMBREL", dir.path());
  zftest::ScopedEnv servers("SERVERS", "idle");
  if (!engine.start()) {
    std::fprintf(stderr, "qengineidlebench: the engine did not start\n%s", engine.log().c_str());
    return 1;
  }
  Watch const quiet = watch(engine.pid(), seconds);

  // Each client tells it is connected (a byte on the pipe), then waits.
  int ready[2];
  if (pipe(ready) != 0) return 1;
  std::vector<pid_t> pids;
  for (int i = 0; i < clients; ++i) {
    pid_t const pid = fork();
    if (pid < 0) break;
    if (pid == 0) {
      close(ready[0]);
      Environ e;
      char ok = e.connected() && e.objId() > 0 ? 1 : 0;
      if (ok) {
        ZQLCmd cmd(e);
        cmd.set(String("SELECT 1;"));
        ok = cmd.parse() == 0 && cmd.startRun() != -1 ? 1 : 0;
      }
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      for (;;) pause();
    }
    pids.push_back(pid);
  }
  close(ready[1]);
  int connected = 0;
  for (size_t i = 0; i < pids.size(); ++i) {
    char ok = 0;
    if (read(ready[0], &ok, 1) != 1) break;
    connected += ok;
  }
  close(ready[0]);
  // The first statements' work settled.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Watch const busy = watch(engine.pid(), seconds);
  for (pid_t p : pids) kill(p, SIGKILL);
  for (pid_t p : pids) waitpid(p, nullptr, 0);
  engine.terminate();

  double const allowed = 0.01 * seconds;
  std::printf("idle none         machine idle %5.1f%%  engine %.3f s in %d s\n", 100 * quiet.idleShare,
              quiet.engineSeconds, seconds);
  std::printf("idle %-5d clients machine idle %5.1f%%  engine %.3f s in %d s (front %.3f s), worker wake-ups %lld\n",
              connected, 100 * busy.idleShare, busy.engineSeconds, seconds, busy.frontSeconds, busy.workerWakes);
  std::printf("idle ratio %.3f (machine idle with the clients over without)\n",
              quiet.idleShare > 0 ? busy.idleShare / quiet.idleShare : 0);
  bool const met = connected == clients && busy.workerWakes == 0 && busy.engineSeconds <= allowed;
  std::printf("goal %d idle clients: no worker woken, engine <= 1%% of one processor: %s\n", clients,
              met ? "met" : "short");
  return connected == clients ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  char const* usage = "usage: qengineidlebench [clients [seconds]]   (run as root)";
  benchHelp(argc, argv, usage,
            "Starts a query engine on a temporary directory, watches the machine without clients and then with\n"
            "`clients` idle clients (default 2000) for `seconds` each (default 10), and prints the processors'\n"
            "idle share and the engine's processor time and worker wake-ups of both. Everything it made is\n"
            "removed at the end.\n");
  long clients = 2000, seconds = 10;
  if (argc > 1 && !benchNumber(argv[1], 1, 4000, clients)) benchRefuse("qengineidlebench", "clients: 1 to 4000", usage);
  if (argc > 2 && !benchNumber(argv[2], 1, 600, seconds)) benchRefuse("qengineidlebench", "seconds: 1 to 600", usage);
  if (argc > 3) benchRefuse("qengineidlebench", "too many arguments", usage);
  if (geteuid() != 0) {
    std::fprintf(stderr, "qengineidlebench: run as root (the engine must be started by root)\n");
    return 1;
  }
  return run(int(clients), int(seconds));
}
