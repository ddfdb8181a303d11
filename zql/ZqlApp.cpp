// The windowed application (see ZqlApp.h).
#include "ZqlApp.h"

#include "HistoryFile.h"
#include "Msgs.h"
#include "ZqlCmds.h"
#include "ZqlWinInterface.h"

#include <winkit/CmdBases.h>
#include <winkit/CmdBinding.h>
#include <winkit/Desktop.h>
#include <winkit/EditView.h>
#include <winkit/FileCmds.h>
#include <winkit/Menu.h>
#include <winkit/Panel.h>
#include <winkit/StrHistory.h>
#include <winkit/View.h>
#include <winkit/WinCmd.h>

#include <zfound/Assert.h>
#include <zfound/FileOps.h>
#include <zfound/Format.h>
#include <zfound/Process.h>
#include <zfound/Report.h>
#include <zfound/Stream.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

String ZqlApp::historyError_;
ZqlApp* ZqlApp::live_ = nullptr;

namespace {

constexpr long kHistorySize = 20;
constexpr long kQueryInfoRows = 5;
constexpr long kLeave = -4;  // the frame's value of a menu item that leaves
char const* const kUserDir = ".zql";
char const* const kQueryFile = "queries.hst";
char const* const kCmdsFile = "cmds.hst";

// A text of the tool's catalogue section "disp" or of the toolkit's.
String itemText(char const* key, bool own) {
  return own ? Msgs::display(String(key)) : WinApp::wappDispMsg(String(key));
}

}  // namespace

ZqlApp::ZqlApp(int32_t debug) : WinApp(String("zqlapp")) {
  // Scripts are the user's text, in the locale's character set, as batch
  // zql reads them: the editor reads and writes its files so.
  Text::localeFiles(true);
  init();
  msgBinding_ = new CmdBinding;
  bindPosCmds(msgBinding_);
  msgView_ = new View(String(), new Text);
  msgView_->chgLabel(Msgs::display(String("MSGVIEW")));
  msgView_->dontExit(true);
  // The places of a 24 by 80 screen, grown with the screen: the whole width,
  // the editor taking the rows the messages leave.
  Window* root = Window::rootWindow();
  long H = root->height(), W = root->width();
  addView(msgView_, msgBinding_, H - 5, 2, 4, W - 2);
  // A text of no file until a script is loaded (then the file is held
  // and locked while it is edited).
  editView_ = new EditableView(String());
  editView_->chgLabel(Msgs::display(String("APPNAME")));
  addView(editView_, nullptr, 1, 2, std::max(1L, H - 10), W - 2);
  // The split as it stands now, kept across resizes (fitScreen): the
  // editor's rows and both views' widths follow the screen, the messages
  // keep their rows at its foot.
  split_ = {editView_->orgRowPos(),    editView_->orgColumn(), H - editView_->getHeight(), W - editView_->getWidth(),
            H - msgView_->orgRowPos(), msgView_->orgColumn(),  msgView_->getHeight(),      W - msgView_->getWidth()};

  if (!haveUserDirectory()) {
    CntrBox box(Msgs::error(String("FATALERR")), Msgs::error(String("CANTCONTINUE")));
    box.execute(0);
    stop(2);
  }
  String dir = userDirectory();
  queryHstPath_ = dir + "/" + kQueryFile;
  cmdsHstPath_ = dir + "/" + kCmdsFile;
  loadHistories();

  interface_ = new ZqlWinInterface(*msgView_);
  // A script's EXIT ends the process from inside a command: the histories
  // are written on the way out all the same.
  live_ = this;
  onStop(&ZqlApp::stopHook);
  if (debug != 0) msgView_->appendLine(formatText(toCharPtr(Msgs::display(String("DEBUGLEVEL"))), debug));
  Window::refresh();
}

void ZqlApp::stopHook() {
  ZqlApp* app = live_;
  live_ = nullptr;
  if (app != nullptr) app->storeHistories();
}

ZqlApp::~ZqlApp() {
  if (live_ == this) live_ = nullptr;
  storeHistories();
  FileLoad::setHistory(nullptr);
  FileSaveAs::setHistory(nullptr);
  FileInsert::setHistory(nullptr);
  delete interface_;
  interface_ = nullptr;
  delete queryHst_;
  delete fileHst_;
  delete insertHst_;
  // The views go with the frame's desktop, which never asks them for their
  // binding on the way; the binding itself goes here.
  delete msgBinding_;
}

String ZqlApp::userDirectory() {
  char const* home = std::getenv("HOME");
  return String(home ? home : "") + "/" + kUserDir;
}

bool ZqlApp::haveUserDirectory() {
  String dir = userDirectory();
  struct stat st;
  if (::stat(toCharPtr(dir), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  long answer;
  {
    MLDBox box(libMsg("MESSAGE"), formatText(toCharPtr(Msgs::error(String("ZQLDIR"))), kUserDir), 0);
    box.execute(0);
    box.unDisplay();
    answer = box.getOpt();
  }
  if (answer != 0 || ::mkdir(toCharPtr(dir), 0700) != 0) return false;
  msgView_->appendLine(Msgs::display(String("CREATEDIR")));
  return true;
}

void ZqlApp::loadHistories() {
  // A file that is there but cannot be read is said and left as it is: it
  // is not written over at the end.
  auto refused = [this](String const& path) {
    msgView_->appendLine(formatText(toCharPtr(Msgs::error(String("HSTNOTREAD"))), toCharPtr(path)));
    return String();
  };
  queryHst_ = new ExtStrHistory(kHistorySize, kQueryInfoRows);
  if (!loadHistoryFile(queryHstPath_, {queryHst_})) queryHstPath_ = refused(queryHstPath_);
  fileHst_ = new StrHistory(kHistorySize);
  insertHst_ = new StrHistory(kHistorySize);
  FileLoad::setHistory(fileHst_);
  FileSaveAs::setHistory(fileHst_);
  FileInsert::setHistory(insertHst_);
  FileLoad::setFilter(String("*.sql"));
  FileSaveAs::setFilter(String("*.sql"));
  FileInsert::setFilter(String("*.sql"));
  if (!loadHistoryFile(cmdsHstPath_, {fileHst_, insertHst_})) cmdsHstPath_ = refused(cmdsHstPath_);
}

void ZqlApp::storeHistories() {
  historyError_ = String();
  if (queryHst_ == nullptr) return;
  String why;
  auto failed = [&why] {
    if (!historyError_.isNull()) historyError_ += "; ";
    historyError_ += why;
  };
  if (!queryHstPath_.isNull() && !storeHistoryFile(queryHstPath_, {queryHst_}, why)) failed();
  if (!cmdsHstPath_.isNull() && !storeHistoryFile(cmdsHstPath_, {fileHst_, insertHst_}, why)) failed();
}

ZqlWinInterface& ZqlApp::zqlInterface() {
  ZF_ASSERT(interface_ != nullptr);
  return *interface_;
}

ExtStrHistory& ZqlApp::getExtStrHistory() {
  ZF_ASSERT(queryHst_ != nullptr);
  return *queryHst_;
}

View& ZqlApp::msgView() {
  ZF_ASSERT(msgView_ != nullptr);
  return *msgView_;
}

void ZqlApp::setSrvOpts(bool force, bool warningsAsErrors, SelectMode mode) {
  Environ& env = zqlInterface().getEnviron();
  auto report = [this](int32_t result, char const* key, int32_t value) {
    if (result != 0)
      msgView_->appendLine(Msgs::error(String(key)));
    else
      msgView_->appendLine(formatText(toCharPtr(Msgs::display(String(key))), value));
    return result == 0;
  };
  if (force != force_ && report(env.setExplain(force), "FORCEOPT", force ? 1 : 0)) force_ = force;
  if (warningsAsErrors != warningsAsErrors_ &&
      report(env.warningsAre(warningsAsErrors), "WARNOPT", warningsAsErrors ? 1 : 0))
    warningsAsErrors_ = warningsAsErrors;
  if (int32_t(mode) != selectMode_ && report(env.selectModeIs(mode), "SELECTMODE", int32_t(mode)))
    selectMode_ = int32_t(mode);
}

void ZqlApp::fitScreen() {
  WinApp::fitScreen();
  // The frame tiles the views in equal parts; while the desktop shows the
  // editor and the messages alone, they take their own split again.
  Desktop* d = getDesktop();
  if (d->getViews() == 2 && d->viewAt(0) != nullptr && d->viewAt(1) != nullptr && editView_->isActive() &&
      msgView_->isActive() && (d->viewAt(0) == editView_ || d->viewAt(1) == editView_) &&
      (d->viewAt(0) == msgView_ || d->viewAt(1) == msgView_)) {
    Window* root = Window::rootWindow();
    long H = root->height(), W = root->width();
    long msgRow = std::max(1L, H - split_.msgRowsLess);
    editView_->chgOrgSize(split_.editRow, split_.editCol,
                          std::max(1L, std::min(H - split_.editRowsLess, msgRow - split_.editRow - 2)),
                          std::max(1L, W - split_.editColsLess));
    msgView_->chgOrgSize(msgRow, split_.msgCol, std::max(1L, std::min(split_.msgRows, H - msgRow - 2)),
                         std::max(1L, W - split_.msgColsLess));
    Window::redraw();
    d->getCurrView()->redraw();
  }
  fitResultWindow();
}

void ZqlApp::loadFile(String const& name) {
  View* v = getDesktop()->currentOrNull();
  if (v == nullptr) return;
  v->load(name);
  v->chgLabel(Msgs::display(String("APPNAME")));
}

void ZqlApp::openFile(String const& name) {
  editView_->load(name);
  editView_->chgLabel(name);
  if (getDesktop()->currentOrNull() != editView_) getDesktop()->setAsCurrent(editView_);
}

void ZqlApp::keepWork() {
  WinApp::keepWork();
  if (editView_->getTextName().isNull()) keepUnsent(this, editView_);
}

String ZqlApp::getHlpContents(String const& name) {
  String text = WinApp::getHlpContents(name);
  if (!text.isHighest()) return text;
  return Msgs::help(name);
}

String ZqlApp::getHlpLabel(String const& name) {
  String text = WinApp::getHlpLabel(name);
  if (!text.isHighest()) return text;
  return withoutMark(Msgs::helpLabel(name));
}

void ZqlApp::bindCmds() {
  WinApp::bindCmds();
  CmdBinding* special = getSpecialKeyBinding();
  special->bindMenu(wappDispMsg(String("SYSKEY")));
  special->bindMenu(wappDispMsg(String("FILEKEY")));
  special->bindMenu(wappDispMsg(String("EDITKEY")));
  special->bindMenu(Msgs::display(String("QUERYKEY")));
  special->bindMenu(Msgs::display(String("CONFIGKEY")));
  special->bindMenu(wappDispMsg(String("DSKTKEY")));
  special->bindMenu(wappDispMsg(String("HELPKEY")));
  bindQueryCmds(getDefViewBinding(), getAppBinding());
  bindDesktopCmds(getAppBinding());
  bindSysCmds(getAppBinding());
}

long ZqlApp::itemCode(long id) {
  long key = WinCmd::getEventId(id);
  if (key >= 0 && (getAppBinding()->getCmdId(key) == id || getDefViewBinding()->getCmdId(key) == id)) return key;
  long code = id | WinCmd::kNoKey;
  getAppBinding()->bind(code, id);
  return code;
}

void ZqlApp::addMenu(String const& text, String const& key, char const* const* items, size_t n, bool own) {
  // The title's hot key is the letter of its menu key, so that the key that
  // opens the menu bar also opens this menu.
  String title = text;
  if (title.index('~') < 0 && !key.isNull() && !key.isHighest() && key.length() > 0) {
    char k = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    for (long i = 0; i < title.length(); ++i)
      if (std::tolower(static_cast<unsigned char>(title[i])) == k) {
        title.insChar('~', i);
        break;
      }
  }
  auto menu = std::make_unique<PoppableMenu>(-1, -1, true);
  for (size_t i = 0; i < n; ++i) {
    if (items[i] == nullptr) {
      *menu << MenuItem(String(), '~', 0);
      continue;
    }
    String name(items[i]);
    bool ownText =
        own || std::strncmp(items[i], "Query", 5) == 0 || name == String("DataSelector") || name == String("ZqlAbout");
    if (name == String("AppExit")) {
      MenuItem item(itemText("AppExit", false), kLeave, '~', 0);
      item.setSecText(menuKeyText(0x9B78));
      *menu << item;
      continue;
    }
    char const* command = name == String("BlockDel") ? "BlockDelete" : items[i];
    long id = WinCmd::findCmd(command);
    if (id < 0) continue;
    long code = itemCode(id);
    MenuItem item(itemText(items[i], ownText), code, '~', 0);
    item.setSecText(menuKeyText(WinCmd::getEventId(id)));
    *menu << item;
  }
  getMenuBar()->addItem(MenuItem(title, *menu, '~', 0));
  menus_.push_back(std::move(menu));
}

void ZqlApp::loadMenus() {
  WinApp::loadMenus();
  static char const* const kSystem[] = {"ZqlAbout",   nullptr,          "SysCalculator", "SysPrintScreen",
                                        "SysCharSet", "SysDsktRefresh", nullptr,         "SysGotoShell"};
  static char const* const kFile[] = {"FileLoad",       "FileReload", "FileSaveAs", "FileInsert",
                                      "FileChgWorkDir", nullptr,      "AppExit"};
  static char const* const kEdit[] = {"BlockBegin", "BlockEndMode", "BlockCut",  "BlockPaste",
                                      "BlockDel",   "BlockClear",   "BlockCopy", "QueryClear"};
  static char const* const kQuery[] = {"QueryProcess", "QueryAdd",      "QueryNext",
                                       "QueryPrev",    "QuerySelector", "DataSelector"};
  static char const* const kConfig[] = {"CfgSrvOpts", "CfgVariables"};
  static char const* const kDesktop[] = {"DsktNext",    "DsktPrev", "DsktSelect", nullptr,    "DsktMosaic",
                                         "DsktCascade", nullptr,    "ViewSize",   "ViewMove", "ViewZoom"};
  static char const* const kHelp[] = {"HelpHelp", "HelpIndex"};
  addMenu(String(" "), wappDispMsg(String("SYSKEY")), kSystem, std::size(kSystem), false);
  addMenu(wappDispMsg(String("FILE")), wappDispMsg(String("FILEKEY")), kFile, std::size(kFile), false);
  addMenu(wappDispMsg(String("EDIT")), wappDispMsg(String("EDITKEY")), kEdit, std::size(kEdit), false);
  addMenu(Msgs::display(String("QUERY")), Msgs::display(String("QUERYKEY")), kQuery, std::size(kQuery), true);
  addMenu(Msgs::display(String("CFG")), Msgs::display(String("CONFIGKEY")), kConfig, std::size(kConfig), true);
  addMenu(wappDispMsg(String("DSKT")), wappDispMsg(String("DSKTKEY")), kDesktop, std::size(kDesktop), false);
  addMenu(wappDispMsg(String("HELP")), wappDispMsg(String("HELPKEY")), kHelp, std::size(kHelp), false);
}
