// The query commands of the windowed application (see ZqlCmds.h); the
// catalogue browser's command is with the browser, the configuration
// commands with their panel.
#include "ZqlCmds.h"

#include "Msgs.h"
#include "ZqlApp.h"
#include "ZqlWinInterface.h"
#include "script/Statements.h"

#include <winkit/Desktop.h>
#include <winkit/EditView.h>
#include <winkit/FileCmds.h>
#include <winkit/HelpCmds.h>
#include <winkit/Panel.h>
#include <winkit/StrHistory.h>
#include <winkit/View.h>
#include <winkit/WinApp.h>

#include <zeph/Wi.h>

#include <zfound/Format.h>
#include <zfound/IpcConnection.h>
#include <zfound/LibraryInfo.h>

#include <sys/msg.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <deque>
#include <string>

using winkit_cmd::bindDefault;

ZF_WINCMD_DEFINE(QueryAdd)
ZF_WINCMD_REGISTER(QueryAdd, 0x9A80)
ZF_WINCMD_DEFINE(QueryProcess)
ZF_WINCMD_REGISTER(QueryProcess, 0x80)
ZF_WINCMD_DEFINE(QueryNext)
// Alt-Up and Alt-Down: the terminal gives no keys of their own for the
// codes 0x8C and 0x8A, which are End and Home there.
ZF_WINCMD_REGISTER(QueryNext, 0x9B85)
ZF_WINCMD_DEFINE(QueryPrev)
ZF_WINCMD_REGISTER(QueryPrev, 0x9B87)
ZF_WINCMD_DEFINE(QuerySelector)
ZF_WINCMD_REGISTER(QuerySelector, 0x9B73)
ZF_WINCMD_DEFINE(QueryClear)
ZF_WINCMD_REGISTER(QueryClear, 0x9B90)
ZF_WINCMD_DEFINE(ZqlAbout)
ZF_WINCMD_REGISTER(ZqlAbout, 0)

namespace {

constexpr char kFill = 0x1F;  // the editor's fill byte before a tab

String appLabel() { return Msgs::display(String("APPNAME")); }

// The lines of a view joined, each followed by "\n".
String viewText(View& v, size_t* chars = nullptr) {
  std::string all;
  TextCursor c(v.getText());
  for (c.goToFirst(); c.valid(); ++c) {
    String const& line = c.value();
    if (!line.isNull() && !line.isHighest()) all.append(toCharPtr(line), size_t(line.length()));
    all += '\n';
  }
  if (chars != nullptr) *chars = all.size();
  return String(all.c_str(), long(all.size()));
}

// The longest text the engine runs: a text holds at most 65,535 characters.
constexpr size_t kMaxQueryText = 65535;

// True for a text with nothing but white space.
bool blank(String const& text) {
  for (long i = 0; i < text.length(); ++i) {
    char c = text[i];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r' && c != kFill) return false;
  }
  return true;
}

// Inserts `text` at the view's cursor, split at its newlines (a newline at
// its end ends the last line).
void insertLines(EditableView& v, String const& text) {
  StringList lines;
  std::string all(toCharPtr(text), size_t(text.length()));
  size_t from = 0;
  while (from < all.size()) {
    size_t nl = all.find('\n', from);
    if (nl == std::string::npos) nl = all.size();
    lines.add(String(all.c_str() + from, long(nl - from)));
    from = nl + 1;
  }
  if (lines.size() > 0) v.insertText(lines);
}

// The view's text is no longer the file it was read from (its lines went to
// a run or gave way to a history entry, and its label no longer names the
// file): it is made a text without a file, so that saving it later asks
// for a name instead of writing over the file.
void leaveFile(View& v) {
  Text& t = v.getText();
  if (!t.getTextName().isNull()) t.setFile(String(), false);
}

// After a run that failed in a statement that begins at `failedAt` of
// `text`: that statement and the rest stay in the editor `ev` (of view
// `v`), what ran before it leaves. What stays is no longer the loaded
// script: saving it asks for a name rather than writing the rest over the
// script.
void stayFrom(View& v, EditableView& ev, String const& text, int32_t failedAt) {
  String const rest(toCharPtr(text) + failedAt, text.length() - failedAt);
  ev.clear();
  if (!v.getText().getTextName().isNull()) {
    leaveFile(v);
    v.chgLabel(appLabel());
  }
  insertLines(ev, rest);
  ev.goToBegOfFile();
}

// The editor's label while it shows history entry `pos` of `count`.
String entryLabel(long pos, long count) { return appLabel() + " [ " + toString(pos) + "/" + toString(count) + " ]"; }

// Shows history entry `text` in the editor view, or clears it and beeps at
// the end of the history.
bool showEntry(WinApp* app, EditableView* ev, String const& text) {
  ExtStrHistory& h = app->zqlApp()->getExtStrHistory();
  ev->clear();
  leaveFile(*ev);
  if (text.isNull()) {
    ev->getText().resetModif();
    ev->chgLabel(appLabel());
    app->beep();
    return false;
  }
  insertLines(*ev, text);
  ev->goToBegOfFile();
  ev->getText().resetModif();
  ev->chgLabel(entryLabel(h.currPos(), h.fullslots()));
  return true;
}

// The window the rows of a run are paged in, over the editor: as many rows
// as the terminal output's page and its prompt line. Made current at once,
// so the output writes into it; gone with the object, after a last key
// when anything was shown. While it is there it follows the screen's size,
// and the output's page with it.
//
// Lines wider than the window are cut at its edge, marked there with a
// guillemet (and at the left edge once the view is shifted). At a page's
// prompt and at the last key, Left and Right shift the lines shown by half
// the window's width, so that every column can be seen; the prompt then
// names the two keys.
class ResultWindow {
public:
  ResultWindow() {
    long rows, cols;
    size(rows, cols);
    win_ = new Window(*Window::rootWindow(), 2, 1, rows, cols, 242, Msgs::display(String("RESULTS")), 0);
    win_->wrap(false);
    win_->erase();
    shown = this;
    setScreenPager(&ResultWindow::pagerKey, &ResultWindow::pagerLine);
  }
  ~ResultWindow() {
    setScreenPager(nullptr, nullptr);
    if (win_->line() > 0 || win_->column() > 0) {
      // The last page stays until the user has seen it.
      long last = win_->height() - 1;
      if (win_->line() < last) last = win_->line();
      win_->goTo(last, 0);
      win_->eraseEol();
      prompt_ = Msgs::display(String("RESULTEND"));
      *win_ << prompt_;
      readKey();
    }
    shown = nullptr;
    delete win_;
    Window::refresh();
  }
  ResultWindow(ResultWindow const&) = delete;
  ResultWindow& operator=(ResultWindow const&) = delete;

  // The screen changed size: the window takes the size it would be made
  // with now, keeping the rows that end at its cursor (the last ones shown
  // and the page's prompt).
  void fit() {
    long rows, cols;
    size(rows, cols);
    win_->place(2, 1, rows, cols);
    // The frame is drawn anew: the note goes on it again.
    if (noteLength_ > 0) frameNote(note_);
  }

  // Writes `text` into the window's lower frame line, the cursor left
  // where it was.
  void frameNote(String const& text) {
    long line = win_->line(), col = win_->column();
    win_->goTo(win_->height(), 2);
    String const note = String(" ") + text + " ";
    *win_ << note;
    note_ = text;
    noteLength_ = note.length();
    win_->goTo(line, col);
    Window::refresh();
  }
  // The frame's own line again where the note was.
  void clearNote() {
    if (noteLength_ == 0) return;
    long line = win_->line(), col = win_->column();
    win_->goTo(win_->height(), 2);
    win_->lines(0xB0, noteLength_, 0);
    noteLength_ = 0;
    win_->goTo(line, col);
  }

  static inline ResultWindow* shown = nullptr;

private:
  static void size(long& rows, long& cols) {
    Window* root = Window::rootWindow();
    rows = std::max(2L, root->height() - 10);
    cols = std::max(10L, root->width() - 2);
  }

  // One line of the output, shown from the shift on and cut at the edge.
  void show(std::string const& line) {
    clearNote();
    lines_.push_back(line);
    while (long(lines_.size()) > std::max(win_->height(), 1L)) lines_.pop_front();
    *win_ << visible(line) << "\n";
  }

  String visible(std::string const& line) const {
    long const width = std::max(win_->width(), 2L);
    std::string out = shift_ < long(line.size()) ? line.substr(size_t(shift_)) : std::string();
    if (shift_ > 0 && !line.empty()) out = (out.empty() ? std::string() : out.substr(1)).insert(0, 1, '\xAB');
    if (long(out.size()) > width) out = out.substr(0, size_t(width - 1)) + '\xBB';
    return String(out.c_str(), long(out.size()));
  }

  // Some line shown reaches past the right edge, or the view is shifted.
  bool sideways() const {
    if (shift_ > 0) return true;
    for (std::string const& l : lines_)
      if (long(l.size()) > win_->width()) return true;
    return false;
  }

  // The key at a prompt (the one already written at the cursor's row):
  // Left and Right shift the lines above it and show them again; any
  // other key is answered.
  int readKey() {
    for (;;) {
      // The prompt's row, where the cursor stands (a resize while the key
      // was awaited kept the rows that end at it).
      long const row = win_->line();
      String shownPrompt = prompt_;
      if (sideways()) shownPrompt += String(" ") + Msgs::display(String("SIDEWAYS"));
      win_->goTo(row, 0);
      win_->eraseEol();
      *win_ << shownPrompt;
      Window::refresh();
      int key = win_->getKey() & 0xFF;
      long const step = std::max(win_->width() / 2, 1L);
      long longest = 0;
      for (std::string const& l : lines_) longest = std::max(longest, long(l.size()));
      if (key == 136 && shift_ + win_->width() < longest) {
        shift_ += step;
      } else if (key == 134 && shift_ > 0) {
        shift_ = std::max(0L, shift_ - step);
      } else {
        // What the prompt added past its own text goes with it.
        long const at = win_->line();
        win_->goTo(at, prompt_.length());
        win_->eraseEol();
        win_->goTo(at, prompt_.length());
        return key;
      }
      // The lines above the prompt (the last ones shown), again from the
      // new shift.
      size_t const n = lines_.size(), rows = size_t(win_->line());
      size_t const first = n > rows ? n - rows : 0;
      for (size_t r = 0; r < rows; ++r) {
        win_->goTo(long(r), 0);
        win_->eraseEol();
        if (first + r < n) *win_ << visible(lines_[first + r]);
      }
      win_->goTo(long(rows), 0);
    }
  }

  static int pagerKey() {
    if (shown == nullptr) return WiGetc() & 0xFF;
    shown->prompt_ = String("-- more --");
    return shown->readKey();
  }
  static void pagerLine(std::string const& line) {
    if (shown != nullptr) shown->show(line);
  }

  Window* win_;
  std::deque<std::string> lines_;  // the last lines shown, at most a window of them
  long shift_ = 0;                 // columns hidden on the left
  long noteLength_ = 0;            // the note on the frame (0: none)
  String note_;                    // its text
  String prompt_;
};

// While a statement runs on the engine: after a moment a wait message on
// the results window's frame, and Esc or Ctrl-C stop the statement (the
// engine's interrupt: SIGINT to the worker that serves this client, found
// as the taker of the connection's own request queue; the statement then
// fails with the engine's "the statement was stopped"). A SIGTERM stops the
// statement too, and reaches the application as its leave request once the
// run is over. Once another key is typed meanwhile, it is left for later
// readers (the pager, the editor) and keys are looked at no more in that
// run: what is typed ahead keeps its order.
class RunWatch {
public:
  RunWatch(ZqlWinInterface& zi, ResultWindow& results) : zi_(zi), results_(results) {
    live_ = this;
    sigInt_ = 0;
    sigTerm_ = 0;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &savedInt_);
    ::sigaction(SIGTERM, &sa, &savedTerm_);
    IpcConnection::whileWaiting(&RunWatch::hook);
  }
  ~RunWatch() {
    IpcConnection::whileWaiting(nullptr);
    results_.clearNote();
    ::sigaction(SIGINT, &savedInt_, nullptr);
    ::sigaction(SIGTERM, &savedTerm_, nullptr);
    live_ = nullptr;
  }
  RunWatch(RunWatch const&) = delete;
  RunWatch& operator=(RunWatch const&) = delete;

  // A SIGTERM came during the run: the caller hands it on once the run
  // is over.
  bool leaveAsked() const { return sigTerm_ != 0; }

private:
  static void onSignal(int sig) {
    if (sig == SIGINT)
      sigInt_ = 1;
    else
      sigTerm_ = 1;
  }

  static void hook() {
    if (live_ != nullptr) live_->look();
  }

  void look() {
    if (!noted_) {
      noted_ = true;
      results_.frameNote(Msgs::display(String("RUNNING")));
    }
    if (stopped_) return interrupt();
    if (!keysLeft_ && sigInt_ == 0 && sigTerm_ == 0) {
      int const key = WiPeekKey();
      // The layer's Esc is 129; Ctrl-C is the byte 3 where it is a key.
      if (key == 129 || key == 27 || key == 3) {
        WiGetc();
        interrupt();
        return;
      }
      keysLeft_ = key >= 0;
    }
    // A terminal that hung up waits for no result.
    if (sigInt_ != 0 || sigTerm_ != 0 || WiHungUp() != 0) interrupt();
  }

  // SIGINT to the worker serving this client; sent again about every half
  // second while the answer does not come (a worker that had not begun
  // the statement yet forgets an interrupt when it begins a request).
  void interrupt() {
    if (stopped_ && ++sinceInterrupt_ % 10 != 0) return;
    stopped_ = true;
    auto* ipc = dynamic_cast<IpcConnection*>(zi_.getEnviron().conn());
    struct msqid_ds ds {};
    if (ipc == nullptr || ::msgctl(ipc->requestQueue(), IPC_STAT, &ds) != 0) return;
    if (ds.msg_lrpid > 0 && ds.msg_lrpid != ::getpid()) ::kill(ds.msg_lrpid, SIGINT);
  }

  ZqlWinInterface& zi_;
  ResultWindow& results_;
  bool noted_ = false;
  bool keysLeft_ = false;
  bool stopped_ = false;
  int32_t sinceInterrupt_ = 0;  // hook runs since the interrupt was sent
  struct sigaction savedInt_ {};
  struct sigaction savedTerm_ {};
  static inline RunWatch* live_ = nullptr;
  static inline volatile std::sig_atomic_t sigInt_ = 0;
  static inline volatile std::sig_atomic_t sigTerm_ = 0;
};

}  // namespace

bool QueryAdd::redo() {
  ZqlApp* z = app_->zqlApp();
  z->msgView().clear();
  View* v = winkit_cmd::deskView(app_);
  String text = viewText(*v);
  if (!blank(text)) z->getExtStrHistory() << text;
  v->clear();
  v->getText().resetModif();
  v->goToBegOfFile();
  return true;
}

bool QueryProcess::redo() {
  ZqlApp* z = app_->zqlApp();
  z->msgView().clear();
  View* v = winkit_cmd::deskView(app_);
  size_t chars = 0;
  String text = viewText(*v, &chars);
  if (chars > kMaxQueryText) {
    // A longer text would be cut short: nothing of it runs.
    z->zqlInterface().msgfmt(String("Error"), formatText(toCharPtr(Msgs::error(String("SCRIPTTOOLONG"))),
                                                         int32_t(chars), int32_t(kMaxQueryText)));
    return false;
  }
  for (long i = 0; i < text.length(); ++i)
    if (text[i] == kFill) text.setChar(' ', i);
  if (blank(text)) return false;
  z->getExtStrHistory() << text;
  ZqlWinInterface& zi = z->zqlInterface();
  bool leave = false;
  auto run = [&](String const& script) {
    ResultWindow results;
    RunWatch watch(zi, results);
    int32_t const r = zi.runCommand(script, OutStream, kDestTerminal);
    leave = leave || watch.leaveAsked();
    return r;
  };
  int32_t r = run(text);
  // Of the whole text: the statements that ran to their end, and where the
  // one that failed begins.
  int32_t ran = zi.statementsRun(), failedAt = zi.failedOrigin();
  // A database server behind the engine stopped since the engine reached
  // it (and may run again): a new connection reaches the one running now,
  // with the schema chosen before, and the statements that had not run
  // yet run on it once.
  bool const serverGone = r == -1 && !leave && !zi.engineGone() && zi.databaseServerGone();
  // A schema that cannot be opened again (its server is still not running)
  // is said, and nothing runs without it.
  bool const reconnected =
      serverGone && failedAt >= 0 && failedAt <= text.length() && zi.connectAgain("DBSERVERAGAIN", false);
  if (reconnected && !zi.schemaLost().isNull()) zi.msgfmt(String("Error"), zi.schemaLost());
  if (reconnected && zi.schemaLost().isNull()) {
    r = run(String(toCharPtr(text) + failedAt, text.length() - failedAt));
    if (r == -1) {
      ran += zi.statementsRun();
      if (zi.failedOrigin() >= 0) failedAt += zi.failedOrigin();
    }
  }
  // A SIGTERM during the run: the application's leave request, as it is
  // when no statement runs.
  if (leave) {
    // The text that ran is in the query history: leaving need not ask for
    // it, unless it is a file's.
    if (v->getText().getTextName().isNull()) v->getText().resetModif();
    ::raise(SIGTERM);
  }
  if (r == -1) {
    bool const stopped = zi.engineGone() || (serverGone && zi.databaseServerGone());
    EditableView* ev = v->edView();
    bool const known = ev != nullptr && failedAt >= 0 && failedAt <= text.length();
    int32_t line = 1;
    for (long i = 0; known && i < failedAt; ++i) line += text[i] == '\n' ? 1 : 0;
    // The worker that served this session ended (the engine's front lives
    // on): a new connection gets a new worker; the statement it refused
    // did not run, and stays.
    if (!leave && !zi.engineGone() && zi.workerLost()) {
      zi.msgfmt(String("Error"), zi.errorDesc());
      if (!zi.connectAgain("WORKERAGAIN")) {
        zi.msgfmt(String("Error"), Msgs::error(String("ENGINEGONE")));
      } else if (ran == 0 || !known) {
        zi.msgfmt(String("Message"), Msgs::display(String("NOTRUNSTAYS")));
      } else {
        zi.msgfmt(String("Message"), formatText(toCharPtr(Msgs::display(String("NOTRUNLEFT"))), ran + 1, line));
      }
      if (ran == 0 || !known) return false;
      stayFrom(*v, *ev, text, failedAt);
      return false;
    }
    if (ran == 0 || !known) {
      zi.msgfmt(String("Error"), zi.engineGone() ? Msgs::error(String("ENGINEGONE")) : zi.errorDesc());
      return false;
    }
    // Statements ran to their end before the one that failed (whatever
    // made it fail): they leave the editor, so that running it again does
    // not run them twice; the one that failed and the rest stay.
    if (stopped) {
      char const* key = zi.engineGone() ? "ENGINESTOPPEDAT" : "SERVERSTOPPEDAT";
      zi.msgfmt(String("Error"), formatText(toCharPtr(Msgs::error(String(key))), ran + 1, line));
      zi.msgfmt(String("Message"), ran == 1 ? Msgs::display(String("RANLEFT1"))
                                            : formatText(toCharPtr(Msgs::display(String("RANLEFT"))), ran));
    } else {
      zi.msgfmt(String("Error"), zi.errorDesc());
      zi.msgfmt(String("Message"), formatText(toCharPtr(Msgs::display(String("FAILEDLEFT"))), ran + 1, line));
    }
    stayFrom(*v, *ev, text, failedAt);
    return false;
  }
  // A loaded script with edits not saved stays as it is, with its name:
  // its edits are the user's work, which leaving asks about.
  if (!v->getText().getTextName().isNull() && v->getText().modif()) return true;
  v->clear();
  leaveFile(*v);
  v->getText().resetModif();
  v->chgLabel(appLabel());
  return true;
}

bool keepUnsent(WinApp* app, EditableView* ev) {
  if (!ev->isTextMod()) return false;
  String text = viewText(*ev);
  ev->getText().resetModif();
  if (blank(text)) return false;
  app->zqlApp()->getExtStrHistory() << text;
  return true;
}

namespace {

// The statement just kept stays in the editor as the newest entry when no
// other entry lies that way: its label says so, and the terminal beeps.
bool stayOnKept(WinApp* app, EditableView* ev) {
  ExtStrHistory& h = app->zqlApp()->getExtStrHistory();
  ev->chgLabel(entryLabel(h.currPos(), h.fullslots()));
  app->beep();
  return false;
}

}  // namespace

bool QueryNext::redo() {
  EditableView* ev = winkit_cmd::deskEdView(app_);
  if (ev == nullptr) {
    app_->beep();
    return false;
  }
  ExtStrHistory& h = app_->zqlApp()->getExtStrHistory();
  if (keepUnsent(app_, ev)) {
    // The editor shows the newest entry now; the next is the one after it.
    --h;
    String older = --h;
    if (older.isNull()) return stayOnKept(app_, ev);
    return showEntry(app_, ev, older);
  }
  return showEntry(app_, ev, --h);
}

bool QueryPrev::redo() {
  EditableView* ev = winkit_cmd::deskEdView(app_);
  if (ev == nullptr) {
    app_->beep();
    return false;
  }
  ExtStrHistory& h = app_->zqlApp()->getExtStrHistory();
  if (keepUnsent(app_, ev)) {
    // Nothing is newer than the statement just kept: it stays shown.
    --h;
    return stayOnKept(app_, ev);
  }
  return showEntry(app_, ev, ++h);
}

bool QuerySelector::redo() {
  EditableView* ev = winkit_cmd::deskEdView(app_);
  if (ev == nullptr) {
    app_->beep();
    return false;
  }
  ExtStrHistory& h = app_->zqlApp()->getExtStrHistory();
  String chosen;
  if (!h.execute(chosen) || chosen.isNull()) {
    ev->chgLabel(appLabel());
    // The help key in the chooser: the chooser's help, nothing inserted.
    if (h.helpAsked()) app_->addHelpView(String("QuerySelector"));
    return false;
  }
  insertLines(*ev, chosen);
  ev->chgLabel(entryLabel(h.currPos(), h.fullslots()));
  return true;
}

bool QueryClear::redo() {
  View* v = app_->getDesktop()->currentOrNull();
  if (v == nullptr) return false;
  v->clear();
  if (v->edView() != nullptr) v->getText().resetModif();
  return true;
}

bool ZqlAbout::redo() {
  String text = appLabel() + " " + versionStr(1000) + " " + WinApp::wappDispMsg(String("SysCopyright"));
  MsgBox box(WinApp::withoutMark(Msgs::display(String("ZqlAbout"))), text, 5, 50, 5, 15);
  box.execute(0);
  return true;
}

void fitResultWindow() {
  if (ResultWindow::shown != nullptr) ResultWindow::shown->fit();
}

void bindQueryCmds(CmdBinding* view, CmdBinding* app) {
  bindDefault<QueryAdd>(view);
  bindDefault<QueryProcess>(view);
  bindDefault<QueryNext>(view);
  bindDefault<QueryPrev>(view);
  bindDefault<QuerySelector>(view);
  bindDefault<QueryClear>(view);
  bindDefault<DataSelector>(view);
  bindDefault<FileLoad>(view);
  bindDefault<FileReload>(view);
  bindDefault<FileSaveAs>(view);
  bindDefault<FileInsert>(view);
  bindDefault<FileChgWorkDir>(app);
  bindDefault<CfgSrvOpts>(app);
  bindDefault<CfgVariables>(app);
  bindDefault<ZqlAbout>(app);
  bindDefault<HelpHelp>(app);
  bindDefault<HelpIndex>(app);
}
