// The application base class, the argument parsing step of the common entry
// and FramedObject's role checks.
#include <gtest/gtest.h>

#include <zfound/AppMain.h>
#include <zfound/CVApp.h>
#include <zfound/Process.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "ChildRun.h"

using zftest::runInChild;
using zftest::RunResult;

namespace {

// Starts up in the (forked) caller with the given arguments, which stay alive
// for the process.
void startWith(std::vector<std::string> words) {
  // Static, so the strings and the char pointers handed to startUp stay valid for the rest of the
  // forked process, which may keep argv after this function returns.
  static std::vector<std::string> store;
  static std::vector<char*> vec;
  store = std::move(words);
  // Each pointer points into a string's own buffer, and store is not resized after this loop, so
  // the pointers stay valid.
  for (auto& w : store) vec.push_back(w.data());
  // Ends argv with a null pointer, as a C main receives it; argc counts only the words, so
  // {"prog", "-x"} gives argc 2 over three entries.
  vec.push_back(nullptr);
  int argc = int(store.size());
  char** argv = vec.data();
  startUp(String("prog"), argc, argv);
}

// Overrides nothing, so execute and mainObject take CVApp's default paths.
class Plain : public CVApp {};

}  // namespace

TEST(CVApp, DefaultExecuteWithoutUserMainIsAFatalReport) {
  // Runs in a child because the expected fatal report ends the process; returning 50 or 51 would
  // show that the report returned instead, and whether execute gave -1.
  RunResult r = runInChild([] {
    startWith({"prog"});
    Plain app;
    int32_t code = app.execute();
    return code == -1 ? 50 : 51;  // reached only if the report returned
  });
  // Status 1 with the text on standard error means the report stopped the child before either
  // return.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("You should specify one of the following methods:\n"
                       "CVApp::mainObject(), CVApp::execute() or UserMain()"),
            std::string::npos)
      << r.err;
  // Runs in the test process itself, without start-up: the default mainObject gives null.
  EXPECT_EQ(Plain().mainObject(), nullptr);
}

TEST(CVApp, ProgramWithoutOptionsParsesNothing) {
  // This test program has no application class: no option parser, no build
  // text, no application object.
  EXPECT_EQ(getAppCmdLine(), nullptr);
  EXPECT_TRUE(getAppCompileData().isNull());
  EXPECT_EQ(createAppRootClass(), nullptr);
  // Start-up and parsing happen only in the child, so the test process keeps its own argument
  // state.
  RunResult r = runInChild([] {
    startWith({"prog", "-x", "--long", "file"});
    int rc = parseAppArgs();
    // Untouched means parseAppArgs returned 0 and all four words are still in place, options
    // included, since no parser consumed them.
    bool untouched = rc == 0 && argCnt() == 4 && argVal(1) == "-x" && argVal(3) == "file";
    return untouched && !crackerClient() && !CrackerClient() ? 0 : 1;
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST(CVApp, StartNameFromClassOrFirstArgument) {
  struct Case {
    char const* name;
    char const* version;
    char const* argv0;
    char const* start;
  };
  // With a name, the start name is name-version or the name alone; without one, it is built from
  // argv0's last path component, e.g. /usr/x/tool.bin with version 1.0 gives tool-1.0, while
  // /links/srv-2.0 keeps its own suffix.
  Case const cases[] = {
      {"ombrel", "1.1.1", "/x/whatever", "ombrel-1.1.1"}, {nullptr, "1.0", "/usr/x/tool.bin", "tool-1.0"},
      {nullptr, nullptr, "/usr/x/tool.bin", "tool"},      {nullptr, nullptr, "/links/srv-2.0", "srv-2.0"},
      {nullptr, nullptr, "my-tool", "my-tool"},           {"named", nullptr, "x", "named"},
  };
  for (Case const& c : cases) {
    String got = appStartName(String(c.name), String(c.version), c.argv0);
    EXPECT_EQ(got, c.start) << c.argv0;
  }
}

TEST(FramedObject, RolesChangeOnlyThroughNone) {
  // A fresh object has remote id -1, no main frame, neither front end, and INT32_MIN as its
  // main-loop result.
  FramedObject f;
  EXPECT_EQ(f.remoteId(), -1);
  EXPECT_EQ(f.mainFrame(), nullptr);
  EXPECT_FALSE(f.canUseWxWindows());
  EXPECT_FALSE(f.canUseCracker());
  EXPECT_EQ(f.wxWindowsMainLoop(), INT32_MIN);
  f.setRemoteId(7);
  // The copy carries the remote id 7 across.
  FramedObject copy(f);
  EXPECT_EQ(copy.remoteId(), 7);
  // Both ids go back to -1 before the objects are destroyed; a new role is accepted only from -1.
  f.setRemoteId(-1);
  copy.setRemoteId(-1);
  EXPECT_EQ(f.remoteId(), -1);

  struct Case {
    char const* what;
    std::function<void()> act;
  };
  // Each action runs in its own child; what is the text expected on that child's standard error.
  Case const failing[] = {
      {"id==(-1) || remoteId()==(-1)",
       [] {
         FramedObject o;
         o.setRemoteId(7);
         o.setRemoteId(5);
       }},
      {"!mainFrame() || !frame",
       [] {
         FramedObject o;
         // These pointer values are never dereferenced here, only tested against null by the role
         // check.
         o.setMainFrame(reinterpret_cast<wxFrame*>(8));
         o.setMainFrame(reinterpret_cast<wxFrame*>(16));
       }},
      {"remoteId()==(-1)",
       [] {
         FramedObject o;
         // The id is never reset to -1 before o goes out of scope, and the expected report is
         // remoteId()==(-1).
         o.setRemoteId(3);
       }},
      {"Program reached an invalid address",
       [] {
         FramedObject o;
         o.wxWindowsCreate();
       }},
  };
  for (Case const& c : failing) {
    // Capturing c by reference is sound because the child runs and finishes within this call.
    RunResult r = runInChild([&] {
      startWith({"prog"});
      c.act();
      return 0;
    });
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_NE(r.err.find(c.what), std::string::npos) << r.err;
  }
}
