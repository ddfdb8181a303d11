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
#include <zfound/Exception.h>
#include <zfound/Format.h>
#include <zfound/Message.h>
#include <zfound/Process.h>
#include <zfound/Report.h>

#include <strings.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {
ZqlInterface* live = nullptr;
Environ* liveEnv = nullptr;

// The schema of a text that is one DATABASE statement ("DATABASE name;",
// the keyword in any case, the name perhaps quoted); null for any other.
String databaseNamed(String const& text) {
  if (text.isNull()) return String();
  std::string t(toCharPtr(text), size_t(text.length()));
  std::vector<std::string> words;
  std::string word;
  for (char c : t + " ") {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ';') {
      if (!word.empty()) words.push_back(word);
      word.clear();
      if (c == ';') words.push_back(";");
    } else {
      word += c;
    }
  }
  if (words.size() != 3 || words[2] != ";" || strcasecmp(words[0].c_str(), "DATABASE") != 0) return String();
  std::string name = words[1];
  if (name.size() >= 2 && (name.front() == '"' || name.front() == '\'') && name.back() == name.front())
    name = name.substr(1, name.size() - 2);
  return name.empty() ? String() : String(name.c_str());
}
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
  return connectAgain("ENGINEAGAIN");
}

bool ZqlInterface::connectAgain(char const* key, bool sayLost) {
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
  // The schema chosen before, where the new connection can open it.
  bool const chosen = !schema_.isNull() && env_->schemaIs(schema_) == 0;
  schemaLost_ = String();
  if (!schema_.isNull() && !chosen) {
    // The engine's own words when it gave them (an invalid-data refusal).
    Exception const& why = Exception::last();
    auto const* refused = dynamic_cast<InvalidData const*>(&why);
    schemaLost_ = refused != nullptr ? refused->description() : why.message();
    if (schemaLost_.isNull())
      schemaLost_ = formatText(toCharPtr(Msgs::error(String("SCHEMALOST"))), toCharPtr(schema_));
    if (!sayLost) return true;
  }
  if (chosen)
    msgfmt(String("Message"), formatText(toCharPtr(Msgs::display(String(key) + "SCH")), toCharPtr(schema_)));
  else
    msgfmt(String("Message"), Msgs::display(String(key)));
  return true;
}

bool ZqlInterface::databaseServerGone() const {
  std::string const said = toCharPtr(libMsg("SERVERDEAD", ""));
  std::string const text = error_.isNull() ? std::string() : toCharPtr(error_);
  size_t const gap = said.find("%s");
  if (gap == std::string::npos || said.empty()) return false;
  size_t const head = text.find(said.substr(0, gap));
  return head != std::string::npos && text.find(said.substr(gap + 2), head + gap) != std::string::npos;
}

bool ZqlInterface::workerLost() const {
  // The text the engine's stand-in answers for a worker that ended.
  static char const kLost[] = "the query engine's worker for this client";
  return !error_.isNull() && std::string(toCharPtr(error_)).find(kLost) != std::string::npos;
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
    // The schema a DATABASE statement chose, to be chosen again on a new
    // connection.
    if (auto* std = dynamic_cast<ZQLStdCmd*>(s)) {
      String const chosen = databaseNamed(std->text());
      if (!chosen.isNull()) schema_ = chosen;
    }
  }
  return true;
}

void ZqlInterface::delCommand(int32_t index) {
  if (index >= 0 && index < int32_t(commands_.size())) commands_.erase(commands_.begin() + index);
}
