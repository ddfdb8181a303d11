// Worker: the process that serves one connected client of the engine.
//
// The front forks one worker per Connect, because both database libraries
// hold process-wide state (open schemas, one transaction). The front hands
// each of the client's requests over unchanged, its parts packed into as
// few packets of a socket pair as they fit (kPacketBytes each: per part a
// 32-bit length in host order and its bytes, never a part split); the
// worker reads them through the transport's own request code, answers on the engine's reply queue under the client's
// type, and counts the requests it has dealt with in a word it shares with
// the front (so the front can tell, when a worker ends, whether its client
// still waits for an answer).
//
// Identity: a worker started by root takes the client's uid, gid and groups
// (as the identity check read them) before it opens any data, so the
// database server grants it what it grants the client.
//
// Objects (ids from 1, honoured for this client only, since only its
// requests reach this process):
//   Attach on the control object, longs 16 0 0, text "Environ"  -> Environ
//   Attach on an Environ, no arguments                          -> ZQLCmd
//   Detach on the control object / on an Environ, the id        -> 0 or -1
//   ObjMethodExec (44) on an object, method number first        -> its answer
// Anything else is answered InvalidMsgOnObject.
//
// Waiting: before it waits for the client's next request, a worker reads
// the rows of the batch the client will likely ask for next (a plain
// read), and takes the replies the database server library asked for
// ahead off the server's reply queue (which every client of the server
// shares), so that nothing of it waits there while the worker waits.
//
// Ending: Disconnect, the end of the socket (the front closed it or
// ended), SIGTERM (the front found the client dead or stops), or the
// client found gone by a statement being stepped (Session::watchClient):
// a statement being run is interrupted, an open transaction is rolled back,
// schemas are closed and the process exits. A worker of the database
// server's library still inside a request a second after SIGTERM (waiting
// for a lock another client holds, where no interrupt reaches) exits at
// once; the server takes back its transaction as for any client that ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

namespace qengine {

// The most bytes of one packet from the front to a worker.
constexpr size_t kPacketBytes = 65536;

struct WorkerArgs {
  int sock = -1;        // the worker's end of the socket pair
  int replyQueue = -1;  // the engine's reply queue
  int32_t clientId = -1;
  int32_t clientPid = 0;
  int64_t clientStart = -1;  // the client's start time (dead-client check)
  int32_t uid = -1, gid = -1;
  pid_t front = 0;
  // Requests dealt with, in memory shared with the front.
  std::atomic<int64_t>* dealt = nullptr;
};

// Serves the client; never returns.
[[noreturn]] void runWorker(WorkerArgs const& args);

}  // namespace qengine
