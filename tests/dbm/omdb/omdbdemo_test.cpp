// The quick start's program omdbdemo against a real server: it runs again
// on the schema an earlier run left, keeps the server with --keep and stops
// it otherwise, names a failure with its error number and text, and answers
// --help and a wrong command line with its usage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestServer.h"
#include "TestSupport.h"

namespace {

zftest::RunResult demo(zftest::TestServer& server, std::vector<std::string> args) {
  args.insert(args.begin(), zftest::binPath("omdbdemo"));
  std::map<std::string, std::string> env = {{"OMBREL", server.dir().path()}};
  return zftest::runProgram(args, "", env);
}

size_t count(std::string const& text, std::string const& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(OmdbDemo, RunsTwiceOnItsSchemaAndStopsTheServerOnlyWithoutKeep) {
  zftest::TestServer server;
  ASSERT_TRUE(server.start()) << server.log();
  std::string const path = server.name() + "/shop";

  zftest::RunResult first = demo(server, {"--keep", path});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("schema " + path + " created"), std::string::npos) << first.out;
  EXPECT_EQ(count(first.out, "record by key: "), 3u) << first.out;
  // Values in their display forms, and each refusal with its reason.
  EXPECT_NE(first.out.find("record by key: code 2, name notebook, price 3.50, created 2"), std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("refused: Field price (num(8,2)): \"0.95\" is not the whole number of hundredths that SFld "
                           "takes (\"95\"); SDspFld takes \"0.95\"\n"),
            std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("refused: Schema shop, table item: the record is not written: Field code may not be "
                           "empty.\n"),
            std::string::npos)
      << first.out;
  EXPECT_EQ(first.err.find("Warning"), std::string::npos) << first.err;
  EXPECT_EQ(count(first.out, "record by cursor: "), 3u) << first.out;
  EXPECT_NE(first.out.find("the server keeps running"), std::string::npos) << first.out;
  EXPECT_TRUE(server.running());

  zftest::RunResult second = demo(server, {path});
  ASSERT_EQ(second.status, 0) << second.out << second.err;
  EXPECT_NE(second.out.find("schema " + path + " opened"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("table item of an earlier run dropped"), std::string::npos) << second.out;
  EXPECT_EQ(count(second.out, "record by cursor: "), 3u) << second.out;
  EXPECT_NE(second.out.find("asked the server to stop"), std::string::npos) << second.out;
  EXPECT_EQ(server.wait(), 0) << server.log();
}

TEST(OmdbDemo, AFailureNamesItsErrorNumberAndText) {
  zftest::TestServer server;
  // No server of that name is configured: the schema cannot be reached.
  zftest::RunResult r = demo(server, {"nosuchserver/shop"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("CreateSchema failed (error number 2: the database server nosuchserver has no configuration "
                       "file (" +
                       server.configFile().substr(0, server.configFile().rfind('/') + 1) + "nosuchserver.sv: No such"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Message not found"), std::string::npos) << r.err;
}

TEST(OmdbDemo, AnswersHelpAndRefusesAWrongCommandLine) {
  zftest::TestServer server;
  zftest::RunResult help = demo(server, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: omdbdemo [--keep] [SERVER/SCHEMA]", 0), 0u) << help.out;
  for (std::vector<std::string> const& bad : {std::vector<std::string>{"--frob"}, {"a/b", "c/d"}}) {
    zftest::RunResult r = demo(server, bad);
    EXPECT_EQ(r.status, 2) << bad[0];
    EXPECT_NE(r.err.find("usage: omdbdemo"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
}

}  // namespace
