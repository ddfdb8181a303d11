// What a test process leaves behind on the machine, removed when it ends
// however it ends: the System V objects of the server ids it was given
// (uniqueServerId registers each), the private queues it made (through
// PrivateQueue) and the processes it started and has not reaped.
//
// The first registration of a test process starts its sweeper: a process
// detached from it (forked twice, so that a runner which kills a test's
// whole process tree with SIGKILL on a time-out or a stop does not find
// it; a session of its own, so that ^C at the terminal does not reach it).
// It collects the registrations and waits until the test process ends:
// normally, by a failed assertion, a crash, or any signal. Then it ends
// each registered process that still is the one registered (its start
// time unchanged: SIGTERM, then SIGKILL), waits for it, and removes every registered id's queues,
// semaphore set, engine record and the clients' queues the record names,
// and the registered private queues that still exist.
// A test whose own teardown ran finds nothing left to remove.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace zftest {

// Removes the request, continuation and reply queues ((id << 8) + 's',
// 'c', 'r'), the semaphore set (id << 8), and the query engine's record of
// its clients' queues ((id << 8) + 'q') with the queues it still names.
// System calls only: safe in a signal handler and in a forked child of a
// threaded process.
void removeServerObjects(int32_t serverId);
// True while any of those objects of `serverId` exists (the queues, the
// semaphore set, the engine's record).
bool serverObjectsExist(int32_t serverId);

// Has the objects of `serverId` removed when this test process ends.
void removeAtEnd(int32_t serverId);

// Has process `pid` (a child this process started) killed when this test
// process ends before forgetting it.
void killAtEnd(pid_t pid);
// The process `pid` was reaped: it is not killed at the end.
void forgetAtEnd(pid_t pid);

// A private queue (no key) that a test makes itself, with mode `mode`:
// removed by the destructor, or by the sweeper when the test process ends
// without it. id() is -1 when the system refused it.
class PrivateQueue {
public:
  explicit PrivateQueue(int mode = 0600);
  ~PrivateQueue();
  PrivateQueue(PrivateQueue const&) = delete;
  PrivateQueue& operator=(PrivateQueue const&) = delete;
  int id() const { return id_; }

private:
  int id_;
};

// Has private queue `id` (made by this process or one of its children)
// removed when this test process ends.
void removeQueueAtEnd(int id);

}  // namespace zftest
