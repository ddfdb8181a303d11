// DbConnection: a client's link to one database server.
//
// It is at once a ClientObject addressing the server's control object
// (0x70000000) and a Connection that encodes requests. It frames requests
// (one header each; requests that expect no reply are batched, at most 10 to
// a part), completes a request by waiting for its reply and turns an error
// reply into the process's current exception, keeps the list of all open
// connections of the process, runs transactions over several servers with a
// two-phase end led by the client, and finds or opens the connection for a
// server or a schema from the client configuration. The transport (System V
// queues or a socket) is a subclass.
//
// Invariants:
//  - the buffer holds, from beginOfBuffer(), whole requests and at most one
//    request still being written (its header at buffer_, MSG_CONT set while
//    it may grow); every request but the last in a part is void; the last
//    part of a request sent in several parts holds nothing else;
//  - pending_ is set exactly while a request was begun and not yet
//    completed (retValue_ then reads kReplyPending); readers complete it
//    before reading. The reply's return word never sets it: a peer cannot
//    make the client send again or re-enter execute() while a reply is read;
//  - a part that could not be sent never leaves execute() waiting for a
//    reply: the request fails with an error object instead;
//  - a receive that fails on a live connection fails the request (an error
//    object is recorded), except after Stop, which gets no reply;
//  - readers never pass the body of the reply received;
//  - a request begun while the reply before it still announces parts that
//    were never read makes the connection unusable (not valid): those parts
//    could not be told from the new reply;
//  - replies come in the order of their requests. The replies of requests
//    sent ahead (sendAhead) that are still on their way come before the
//    reply of any request sent after them: completing a later request, or
//    taking a later ahead reply, first receives them (each kept whole in
//    memory until taken, or forgotten when dropped). A request goes ahead
//    only when no void request is unanswered, so that an ahead reply never
//    carries the refusal of a void request: a refusal reaches the caller
//    that waits for it, never a reply that may be dropped.
#pragma once

#include <zfound/ClientObject.h>
#include <zfound/Connection.h>
#include <zfound/MsgHeader.h>
#include <zfound/String.h>
#include <zfound/TimeStamp.h>

#include <cstdint>
#include <deque>
#include <vector>

class DbConfigFile;
class StringRefStringRefBaseAction;

// Connection modes (bits).
enum ConnMode : int32_t {
  abortOnInit = 1,  // a failure to find, set up or connect is a fatal report
  reportErrors = 2  // transport failures and server death are reported as they happen
};

class DbConnection : public ClientObject, public Connection {
public:
  // The server's own control object.
  static constexpr int32_t kServerObject = 0x70000000;
  // The return value while a reply is outstanding.
  static constexpr int32_t kReplyPending = -1234;
  // Requests in one batch at most.
  static constexpr int32_t kMaxBatch = 10;

  // The handler of notifications: receives the notification's text.
  typedef void (*NotifHandler)(String const& msg);

  // A connection for the configuration cfg (host, type, server id and name
  // taken from it; a copy of it is kept).
  DbConnection(DbConfigFile const& cfg, ConnMode mode);
  // A connection of type ('i' local, 'r' remote) for host, server id and name.
  DbConnection(char type, String const& host, int32_t serverId, String const& serverName, ConnMode mode);
  // Leaves the list of open connections.
  ~DbConnection() override;

  // ---- transport operations ---------------------------------------------------
  // Asks the server to stop; false here.
  virtual bool stopSv();
  // True when the four values equal this connection's.
  virtual bool connExists(char type, String const& host, int32_t id, String const& name) const;
  // The start of the transport's buffer.
  virtual uint32_t* beginOfBuffer() = 0;
  virtual uint32_t* realBuffer() = 0;
  // Starts a request of op on object objid (precondition "objid != (-1)").
  virtual void begin(int32_t objid, SvMessage op);
  // True when the peer's byte order differs; false here.
  virtual bool isInvert();
  // Sends the connect request; nothing here.
  virtual void connect(bool secondary);
  // Waits until the server has ended; false here.
  virtual bool waitForServerHalt();
  // True while the server still runs, as far as the transport can tell
  // without a request; a server found ended makes the connection not valid
  // (its requests then fail quietly). Here: isValid().
  virtual bool serverAlive();
  // Update the kept configuration's schema list; true when there is none.
  virtual bool addSchema(String const& s);
  virtual bool delSchema(String const& s);

  // Sends the buffer from beginOfBuffer() to the write position as one part;
  // afterwards the header is at the buffer start with the positions after it
  // and capacity - 1 words free. 0 when sent, -1 when not (nothing here).
  virtual int32_t sendPart();
  // Receives the next reply part into the buffer: positions after its header,
  // words left to read = its body words - 1. The bytes received, or -1.
  virtual int32_t fillPart();
  // How many replies of requests sent ahead (sendAhead) may be owed at
  // once: more than 0 only where the transport hands replies over in the
  // order of the requests and a part received fits beginOfBuffer(). 0 here.
  virtual int32_t aheadLimit() const;

  // ---- the Connection part ------------------------------------------------------
  void _flush() override;
  void _fill() override;
  // Buffer full while arguments are written: sends what is complete and goes on.
  void flushBuff() override;
  // The return value, after completing an outstanding request.
  explicit operator int32_t() override;

  Connection& operator>>(int32_t& w) override;
  Connection& operator>>(String& s) override;
  Connection& operator>>(char*& p) override;
  Connection& operator>>(Num& n) override;
  Connection& operator>>(Date& d) override;
  Connection& operator>>(Time& t) override;
  void pop(void* p, int32_t n) override;

  // Completes the request (sends it, waits for and takes its reply) and
  // returns its return value; -1 for a void request (sent later). A reply
  // whose status is no error code the client knows fails the request
  // (InvalidData) instead of ending the program.
  int32_t execute();
  // For the reader of the reply in hand, when a value it read fails its
  // check: InvalidData naming the request becomes the current exception.
  // Parts of the reply left unread make the connection unusable at the
  // next request (see begin).
  void refuseReply();
  // For a reply made of parts that each begin with a result of their own
  // (a cursor's blocks): when the part in hand was read to its end and the
  // reply goes on, takes its next part and gives that part's result word
  // and status. False, changing nothing, when the reply in hand has no
  // further part or words of this part are unread; false with the
  // connection's failure recorded when the part cannot be had.
  bool nextReplyPart(int32_t& result, int16_t& status);
  // Resets the buffer state: header at the buffer start, positions after it,
  // both counts the capacity, last-part length 8, header object id and
  // operation cleared.
  void setValues();

  // ---- requests sent ahead ------------------------------------------------------
  // A reader that knows its next requests (the blocks of a cursor walking
  // forward) sends them before it needs their replies, so that the server
  // works while the reader handles what it has.
  //
  // True when a request begun now could go ahead: fewer replies are owed
  // than the transport allows (aheadLimit), the server lives and no void
  // request is unanswered or waits in the batch.
  bool mayGoAhead() const;
  // True when `replies` requests whose replies may be of any length and
  // `oneParts` whose replies are one part each could all go ahead now. A
  // reply of one part takes a kOnePartShare-th of the room of one of any
  // length (aheadLimit counts these).
  bool mayGoAhead(int32_t replies, int32_t oneParts) const;
  static constexpr int32_t kOnePartShare = 8;
  // Sends the request begun last (one part, a reply expected) without
  // waiting for its reply, which takeAhead takes later; its ticket (> 0).
  // 0 when it cannot go ahead: then it is still pending (execute()
  // completes it), or, when its part could not be sent, completed with -1
  // and the error as the current exception. `onePart`: the caller knows
  // that the reply is one part (an answer of a few words).
  uint32_t sendAhead(bool onePart = false);
  // Takes back a request sendAhead left pending (begun alone in its part,
  // nothing of it sent): the connection is as before it was begun. For a
  // caller that would rather not ask than wait: room ahead is looked at
  // anew at every send, and other clients may fill a shared reply queue
  // between a caller's look and its send. False, changing nothing, for any
  // other request.
  bool withdraw();
  // Makes the reply of a request sent ahead the reply in hand, exactly as
  // execute() leaves it (errors and notifications included); its return
  // value. -1 with InvalidData for a ticket that is not owed.
  int32_t takeAhead(uint32_t ticket);
  // The reply of a request sent ahead is not wanted: it is forgotten when it
  // comes (at once, when it came already).
  void dropAhead(uint32_t ticket);
  // Receives every reply sent ahead that is still on its way and keeps it
  // until it is taken: a reader about to wait for something else leaves no
  // reply of its own in the server's reply queue.
  void collectAhead();
  // collectAhead on every open connection.
  static void collectAheadAll();
  // Replies sent ahead and not yet taken or dropped.
  int32_t aheadOwed() const;

  // ---- accessors --------------------------------------------------------------------
  static DbConnection* head() { return head_; }
  DbConnection* next() const { return next_; }
  TimeStamp const& transTimeStamp() const { return transTS_; }
  bool isValid() const { return valid_; }
  // The Connect request was answered.
  bool isConnected() const { return connected_; }
  String const& serverName() const { return serverName_; }
  int32_t status() const { return status_; }
  char getType() const { return type_; }
  int32_t nMessages() const { return nMsgs_; }
  // The requests begun on this connection since it was made (a caller's
  // count of its round trips: take the difference around its calls).
  uint32_t requestsBegun() const { return requestsBegun_; }
  int32_t serverId() const { return serverId_; }
  ConnMode mode() const { return mode_; }
  bool inTransaction() const { return inTrans_; }
  void inTransaction(bool on) { inTrans_ = on; }
  bool readyToEnd() const { return readyToEnd_; }
  void readyToEnd(bool on) { readyToEnd_ = on; }
  // Sets the did-lock flag.
  void didLock() { didLock_ = true; }
  bool hasLocked() const { return didLock_; }
  static bool userBegTrans() { return userBeganTrans; }
  static void userBegTrans(bool on) { userBeganTrans = on; }
  void end() {}
  // Marks the connection not valid (the server was found dead).
  void setInvalid() { valid_ = false; }

  // Installs the notification handler; returns the previous one.
  static NotifHandler setNotifHandler(NotifHandler f);
  // Whether an error reply whose status asks for it is raised as it
  // arrives (the default) or only recorded as the current exception, for a
  // caller that decides itself what an error means (the database
  // interface library: a locked record is an answer, not the end of the
  // program).
  static void raiseOnReply(bool on) { raiseOnReply_ = on; }
  static bool raiseOnReply() { return raiseOnReply_; }
  // Hands msg to the notification handler, when one is set.
  static void notification(String const& msg);
  // Marks every open connection not valid (abnormal stop hook).
  static void invalidate();
  // True when a connection other than c took a lock.
  static bool multiServerLock(DbConnection* c);
  // Whether every wait of the process for a lock is to end after its
  // server's lock wait ("LockWait" of its configuration) with a refusal,
  // rather than only where locks are held on several servers (which may
  // wait on each other unseen): a process that must answer a client of its
  // own in time asks for it. Off by default.
  static void boundLockWaits(bool on) { boundLockWaits_ = on; }
  // True when a lock asked for on c is to be given up after the server's
  // lock wait: bounded waits asked for, or multiServerLock(c).
  static bool serverBoundsLockWait(DbConnection* c);
  // True when any open connection is in a transaction.
  static bool inTransac();

  // ---- transactions ----------------------------------------------------------------
  // The program opens a transaction itself: sets the user flag.
  static void beginTransaction();
  // True when the user flag is clear.
  static bool didTransaction();
  // Begins a transaction on this connection (nothing when in one already).
  void begTrans();
  // Begins an optimistic transaction on every open connection; false when
  // one is in a transaction already.
  static bool optimisticTransaction();
  // False when a connection's transaction cannot end well (GetInfo 8 answers 0).
  static bool transOk();
  // commit when the user flag is set; else endTransaction(commit).
  static bool endTrans(bool commit);
  // Ends the transaction on every connection in one: two-phase with a leader
  // (the greatest server name, told last) when there are several. When a
  // participant fails to prepare, every participant is aborted (the leader
  // last), the failure stays the current exception and is reported as a
  // warning; the result is false.
  static bool endTransaction(bool commit);
  // Aborts the transaction on every valid connection in one; the last answer
  // (-1 when none was sent).
  static int32_t abortTransaction();

  // ---- finding connections --------------------------------------------------------
  // An open connection matching cfg, attached; else a new one for it
  // (connected when `connect`); null when it cannot be set up or connected.
  static DbConnection* find(DbConfigFile const& cfg, bool connect, bool secondary, ConnMode mode, String const& service,
                            StringRefStringRefBaseAction* action);
  // The same for a local server given by id and name.
  static DbConnection* findIpc(int32_t id, String const& name, bool connect, bool secondary, ConnMode mode);
  // The connection for a server name from its configuration.
  static DbConnection* findServer(String const& name, bool connect, ConnMode mode);
  // The connection for a schema ("server/schema" or a plain schema name).
  static DbConnection* findSchema(String const& schema, bool connect, ConnMode mode);
  // A secondary connection to the named server.
  static DbConnection* createSecConn(String const& server);
  // The TAB-separated accessible servers.
  static String accessiblesServers();
  // The TAB-separated schemas of one server, or of every accessible one.
  // A server whose list cannot be had is left out; the first such failure
  // stays the current exception (InvalidData for a list that is no text).
  static String accessiblesSchemas(String const& server);
  // Asks the named server to stop.
  static bool stopServer(String const& server);
  // Drops one reference of c; at the last one, ends its use (aborting an open
  // transaction), disconnects and destroys it.
  static void dispose(DbConnection* c);

protected:
  // Closes the current header: flags cleared, length = body words written.
  void closeHeader();
  // The header being written or read.
  s_MsgBuff header() const { return s_MsgBuff::read(buffer_); }
  void setHeader(s_MsgBuff const& h) { h.write(buffer_); }
  // A report through error() when the mode asks for it.
  void reportFailure(String const& text);
  // The library text of key (the key itself before the catalogues are open).
  static String msgText(char const* key);

  // Fields, in order.
  DbConnection* next_ = nullptr;    // next in the process's list
  char type_;                       // 'i' local, 'r' remote
  int32_t serverId_;                // server id
  TimeStamp transTS_;               // stamp of the transaction begun
  bool inTrans_ = false;            // in a transaction
  bool readyToEnd_ = false;         // prepared in a two-phase end
  String serverName_;               // server name
  int32_t nMsgs_ = 0;               // requests in the current batch
  uint32_t requestsBegun_ = 0;      // requests begun (requestsBegun)
  int32_t retValue_ = 0;            // return value; kReplyPending while outstanding
  bool pending_ = false;            // a request was begun and not yet completed
  int32_t actBuffSize_ = 8;         // length of the last part received
  bool valid_ = true;               // false once the server is found dead
  bool didLock_ = false;            // a lock was taken through this connection
  int32_t status_ = 0;              // -1: could not be set up or connected
  ConnMode mode_;                   // reporting mode
  DbConfigFile* config_ = nullptr;  // copy of the configuration, or none

  int32_t curOp_ = 0;         // operation of the request being written
  bool sendFailed_ = false;   // a part of the current batch was not sent
  bool partsSent_ = false;    // parts of the request being written went out
  int32_t lastErrno_ = 0;     // error of the transport's last failed call
  bool replyInHand_ = false;  // a reply was received and may be read
  bool connected_ = false;    // the connect request was answered
  bool unreadParts_ = false;  // made unusable by a reply not read to its end
  String failText_;           // the transport's text of its last failure, or null

  static DbConnection* head_;
  static bool userBeganTrans;
  static bool raiseOnReply_;
  static bool boundLockWaits_;
  static NotifHandler notifHandler;

  // After a failed send: drops the batch and fails the current request.
  void dropBatch();
  // Takes the connection out of the process's list (nothing when it is not in it).
  void unlinkFromList();

private:
  // The reply of a request sent ahead.
  struct Ahead {
    uint32_t ticket = 0;
    int32_t op = 0;
    bool dropped = false;   // not wanted: forgotten when it comes
    bool received = false;  // its parts are in `parts`
    bool failed = false;    // it could not be received
    bool onePart = false;   // its reply is known to be one part
    std::vector<std::vector<uint32_t>> parts;
  };

  void registerConnection();
  // Records the failure of the request being completed.
  void recordFailure(bool sending);
  // Sends the batch being written (its last part) and leaves nothing batched;
  // false when it did not go out, or an earlier part of it had failed.
  bool sendBatch();
  // Fails the request being completed when its reply could not be received:
  // the buffer is reset, the failure recorded (a dead server as such); -1.
  int32_t failReceiving();
  // The next reply part: one kept in memory (replay_) first, else the
  // transport's.
  int32_t nextPart();
  // Receives the reply of the request completed or taken into the buffer
  // (notifications handed on, an error reply made the current exception);
  // its return value.
  int32_t receiveReply();
  // Receives the replies sent ahead that are still on their way, up to (not
  // including) position `end` of ahead_; false when the transport failed.
  bool receiveAhead(size_t end);
  // Forgets the replies of ahead_ that were dropped and came.
  void trimAhead();
  // Room taken by the replies sent ahead still on their way (in the
  // server's reply queue), in kOnePartShare-ths of a reply of any length.
  int32_t unreceivedAhead() const { return unreceivedShares_; }
  // The room the reply of `a` takes while on its way.
  static int32_t shareOf(Ahead const& a) { return a.onePart ? 1 : kOnePartShare; }
  // Marks `a` received: its room is free.
  void markReceived(Ahead& a);

  std::deque<Ahead> ahead_;                   // replies sent ahead, in the order of the requests
  int32_t unreceivedShares_ = 0;              // the room of those not received (unreceivedAhead)
  size_t droppedAhead_ = 0;                   // those of them dropped
  std::deque<std::vector<uint32_t>> replay_;  // parts of the reply being read, kept in memory
  uint32_t nextTicket_ = 1;
  bool voidUnanswered_ = false;  // a void request went out (or waits) with no reply after it
};

// Request counts of this process on its connections.
class ClientMonitor {
public:
  // This process's request count on c (GetClientsInfo 1); -1 when not found.
  static int32_t nMethods(DbConnection* c);
  // "server:count\t" for every open connection, or those to the named server.
  static String nMethods(String const& server);
  // The other clients of c's server that hold `schema` open or locked
  // (GetClientsInfo 3), each "program (pid N, user U)", joined by ", ";
  // empty when there are none or the server did not say.
  static String schemaHolders(DbConnection* c, String const& schema);
};
