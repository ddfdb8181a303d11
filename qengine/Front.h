// Front: the engine's process that owns its System V endpoint, takes every
// Connect, and gives each connected client queues of its own and a worker
// that serves it there.
//
// Who is who. The endpoint's queues are open to every local user (mode
// 0666) and carry no sender's identity, so the front serves nothing on
// them but Connect, whose claimed process and ids it checks with the
// kernel (Handshake.h). An accepted client gets three queues made for it
// alone (its request, continuation and reply queues, MsgHeader.h
// MSG_OWN_QUEUES_MARK): they belong to its user with mode 0600, so the
// kernel lets no other user send on them or read from them. Its worker
// takes its requests there and answers there. Any other request on the
// shared queue (one under a client's id, sent by whoever can write the
// queue) is refused: dropped unanswered, with a line in the log (at most
// one a second; the others are counted in the next). Started as a user,
// the engine serves that user only.
//
// A Connect proves nothing about who sent it: the queue's last sender
// names the sender only while nothing else waits there, and another user
// can keep something waiting, or take messages off. So a Connect whose
// claimed process the kernel names another sender for is refused, and any
// other is answered with the client's own queues but makes a client that
// holds no slot of the claimed user and has no worker until the claimed
// process shows itself: its first request on its own request queue, which
// only the claimed user (and root) may write, sent by that process (the
// queue's last sender). One that does not within kProofMs goes, queues
// and all. Such clients are bounded: one a claimed process (a new Connect
// in its name replaces the one waiting) and kMaxUnproven in all (beyond,
// the one waiting longest goes). A client that shows itself while its
// user holds every slot it may (two Connects answered at once) gets a
// stand-in that refuses its every request.
//
// Requests on the shared queue:
//   Connect        version and identity checked, the client id answered
//                  with the client's own queues; its worker forked once
//                  its process has shown itself
//   anything else  refused (above)
// A Connect in several parts is held while its other parts come: the front
// goes on serving meanwhile, looks for them at every turn of its loop (at
// least every 20 ms while one is held) and drops the request with a
// warning after kPartsMs. At most kMaxHeld are held at once; past that a
// Connect in parts is refused at once.
//
// Bounds: one user has at most ClientsPerUser clients at once (a key of
// the engine's configuration; the Connect beyond is refused with a text
// that names it), so that no user takes every slot. Only clients whose
// processes have shown themselves count. The engine's other keys
// (StatementMemory, SyncCommit) are handed to the workers.
//
// The clients' queues are recorded (OwnQueues.h) as they are made and
// removed: an engine killed with SIGKILL leaves the record, and the next
// engine of the same id removes what it names at its start, once it holds
// the endpoint, before it makes its own record.
//
// Client ids: the lowest free slot. Before an id is given out again, the
// shared reply queue is drained of its type. The request queue never is:
// the front takes its messages in turn, so that where nothing else waits
// there the queue's last sender is the sender of the Connect just taken
// (for a Connect in parts, the continuation queue's, unless a dropped
// request's parts were taken off since it was last seen empty); where it
// names another process the Connect is refused, where it cannot tell the
// client waits for its process as every client does.
//
// Clients' lives: a housekeeping pass runs every second, and at once when
// a worker ends (SIGCHLD) or the engine is told to end: ended workers are
// taken in, the dead-client check runs on every client (one poll over the
// descriptors of the clients' processes, /proc for a client without one; a
// dead client's worker is sent SIGTERM and its queues removed), and the stop flag or
// SIGTERM/SIGINT end the engine (the endpoint removed first, so that the
// clients find the engine gone, then every worker ended and every client's
// queues removed). Stop itself is served by a stopping client's worker,
// which answers it and then sends the front SIGTERM. A worker that ends
// with status 0 is done with its client (Disconnect, the client gone, the
// engine ending); one that fails while its client lives is replaced by a
// stand-in (Worker.h) that answers what the failed one owed, and every
// later request, with an error, until the client disconnects.
#pragma once

#include <cstdint>

namespace qengine {

// Runs the engine of server `name` (servers/<name>.sv under OMBREL) until
// it is stopped; the exit status.
int32_t runFront(char const* name, bool foreground);

}  // namespace qengine
