// Worker: the process that serves one connected client of the engine.
//
// The front forks one worker per Connect, because both database libraries
// hold process-wide state (open schemas, one transaction). The worker
// takes the client's requests off the client's own request and
// continuation queues (Front.h: queues of the client's user alone) through
// the transport's own request code, and answers on the client's own reply
// queue. The transport holds a request in several parts while its parts
// come (the worker's wait for them ends at each tick of a second) and
// drops it, with an error answer, after SvConnection::kContinuationPasses
// such waits without a part. While it deals with a request that expects an
// answer, a worker marks it owed in a word it shares with the front (so
// that a stand-in can answer it should this process fail).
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
//   GetInfo 1 on the control object: no schemas (the engine's name
//     "Environ" is no schema of data), count 0
//   Stop: for root and the engine's own user, answered, then the front is
//     told to end (SIGTERM) once the answer was read
// Anything else is answered InvalidMsgOnObject.
//
// Waiting: before it waits for the client's next request, a worker reads
// the rows of the batch the client will likely ask for next (a plain
// read), and takes the replies the database server library asked for
// ahead off the server's reply queue (which every client of the server
// shares), so that nothing of it waits there while the worker waits. The
// wait for the next request then blocks without a timer: what ends it is
// a request, the client's queues removed, or a signal (below), so an idle
// client costs no processor time. A lock the worker asks a database server
// for is given up by that server after its lock wait ("LockWait" of its
// configuration): the statement fails with the lock refused, and the
// client goes on. Every wait on a database server lasts at most that lock
// wait (120 seconds when not given) and half as much again, and five
// seconds: a request held for a lock has its answer by then. Past it the
// statement fails with the library's text that the server did not answer,
// and that connection is used no more.
//
// Settings from the front: commits wait for the database server's journal
// on disk (SyncCommit), and the evaluator's memory is bounded
// (StatementMemory).
//
// Ending: Disconnect, the client's queues removed (the front found the
// client dead, or ends), SIGTERM (the same, or the front's end: the
// worker's parent-death signal), or the client found gone by a statement
// being stepped (Session::watchClient): a statement being run is
// interrupted, an open transaction is rolled back, schemas are closed, the
// client's queues are removed and the process exits with status 0. A
// worker of the database server's library still inside a request a second
// after SIGTERM (waiting for a lock another client holds, where no
// interrupt reaches) exits at once; the server takes back its transaction
// as for any client that ends.
//
// Interrupt: SIGINT (sent by the client, which finds its worker as the
// taker of its own request queue) stops the statement being stepped, which
// fails with "the statement was stopped"; the worker goes on serving the
// client. An interrupt left from an earlier request is forgotten when the
// next one begins.
//
// Stand-in: the worker the front forks when a client's worker failed. It
// opens no data; it answers the request the failed worker owed, and every
// later request, with an error saying so, until Disconnect. The front forks
// one too for a client whose user held every slot it may when the client
// showed itself: it answers every request with that refusal.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace qengine {

struct WorkerArgs {
  int queues[3] = {-1, -1, -1};  // the client's own request, continuation and reply queues
  int32_t clientId = -1;
  int32_t clientPid = 0;
  int64_t clientStart = -1;  // the client's start time (dead-client check)
  int32_t uid = -1, gid = -1;
  pid_t front = 0;
  int32_t engineUid = 0;  // the front's effective uid (who may stop it)
  // A request taken and not yet answered, in memory shared with the front.
  std::atomic<int32_t>* owed = nullptr;
  bool standIn = false;
  // A stand-in's: how the failed worker ended ("was killed by signal 9").
  std::string failure;
  // A stand-in's instead: why the client's user may not have it (a login
  // refused), its answer to every request.
  std::string refusal;
  // A commit waits until the database server has its journal on disk
  // ("SyncCommit" of the engine's configuration).
  bool syncCommit = true;
  // Bytes the SQL evaluator may hold for the client's statements
  // ("StatementMemory"); 0: no bound.
  int64_t statementMemory = 0;
};

// Serves the client; never returns.
[[noreturn]] void runWorker(WorkerArgs const& args);

}  // namespace qengine
