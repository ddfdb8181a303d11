// A source text read whole: only a regular file, never past the limit, and
// nothing kept of a refused one.
#include <zfound/SourceText.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "TestSupport.h"

namespace {

TEST(SourceTextTest, OnlyARegularFileWithinTheLimitIsRead) {
  zftest::TempDir dir;
  zftest::makeRefusedSources(dir.path(), "src", 11);
  dir.write("ten.src", "0123456789");
  ASSERT_EQ(mkfifo(dir.file("fifo.src").c_str(), 0600), 0);
  struct Case {
    char const* name;
    SourceRead result;
    int error;  // errno for NotOpened
  };
  for (Case const& c : {Case{"ten", SourceRead::Ok, 0}, Case{"big", SourceRead::TooLarge, 0},
                        Case{"dir", SourceRead::NotOpened, EISDIR}, Case{"zero", SourceRead::NotOpened, EINVAL},
                        Case{"fifo", SourceRead::NotOpened, EINVAL}, Case{"missing", SourceRead::NotOpened, ENOENT}}) {
    SCOPED_TRACE(c.name);
    std::string text = "left over";
    errno = 0;
    // A pipe is refused without being opened: the read would wait for a
    // writer that never comes.
    SourceRead got = readSourceText(dir.file(std::string(c.name) + ".src").c_str(), 10, text);
    int const error = errno;
    EXPECT_EQ(got, c.result);
    if (c.error != 0) {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(text, c.result == SourceRead::Ok ? "0123456789" : "");
  }
  // A file whose length shows only as it is read (its size 0, as under
  // /proc) is refused once the read passes the limit, and nothing is kept.
  std::string text = "left over";
  EXPECT_EQ(readSourceText("/proc/self/status", 10, text), SourceRead::TooLarge);
  EXPECT_EQ(text, "");
  EXPECT_EQ(readSourceText("/proc/self/status", size_t(1) << 20, text), SourceRead::Ok);
  EXPECT_EQ(text.rfind("Name:", 0), 0u);
}

}  // namespace
