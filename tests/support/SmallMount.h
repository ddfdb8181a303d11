// A small file system (tmpfs) mounted on a test's directory for the
// test's length, and a file that fills what is left of it: a full disk
// under a running server. Mounting needs root; mounted() tells whether it
// worked, so that a test can skip where the machine does not allow it.
#pragma once

#include <sys/mount.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace zftest {

class SmallMount {
public:
  // Mounts a tmpfs of `size` ("4m") on `dir`, which must exist.
  SmallMount(std::string dir, char const* size) : dir_(std::move(dir)) {
    std::string const opts = std::string("size=") + size + ",mode=0700";
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, opts.c_str()) == 0;
  }
  ~SmallMount() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallMount(SmallMount const&) = delete;
  SmallMount& operator=(SmallMount const&) = delete;
  bool mounted() const { return mounted_; }
  // Fills what is left with a file of its own; remove() gives it back.
  void fill() {
    FILE* f = std::fopen(filler().c_str(), "w");
    if (f == nullptr) return;
    std::string const block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {}
    std::fclose(f);
  }
  void remove() { std::filesystem::remove(filler()); }

private:
  std::string filler() const { return dir_ + "/filler"; }
  std::string dir_;
  bool mounted_ = false;
};

}  // namespace zftest
