// SmallBytes: a byte buffer held inside the object up to N bytes and on
// the heap beyond, for the copies a request path makes of keys, record
// images and field values: the common sizes cost no allocation.
//
// Invariants: size() bytes are valid at data(); they lie in the inline
// area while size() <= N, else in the heap block. Copies copy the bytes.
#pragma once

#include <cstddef>
#include <cstring>
#include <vector>

template <size_t N>
class SmallBytes {
public:
  SmallBytes() = default;
  // n zero bytes.
  explicit SmallBytes(size_t n) { resize(n); }
  // A copy of the n bytes at p.
  SmallBytes(char const* p, size_t n) { assign(p, n); }
  SmallBytes(SmallBytes const& o) { assign(o.data(), o.size()); }
  SmallBytes& operator=(SmallBytes const& o) {
    if (this != &o) assign(o.data(), o.size());
    return *this;
  }

  // The n bytes at p (p may be null when n is 0).
  void assign(char const* p, size_t n) {
    place(n);
    if (n > 0) std::memmove(data(), p, n);
  }
  // n zero bytes.
  void resize(size_t n) {
    place(n);
    if (n > 0) std::memset(data(), 0, n);
  }

  char* data() { return n_ <= N ? inline_ : heap_.data(); }
  char const* data() const { return n_ <= N ? inline_ : heap_.data(); }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }

private:
  // Makes room for n bytes (contents undefined) and sets the size.
  void place(size_t n) {
    if (n > N && heap_.size() < n) heap_.resize(n);
    n_ = n;
  }

  size_t n_ = 0;
  char inline_[N];
  std::vector<char> heap_;
};
