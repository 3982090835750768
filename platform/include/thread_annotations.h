// Clang's thread-safety attributes, and mutexes and lock guards that carry them, so that a clang
// build with -Wthread-safety (VG_THREAD_SAFETY) checks the lock rules that the headers write down:
// a field marked GUARDED_BY(m) is touched only with m held, a method marked REQUIRES(m) is called
// only with m held. Under GCC the attributes are empty and the types are the standard mutexes and
// guards.
//
// vg::Mutex is a std::mutex that the analysis knows as a lock. vg::MutexLock holds one for its
// scope (unlock() lets go early; the destructor then leaves it alone). vg::RecursiveMutex and
// vg::RecursiveMutexLock are the same for a std::recursive_mutex; vg::SharedMutex is a
// std::shared_mutex, held by vg::WriterLock or vg::ReaderLock. A std::condition_variable_any
// waits on the MutexLock itself (it releases the mutex while waiting and takes it back before
// returning). Write such waits as a loop around wait() rather than with a predicate lambda, which
// the analysis reads without the lock.
#pragma once

#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define VG_THREAD_ANNOTATION(attribute) __attribute__((attribute))
#else
#define VG_THREAD_ANNOTATION(attribute)
#endif

#define CAPABILITY(name) VG_THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY VG_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(lock) VG_THREAD_ANNOTATION(guarded_by(lock))
#define PT_GUARDED_BY(lock) VG_THREAD_ANNOTATION(pt_guarded_by(lock))
#define REQUIRES(...) VG_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) VG_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) VG_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) VG_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) VG_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) VG_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) VG_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// The order in which two locks are taken, on the declaration of one of them: clang checks it with
// -Wthread-safety-beta (part of VG_THREAD_SAFETY) where both locks are in view of one function.
#define ACQUIRED_BEFORE(...) VG_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) VG_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// On an accessor that hands out a lock: the analysis reads a call of it as the lock itself.
#define RETURN_CAPABILITY(lock) VG_THREAD_ANNOTATION(lock_returned(lock))

namespace vg {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Also for std::condition_variable_any, which lets go of the lock while it waits.
  void lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    held_ = false;
    mutex_.unlock();
  }

 private:
  Mutex& mutex_;
  bool held_ = true;
};

// A std::recursive_mutex that the analysis knows as a lock. The analysis follows one function at a
// time: taking the lock again in a function that already holds it is reported, taking it in a
// function called with it held is not.
class CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a RecursiveMutex for its scope; unlock() and lock() let go of it and take it back early.
class SCOPED_CAPABILITY RecursiveMutexLock {
 public:
  explicit RecursiveMutexLock(RecursiveMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~RecursiveMutexLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  RecursiveMutexLock(const RecursiveMutexLock&) = delete;
  RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

  void lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    held_ = false;
    mutex_.unlock();
  }

 private:
  RecursiveMutex& mutex_;
  bool held_ = true;
};

class CAPABILITY("shared mutex") SharedMutex {
 public:
  SharedMutex() = default;
  SharedMutex(const SharedMutex&) = delete;
  SharedMutex& operator=(const SharedMutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  void lock_shared() ACQUIRE_SHARED() { mutex_.lock_shared(); }
  void unlock_shared() RELEASE_SHARED() { mutex_.unlock_shared(); }

 private:
  std::shared_mutex mutex_;
};

// Holds a SharedMutex exclusively for its scope.
class SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~WriterLock() RELEASE() { mutex_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mutex_;
};

// Holds a SharedMutex shared for its scope.
class SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mutex) ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.lock_shared(); }
  ~ReaderLock() RELEASE() { mutex_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mutex_;
};

}  // namespace vg
