// Read-once values that every thread of a process may share.
//
// The library keeps many process-wide answers that are read from the
// kernel on first use and kept (some only once a usable value was seen).
// All of them go through the two types below, so that one piece of code
// decides how such a value is published between threads:
//
//  - PublishFlag guards data written once and then only read: the first
//    caller of publish() writes it, callers that arrive meanwhile wait for
//    that write (a copy of a few bytes, never a kernel read), and a reader
//    that sees the flag set also sees everything written before it.
//  - ReadOnce<T> is a value of trivially copyable T behind such a flag.
//    Threads that find it empty at the same time each compute the value
//    (reading the same attribute twice gives the same answer), and the
//    first one to finish keeps it; every caller then answers the kept one.
//
// Computing happens outside any lock, so a fill may call other read-once
// queries (or the same one again) without deadlock.  reset() and copying
// are the test seams that return a state object to its first-use state;
// they must not run while another thread uses the value.
#ifndef ZEL_UTIL_READ_ONCE_H
#define ZEL_UTIL_READ_ONCE_H

#include <sched.h>

#include <atomic>
#include <type_traits>

namespace zel::util {

class PublishFlag {
 public:
  PublishFlag() = default;
  PublishFlag(const PublishFlag& other) : state_(other.state_.load(std::memory_order_relaxed)) {}
  PublishFlag& operator=(const PublishFlag& other) {
    state_.store(other.state_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
  }

  bool published() const { return state_.load(std::memory_order_acquire) == kPublished; }

  // Runs WRITE unless the data is published or being published; answers
  // once it is published, by this call or another one.
  template <class Write>
  void publish(Write&& write) {
    int expected = kEmpty;
    if (state_.compare_exchange_strong(expected, kWriting, std::memory_order_acquire)) {
      write();
      state_.store(kPublished, std::memory_order_release);
      return;
    }
    while (state_.load(std::memory_order_acquire) != kPublished) sched_yield();
  }

  void reset() { state_.store(kEmpty, std::memory_order_relaxed); }

 private:
  enum : int { kEmpty, kWriting, kPublished };
  std::atomic<int> state_{kEmpty};
};

template <class T>
class ReadOnce {
  static_assert(std::is_trivially_copyable_v<T>, "a read-once value is copied into place");

 public:
  // The kept value; otherwise FILL(T& out) computes one and answers whether
  // it is to be kept (a value that is not kept is answered this time only).
  template <class Fill>
  T get(Fill&& fill) {
    if (flag_.published()) return value_;
    T fresh{};
    if (!fill(fresh)) return fresh;
    return keep(fresh);
  }

  // Keeps V unless a value is kept already; answers the kept value.
  T keep(const T& v) {
    flag_.publish([&] { value_ = v; });
    return value_;
  }

  // True, with the value in *OUT, once a value is kept.
  bool kept(T* out) const {
    if (!flag_.published()) return false;
    *out = value_;
    return true;
  }

  void reset() {
    flag_.reset();
    value_ = T{};
  }

 private:
  PublishFlag flag_;
  T value_{};
};

}  // namespace zel::util

#endif  // ZEL_UTIL_READ_ONCE_H
