// Front: the engine's process that owns its System V endpoint, takes every
// request, and hands each connected client's requests to its worker.
//
// Requests and who answers them:
//   Connect          the front: version and identity checked (Handshake.h),
//                    a worker forked, the client id answered. Started as a
//                    user, the engine serves that user only.
//   GetInfo 1        the front: no schemas (the engine's name "Environ" is
//                    no schema of data), count 0
//   Stop             the front, for root and the engine's own user: the
//                    workers are ended, the answer sent, the process ends
//   Disconnect       handed to the worker, which ends; the client is gone
//   Attach, Detach,
//   ObjMethodExec    handed to the worker, which answers
//   anything else    InvalidMsgOnObject (a request that expects no answer
//                    is dropped)
// A request of a client id that names no connected client is answered
// InvalidClientId.
//
// Clients' lives: every housekeeping pass (at most two seconds apart) runs
// the dead-client check on every client; a dead client's worker is sent
// SIGTERM (it stops its statement and ends) and the client's messages are
// drained. Ended workers are reaped at once (SIGCHLD). A worker that ends
// while its client waits for an answer leaves that client an error answer;
// later requests of that client are refused until it connects again.
#pragma once

#include <cstdint>

namespace qengine {

// Runs the engine of server `name` (servers/<name>.sv under OMBREL) until
// it is stopped; the exit status.
int32_t runFront(char const* name, bool foreground);

}  // namespace qengine
