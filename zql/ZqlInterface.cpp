// The script interface (see ZqlInterface.h).
#include "ZqlInterface.h"

#include "Environ.h"
#include "Msgs.h"
#include "script/MacTable.h"
#include "script/Source.h"
#include "script/VarTable.h"

#include <zfound/Assert.h>
#include <zfound/Charset.h>
#include <zfound/DbConnection.h>
#include <zfound/Process.h>
#include <zfound/Report.h>

#include <cstdio>
#include <string>

namespace {
ZqlInterface* live = nullptr;
Environ* liveEnv = nullptr;
}  // namespace

void ZqlInterface::stopHook() {
  // The engine's objects go before the process does.
  std::fflush(stdout);
  Environ* env = liveEnv;
  liveEnv = nullptr;
  delete env;
}

ZqlInterface::ZqlInterface(bool engineEndsProgram) : engineEndsProgram_(engineEndsProgram) {
  env_ = new Environ(engineEndsProgram);
  if (!env_->connected()) {
    String why = env_->errorDesc();
    delete env_;
    env_ = nullptr;
    // The text is an argument, not the format: a '%' in it stays as it is.
    error(String("%s"), why.isNull() ? "CANTFINDZQLSRV" : toCharPtr(why));
    stop(1);  // in case the fatal handler returns
  }
  createMacrosTab();
  setZqlVarTable(new ZqlVarTable);
  live = this;
  liveEnv = env_;
  onStop(&ZqlInterface::stopHook);
  // Statements show their messages the interface's way.
  setStatementMessages([](String const& title, String const& text) {
    if (live != nullptr) live->msgfmt(title, text);
  });
}

ZqlInterface::~ZqlInterface() {
  delete zqlVarTable();
  setZqlVarTable(nullptr);
  deleteMacrosTab();
  for (ZQLScriptCmd* c : commands_) delete c;
  commands_.clear();
  if (liveEnv == env_) liveEnv = nullptr;
  delete env_;
  env_ = nullptr;
  if (live == this) {
    live = nullptr;
    setStatementMessages(nullptr);
  }
}

void ZqlInterface::msgfmt(String const& title, String const& text) {
  std::fflush(stdout);
  std::string line = std::string(title.isNull() ? "" : toCharPtr(title)) + " " + (text.isNull() ? "" : toCharPtr(text));
  std::fprintf(stderr, "%s\n", zfcharset::toLocale(line).c_str());
  std::fflush(stderr);
}

bool ZqlInterface::engineGone() const {
  return env_ == nullptr || env_->conn() == nullptr || !env_->conn()->serverAlive();
}

bool ZqlInterface::findEngine() {
  // A batch run's requests end the program when the engine has stopped.
  if (engineEndsProgram_ || !engineGone()) return true;
  // The old connection goes first, so that the new one is not that one
  // found again in the process's list.
  Environ::Options options = env_ ? env_->options() : Environ::Options();
  if (liveEnv == env_) liveEnv = nullptr;
  delete env_;
  env_ = new Environ(false);
  liveEnv = env_;
  if (!env_->connected()) {
    error_ = Msgs::error(String("ENGINEGONE"));
    return false;
  }
  env_->setOptions(options);
  msgfmt(String("Message"), Msgs::display(String("ENGINEAGAIN")));
  return true;
}

Environ& ZqlInterface::getEnviron() {
  ZF_ASSERT(env_ != nullptr);
  return *env_;
}

int32_t ZqlInterface::runCommand(String const& text, OutputType output, int32_t dest) {
  ZF_ASSERT(!text.isNull());
  statementsRun_ = 0;
  failedOrigin_ = -1;
  if (!findEngine()) return -1;
  auto* cmd = new ZQLScriptCmd;
  cmd->set(text);
  releaseTokens();
  errorLine_ = 0;
  bool parsed = cmd->parse() == 0;
  if (parsed && exec(cmd, output, dest)) {
    commands_.push_back(cmd);
    return int32_t(commands_.size()) - 1;
  }
  if (!parsed) error_ = cmd->errorDesc();
  delete cmd;
  return -1;
}

int32_t ZqlInterface::runCommand(int32_t index, OutputType output, int32_t dest) {
  errorLine_ = 0;
  statementsRun_ = 0;
  failedOrigin_ = -1;
  if (index < 0 || index >= int32_t(commands_.size())) return -1;
  if (!findEngine()) return -1;
  return exec(commands_[size_t(index)], output, dest) ? index : -1;
}

bool ZqlInterface::exec(ZQLScriptCmd* cmd, OutputType output, int32_t dest) {
  statementsRun_ = 0;
  failedOrigin_ = -1;
  for (Statement* s : cmd->exe()) {
    s->config(output, dest, env_);
    if (s->run() != 0) {
      error_ = s->errorDesc();
      errorLine_ = s->line();
      failedOrigin_ = s->origin();
      return false;
    }
    ++statementsRun_;
  }
  return true;
}

void ZqlInterface::delCommand(int32_t index) {
  if (index >= 0 && index < int32_t(commands_.size())) commands_.erase(commands_.begin() + index);
}
