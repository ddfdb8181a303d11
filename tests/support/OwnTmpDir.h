// Gives a test program a temporary directory of its own, made at its start
// and removed at its end, as TMPDIR for everything it makes and starts.
// The editors keep their preserve files in TMPDIR and offer back at their
// start what they find there: a file left in the shared directory by
// another run (one killed mid-edit) would be offered to this program's
// editors and take the keys meant for them.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>

#include "TestSupport.h"

namespace zftest {

class OwnTmpDir : public ::testing::Environment {
public:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    // Open to every user as the shared directory is: tests that run a
    // step as another user make their files under it.
    ::chmod(dir_->path().c_str(), 01777);
    ::setenv("TMPDIR", dir_->path().c_str(), 1);
  }
  void TearDown() override { dir_.reset(); }

private:
  std::unique_ptr<TempDir> dir_;
};

inline ::testing::Environment* const ownTmpDir = ::testing::AddGlobalTestEnvironment(new OwnTmpDir);

}  // namespace zftest
