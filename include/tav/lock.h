// A mutex that every build has: the 32-bit Windows cross toolchain's
// thread model has no std::mutex, so that build takes a slim
// reader/writer lock of the system instead.
#ifndef TAV_LOCK_H
#define TAV_LOCK_H

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
class tav_mutex {
 public:
  tav_mutex() { InitializeSRWLock(&l_); }
  tav_mutex(const tav_mutex &) = delete;
  tav_mutex &operator=(const tav_mutex &) = delete;
  void lock() { AcquireSRWLockExclusive(&l_); }
  void unlock() { ReleaseSRWLockExclusive(&l_); }

 private:
  SRWLOCK l_;
};
#else
#include <mutex>
class tav_mutex {
 public:
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }

 private:
  std::mutex m_;
};
#endif

// Holds the lock for the scope it lives in.
class tav_guard {
 public:
  explicit tav_guard(tav_mutex &m) : m_(m) { m_.lock(); }
  ~tav_guard() { m_.unlock(); }
  tav_guard(const tav_guard &) = delete;
  tav_guard &operator=(const tav_guard &) = delete;

 private:
  tav_mutex &m_;
};

#endif
