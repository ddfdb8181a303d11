// WinApp: the application frame, its bindings and its key loop.
#include <winkit/WinApp.h>

#include <winkit/Buttons.h>
#include <winkit/Cell.h>
#include <winkit/CmdBinding.h>
#include <winkit/Desktop.h>
#include <winkit/EditView.h>
#include <winkit/FileText.h>
#include <winkit/HelpView.h>
#include <winkit/List.h>
#include <winkit/Menu.h>
#include <winkit/Panel.h>
#include <winkit/View.h>
#include <winkit/WinCmd.h>
#include <winkit/Window.h>

#include <zfound/Assert.h>
#include <zfound/BuildInfo.h>
#include <zfound/Charset.h>
#include <zfound/Format.h>
#include <zfound/LibraryInfo.h>
#include <zfound/MsgTable.h>
#include <zfound/Report.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

// The one clipboard every WinApp shares: the first constructor that finds it null makes it, and a
// destructor deletes it and sets it back to null.
StringList* WinApp::clipboard = nullptr;
// The app that the static resize and refused-character callbacks forward to. Each constructor
// takes it over, and only the app that still holds it clears it.
WinApp* WinApp::resizeTarget_ = nullptr;
// Each message table is opened by table() on its first lookup and then reused; nothing in this
// file frees them.
MsgTable* WinApp::wappMsg_ = nullptr;
MsgTable* WinApp::wappErrMsg_ = nullptr;
MsgTable* WinApp::wappDispMsg_ = nullptr;
MsgTable* WinApp::wappHlpMsg_ = nullptr;
MsgTable* WinApp::wappHlpLabelMsg_ = nullptr;

namespace {

// The background's fill: the light shade of the line-drawing set.
constexpr unsigned char kShade = 0xFF;

// Pseudo ids of the special-key binding.
constexpr long kUnbound = -1;
// Negative, so these cannot clash with command ids, which the registry hands out from 0 upward;
// sense() switches on them.
constexpr long kPrefix = -2;
constexpr long kMenuBar = -3;
constexpr long kLeave = -4;
constexpr long kHelpMode = -5;

// The byte that toggles help mode in sense(). As the last key of a menu choice, it asks for that
// item's help instead of running the item.
constexpr unsigned char kHelpKey = 148;

// The toolkit's build text, registered once as "libwinkit".
struct Registration {
  // Built only through the function-local static in foolink(), so the build text is registered on
  // the first WinApp and never again.
  Registration() { LibraryInfo("libwinkit", ZF_BUILD_INFO_TEXT); }
};

// The working directory, whatever its length (empty when it cannot be read).
String currentDirectory() {
  // getcwd fails with ERANGE when the path does not fit, so the buffer doubles (256, 512, 1024,
  // ...) until the path fits.
  std::string buf(256, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return String(buf.c_str());
    // Any other error, or a buffer that has already reached 1 << 20 bytes, ends with an empty
    // String instead of growing further.
    if (errno != ERANGE || buf.size() >= (size_t(1) << 20)) return String();
    buf.resize(buf.size() * 2);
  }
}

// The table of a section of "winapp", opened on first use.
MsgTable& table(MsgTable*& t, char const* section, bool quiet) {
  // The slot is filled once; later calls reuse the same table. The help sections open theirs with
  // quiet set to true.
  if (!t) t = new MsgTable(String("winapp"), String(section), quiet);
  return *t;
}

// The default keys of the commands that work in help views.
char const* const kHelpViewCmds[] = {"BlockBegin", "BlockEndMode", "BlockCopy", "FileClose",
                                     "HelpOnCmd",  "XRefNext",     "XRefPrev",  "XRefGo"};

}  // namespace

// Every constructor calls this; the static's constructor runs only on the first call.
void foolink() { static Registration once; }

WinApp::WinApp(String const&) {
  foolink();
  appBinding_ = new CmdBinding;
  helpBinding_ = new CmdBinding;
  defViewBinding_ = new CmdBinding;
  specialKeyBinding_ = new CmdBinding;
  desktop_ = new Desktop(10, 4);
  menuBar_ = new PullDownMenu(0, 0, 1, 0);
  if (!clipboard) clipboard = new StringList(String());
  Window::setRaw(1);
  Window* root = Window::rootWindow();
  long H = root->height(), W = root->width();
  // Sized from the root window so that it leaves the top row to the menu bar and skips the last
  // row: H - 2 high and W wide, which is 23 by 80 on a 25 by 80 screen.
  background_ = new Window(1, 1, H - 2, W, 0, String(), 0);
  paintBackground();
  Window::refresh();
  // Views made from here on are children of the background. For that reason the destructor deletes
  // the desktop before the background.
  View::setViewPar(background_);
  workingDir_ = currentDirectory();
  // From here on, the static callbacks reach this app.
  resizeTarget_ = this;
  Window::onResize(&WinApp::screenResized);
  Window::onRefusedChar(&WinApp::charRefused);
}

void WinApp::paintBackground() {
  long H = background_->height(), W = background_->width();
  background_->goTo(0, 0);
  background_->wrap(true);
  // Every row but the last is filled with wrapping on. The last row is filled with wrapping off,
  // so writing its final cell does not carry the cursor past the window's end.
  for (long i = 0; i < H - 1; ++i) background_->lines(kShade, W, 0);
  background_->wrap(false);
  background_->lines(kShade, W, 0);
  background_->wrap(true);
  // Wrapping and the cursor are left as they were before painting.
  background_->goTo(0, 0);
}

void WinApp::screenResized() {
  WinApp* app = resizeTarget_;
  if (app) app->fitScreen();
}

// Writes a message naming the refused code point on the status line of the shown view. Nothing
// happens when there is no app or no visible view.
void WinApp::charRefused(long codePoint) {
  WinApp* app = resizeTarget_;
  if (!app) return;
  if (View* v = app->displayedView())
    v->writeStLine(formatText(toCharPtr(wappDispMsg("NOTINSET")), zfcharset::describe(char32_t(codePoint)).c_str()));
}

// Called after the terminal changes size. The background and menu bar are laid out again on the
// root's new size, the desktop refits its views, and then everything is redrawn.
void WinApp::fitScreen() {
  Window* root = Window::rootWindow();
  long H = root->height(), W = root->width();
  background_->place(1, 1, H - 2, W);
  paintBackground();
  menuBar_->place(0, 0, 1, W);
  menuBar_->display(0, 0);
  desktop_->fitScreen();
  Window::redraw();
}

WinApp::~WinApp() {
  // The callbacks are removed only by the app that owns them, so an older app does not unhook a
  // newer one.
  if (resizeTarget_ == this) {
    resizeTarget_ = nullptr;
    Window::onResize(nullptr);
    Window::onRefusedChar(nullptr);
  }
  // The views first: they live in the background window.
  delete desktop_;
  desktop_ = nullptr;
  // No view can be parented to the background that is deleted next.
  View::setViewPar(nullptr);
  delete background_;
  delete clipboard;
  clipboard = nullptr;
  delete menuBar_;
  delete helpBinding_;
  delete appBinding_;
  delete defViewBinding_;
  delete specialKeyBinding_;
}

// WinApp's own versions of loadMenus, newFile, openFile, loadFile and saveFile do nothing, and
// zqlApp answers null.
void WinApp::loadMenus() {}

// Each default binder runs only if the command layer installed it. The help key and the keys below
// are always bound.
void WinApp::bindCmds() {
  FrameBindings const& defaults = WinCmd::frameBindings();
  if (defaults.app) defaults.app(appBinding_);
  if (defaults.view) defaults.view(defViewBinding_);
  specialKeyBinding_->bind(kHelpKey, kHelpMode);
  if (defaults.help) defaults.help(helpBinding_);
  // Help views also get the named commands that the registry knows. A name that was never
  // registered is skipped.
  for (char const* name : kHelpViewCmds) {
    long id = WinCmd::findCmd(name);
    // The event is the command's registered key, or its id with kNoKey set when it was registered
    // without a key.
    if (id >= 0) helpBinding_->bind(WinCmd::getEventId(id), id);
  }
  // Two two-byte codes mean leaving. Bytes 155 and 154 are prefixes, so sense() reads one more
  // byte after them and looks up the 16-bit pair.
  specialKeyBinding_->bind(0x9B78, kLeave);
  specialKeyBinding_->bind(0x9B58, kLeave);
  specialKeyBinding_->bind(155, kPrefix);
  specialKeyBinding_->bind(154, kPrefix);
}

// Bindings come before menus, and the menu bar is shown last; this always answers true.
bool WinApp::init() {
  bindCmds();
  loadMenus();
  menuBar_->display(0, 0);
  return true;
}

// The label has its first '~' removed by withoutMark.
String WinApp::getHlpContents(String const& name) { return wappHlpMsg(name); }
String WinApp::getHlpLabel(String const& name) { return wappHlpLabelMsg(name); }
void WinApp::newFile(String const&) {}
void WinApp::openFile(String const&) {}
void WinApp::loadFile(String const&) {}
void WinApp::saveFile(String const&) {}
ZqlApp* WinApp::zqlApp() { return nullptr; }

// Each getter asserts that its member exists, which is the case from construction until the
// destructor.
Desktop* WinApp::getDesktop() const {
  ZF_ASSERT_TEXT(desktop_ != nullptr, "desktop != (0)");
  return desktop_;
}
CmdBinding* WinApp::getAppBinding() const {
  ZF_ASSERT_TEXT(appBinding_ != nullptr, "appBinding != (0)");
  return appBinding_;
}
CmdBinding* WinApp::getDefViewBinding() const {
  ZF_ASSERT_TEXT(defViewBinding_ != nullptr, "defViewBinding != (0)");
  return defViewBinding_;
}
CmdBinding* WinApp::getHlpBinding() const {
  ZF_ASSERT_TEXT(helpBinding_ != nullptr, "helpBinding != (0)");
  return helpBinding_;
}
CmdBinding* WinApp::getSpecialKeyBinding() const {
  ZF_ASSERT_TEXT(specialKeyBinding_ != nullptr, "specialKeyBinding != (0)");
  return specialKeyBinding_;
}

// With no binding given, the view gets the default view binding. The binding is set even when the
// desktop refuses the view and false is returned.
bool WinApp::addView(View* v, CmdBinding* b, long row, long col, long height, long width) {
  v->setCmdBinding(b ? b : defViewBinding_);
  if (!desktop_->add(v, row, col, height, width)) return false;
  sayIfBusy(v->edView());
  return true;
}

// Warns with a box when the view's file is being changed by another editor. A null or non-editable
// view passes silently.
void WinApp::sayIfBusy(EditableView* v) {
  if (v == nullptr || !v->busyFile()) return;
  MsgBox box(libMsg("ERR"), wappErrMsg("TEXTBEINGMOD"), 6, 40, 6, 20);
  box.execute(0);
  box.unDisplay();
}

void WinApp::addHelpView(String const& name) {
  String contents = getHlpContents(name);
  String label = getHlpLabel(name);
  // A contents or label that the table answers with the highest string counts as missing: the user
  // gets a beep and a box, and no view opens.
  if (contents.isHighest() || label.isHighest()) {
    beep();
    String text = doFormat(wappDispMsg("HELPNOTAVAILABLE"), toCharPtr(name));
    MsgBox box(libMsg("ERROR"), text, 5, 50, -1, -1);
    box.execute(0);
    return;
  }
  // The open help view of this command, if any.
  for (long i = desktop_->getViews() - 1; i >= 0; --i) {
    View* v = desktop_->viewAt(i);
    if (v->helpView() && v->getTextName() == name) {
      desktop_->setAsCurrent(v);
      return;
    }
  }
  addView(new HelpView(name, contents, label, this), helpBinding_, -1, -1, -1, -1);
}

long WinApp::dialogLine(String const& prompt, String& result, StrHistory* history) {
  long H = Window::rootWindow()->height(), W = Window::rootWindow()->width();
  long plen = prompt.length();
  Label label(prompt, H, 1, plen, 0);
  label.display(H, 1);
  StrCell cell(160, W - plen - 5, 0, H, plen + 4, history);
  // An answer of 0 or 1 accepts the line: result gets the cell's value and 0 is returned. Any
  // other answer leaves result alone and returns -1.
  long r = cell.execute(0);
  long answer = -1;
  if (r == 0 || r == 1) {
    result = cell.value();
    answer = 0;
  }
  return answer;
}

// Null when there is no desktop, no active view, or the current view is hidden.
View* WinApp::displayedView() const {
  View* v = desktop_ && desktop_->getActiveViews() > 0 ? desktop_->currentOrNull() : nullptr;
  return v && !v->hidden() ? v : nullptr;
}

void WinApp::keepWork() {
  for (View* v = View::firstView(); v; v = v->nextView()) {
    FileText* ft = v->getText().fileText();
    // Only texts with a file that are active and modified are written to their preserve files and
    // kept.
    if (ft == nullptr || !ft->isActive() || !ft->modif()) continue;
    ft->storePreserve();
    ft->keepPreserve();
  }
}

// For each left-behind record, answer 0 restores it, answer 1 discards its preserve file, and any
// other answer leaves it to be offered next time.
void WinApp::offerLeftBehind() {
  for (FileText::LeftBehind const& lb : FileText::leftBehind()) {
    char when[32] = "";
    std::tm tm{};
    // The time is empty if localtime_r fails; a formatted time takes 16 of the 32 bytes.
    if (::localtime_r(&lb.when, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
    String text =
        formatText(toCharPtr(wappDispMsg("LEFTBEHIND")), toCharPtr(Window::fromLocale(lb.data)), when, lb.lines);
    long answer;
    {
      MLDBox box(libMsg("MESSAGE", "Message"), text, 0);
      box.execute(0);
      box.unDisplay();
      answer = box.getOpt();
    }
    if (answer == 0)
      restoreLeftBehind(lb.data, lb.preserve);
    else if (answer == 1)
      FileText::discard(lb.preserve);
    Window::refresh();
  }
}

void WinApp::restoreLeftBehind(String const& file, String const& preserve) {
  // If no view shows the file, openFile is asked to open it. When that shows nothing, as WinApp's
  // own openFile does, the method returns without restoring.
  View* v = View::existText(file);
  if (v == nullptr) {
    openFile(file);
    v = View::existText(file);
  }
  FileText* ft = v != nullptr ? v->getText().fileText() : nullptr;
  if (ft == nullptr || !ft->takePreserved(preserve)) return;
  v->goToBegOfFile();
  // The restored view is made current only if it is visible and not current already.
  if (desktop_->currentOrNull() != v && !v->hidden()) desktop_->setAsCurrent(v);
}

unsigned char WinApp::getKey() {
  // What changed is kept in the preserve files while the user pauses.
  if (!background_->keyReady()) View::preserveChanged();
  Window::keyLoop(true);
  unsigned char k = 0;
  if (View* v = displayedView())
    k = v->getKey();
  else
    *background_ >> k;
  Window::keyLoop(false);
  return k;
}

// Builds a 16-bit event from successive bytes. For example, after 155 and then 0x78, key is (155
// << 8) | 0x78 = 0x9B78, which is bound to leaving. Only the last two bytes survive the shift.
long WinApp::sense(unsigned short& key) {
  bool helpMode = false;
  key = 0;
  for (;;) {
    unsigned char byte = getKey();
    key = static_cast<unsigned short>((key << 8) | byte);
    long special = specialKeyBinding_->getCmdId(key);
    switch (special) {
      case kPrefix: continue;
      case kLeave:
        key = 0;
        // Outside help mode, the leave key ends the loop with -1.
        if (!helpMode) return -1;
        if (View* v = displayedView()) v->chgHelpMode();
        helpMode = false;
        // A SIGTERM or a hangup is no key the user chose for its help: it
        // leaves as it does outside help mode.
        if (Window::leaveSignalled()) return -1;
        // Help, then the leave key: the help of leaving, and no leaving.
        addHelpView(String("AppExit"));
        continue;
      case kHelpMode:
        beep();
        // Each press of the help key toggles help mode and the view's help display, and starts a
        // fresh event.
        helpMode = !helpMode;
        if (View* v = displayedView()) v->chgHelpMode();
        key = 0;
        continue;
      case kMenuBar: {
        long r = menuBar_->execute(static_cast<unsigned char>(key & 0xFF));
        long value = menuBar_->currOpt();
        // A cancelled menu, or one with no current option, starts reading again.
        if (r == -1 || value == -1) {
          key = 0;
          continue;
        }
        // Chosen with the help key, or in help mode: the item's help, and
        // the item does not run.
        if (menuBar_->lastKey() == kHelpKey || helpMode) {
          if (helpMode) {
            if (View* v = displayedView()) v->chgHelpMode();
            helpMode = false;
          }
          long id = getCmdId(value);
          // The menu's value can be the leave pseudo id itself, which has no command and so no
          // command help.
          if (value == kLeave)
            addHelpView(String("AppExit"));
          else if (id >= 0)
            addHelpView(WinCmd::getName(id));
          key = 0;
          continue;
        }
        if (value == kLeave) return -1;
        // The menu's value goes back as the event, and execute() maps it to a command through
        // getCmdId.
        return value;
      }
      default: break;
    }
    // In help mode, an ordinary key does not run: the help of its command is shown, help mode
    // ends, and reading goes on.
    if (!helpMode) return key;
    if (View* v = displayedView()) v->chgHelpMode();
    long id = getCmdId(key);
    if (id >= 0) addHelpView(WinCmd::getName(id));
    helpMode = false;
    key = 0;
  }
}

long WinApp::getCmdId(long event) {
  long id = kUnbound;
  if (View* v = displayedView())
    if (CmdBinding const* b = v->getCmdBinding()) id = b->getCmdId(event);
  // The app binding is asked only when the view answers kUnbound; other negative answers from the
  // view are returned as they are.
  if (id == kUnbound) id = appBinding_->getCmdId(event);
  return id;
}

bool WinApp::mayLeave() {
  std::vector<Text*> asked;
  // Help views, unmodified texts and stream or admin texts are skipped. A text shown in several
  // views is asked about once. The first refusal or failed save stops leaving.
  for (long i = desktop_->getViews() - 1; i >= 0; --i) {
    EditableView* v = desktop_->viewAt(i)->edView();
    if (!v || v->helpView() || !v->isTextMod() || v->isTextType(TextStream | TextAdmin)) continue;
    Text* t = &v->getText();
    if (std::find(asked.begin(), asked.end(), t) != asked.end()) continue;
    asked.push_back(t);
    if (!askToKeep(v, "SAVECHANGES")) return false;
  }
  return true;
}

bool WinApp::askToKeep(EditableView* v, char const* question) {
  if (!v || !v->isTextMod() || v->isTextType(TextStream | TextAdmin)) return true;
  long answer;
  {
    MLDBox box(libMsg("MESSAGE", "Message"), v->shownLabel(false) + String("\n") + wappDispMsg(question), 0);
    box.execute(0);
    box.unDisplay();
    answer = box.getOpt();
  }
  // Answer 2 cancels, so nothing leaves. Answer 1 keeps going without saving. Any other answer
  // saves.
  if (answer == 2) return false;
  if (answer == 1) return true;
  // A text without a file: saving it asks for a name, as the command that
  // saves under a name does; without one the text stays.
  if (v->getTextName().isNull()) return saveUnderName(v);
  // When the save fails, a box says why, the view records a kept copy, and false keeps the app
  // running.
  if (!v->store()) {
    {
      // Another editor holds the file: that is why.
      bool const busy = v->busyFile();
      MsgBox box(libMsg("ERR"), wappErrMsg(busy ? "TEXTBEINGMOD" : "COULDNTWRITE"), busy ? 6 : 5, busy ? 40 : 32, 6,
                 20);
      box.execute(0);
    }
    v->noteKeptCopy();
    return false;
  }
  return true;
}

bool WinApp::saveUnderName(EditableView* v) {
  long id = WinCmd::findCmd("FileSaveAs");
  WinCmd* cmd = WinCmd::getCmd(id);
  if (cmd == nullptr) {
    MsgBox box(libMsg("ERR"), wappErrMsg("COULDNTWRITE"), 5, 32, 6, 20);
    box.execute(0);
    return false;
  }
  // FileSaveAs works on the current view, so v is made current first. Success is judged only by
  // the text no longer being modified.
  if (desktop_->currentOrNull() != v) desktop_->setAsCurrent(v);
  cmd->execute(0, this);
  Window::refresh();
  return !v->isTextMod();
}

long WinApp::execute() {
  // Armed while the loop runs, disarmed with (0, 0) before returning, and armed again when leaving
  // is declined.
  Window::signalKeys(155, 'x');
  // The left-behind records are offered only once per app, even if execute runs again.
  if (!offered_) {
    offered_ = true;
    offerLeftBehind();
  }
  for (;;) {
    unsigned short key = 0;
    long e = sense(key);
    if (e == -1) {
      // The terminal is gone: nothing can be asked; the work not saved is
      // kept for the next time.
      if (Window::hungUp()) {
        keepWork();
        Window::signalKeys(0, 0);
        return 0;
      }
      if (mayLeave()) {
        Window::signalKeys(0, 0);
        return 0;
      }
      Window::signalKeys(155, 'x');
      continue;
    }
    long id = getCmdId(e);
    // An event that no binding knows only beeps.
    if (id < 0) {
      beep();
      continue;
    }
    WinCmd* cmd = WinCmd::getCmd(id);
    ZF_ASSERT_TEXT(cmd != nullptr, "WinCmd::getCmd(cmdId) != (0)");
    // The command receives the low byte of the last key read.
    cmd->execute(static_cast<unsigned char>(key & 0xFF), this);
    Window::refresh();
  }
}

void WinApp::beep() { background_->beep(); }

String WinApp::wappMsg(String const& key) { return table(wappMsg_, "main", false).find(key); }
String WinApp::wappErrMsg(String const& key) { return table(wappErrMsg_, "error", false).find(key); }
String WinApp::wappDispMsg(String const& key) { return table(wappDispMsg_, "disp", false).find(key); }
String WinApp::wappHlpMsg(String const& key) { return table(wappHlpMsg_, "help", true).find(key); }
String WinApp::wappHlpLabelMsg(String const& key) {
  // The label comes from the "disp" section but is opened quietly in its own slot, apart from
  // wappDispMsg's table.
  return withoutMark(table(wappHlpLabelMsg_, "disp", true).find(key));
}

// Removes only the first '~', so "~File" becomes "File". Null and highest strings come back
// unchanged.
String WinApp::withoutMark(String const& text) {
  if (text.isNull() || text.isHighest()) return text;
  long at = text.index('~');
  if (at < 0) return text;
  String plain(text);
  plain.delChar(at);
  return plain;
}

String WinApp::menuKeyText(long code) {
  // Codes whose high byte is 154 or 155 are shown as two keys. Any other code above 0xFF, and any
  // negative code, gives an empty String.
  bool twoBytes = (code >> 8) == 154 || (code >> 8) == 155;
  if (code < 0 || (code > 0xFF && !twoBytes)) return String();
  String name, out(" ");
  if (twoBytes) {
    out += Window::keyHelp(static_cast<unsigned char>(code >> 8), name);
    unsigned char second = static_cast<unsigned char>(code & 0xFF);
    out += " ";
    // A second byte that is a letter is shown as itself; any other byte is shown by its key help.
    if (std::isalpha(second))
      out += static_cast<char>(second);
    else
      out += Window::keyHelp(second, name);
    return out;
  }
  out += Window::keyHelp(static_cast<unsigned char>(code), name);
  return out;
}
