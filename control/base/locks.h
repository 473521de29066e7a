// Lock objects of the control runtime.
//
// CriticalSectionLock: a recursive lock (the thread that holds it may take it
// again and must give it back as often). It also satisfies the standard
// Lockable shape, so std::lock_guard / std::unique_lock work with it.
//
// IpcRequestLock: the readers/writer lock that keeps IPC requests out while a
// program is loaded. Each IPC command holds a request (read) guard while it is
// served; the loader holds the load (write) guard:
//
//   { control::IpcRequestLock::RequestGuard g(control::GetIpcRequestLock()); serve(); }
//   { control::IpcRequestLock::LoadGuard g(control::GetIpcRequestLock()); createSystemVariables(); }
//
// A load waits until the requests in progress have ended; from the moment a
// load asks for the lock, new requests wait until it is released (a waiting
// load is not starved by a stream of requests). Releasing a load lets every
// waiting request in. A load guard taken again on the thread that holds the
// lock goes on without holding it (the loader nests them); a load guard of
// another thread waits until the holder has released it.
//
// The scan's hand-over: the controller's thread calls HandOverToRequests
// between two scans, before the next scan takes the variables. The requests
// in progress then finish first (each takes the value lock several times, and
// a scan that took it straight back would make them wait a whole scan for
// each of these); new requests wait until the hand-over has ended, so that a
// stream of them cannot hold the scan up. A request thus waits at most for the
// scan in progress to end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace control {

class Lock {
 public:
  virtual ~Lock() = default;
  virtual void Create() = 0;
  virtual void Acquire() = 0;
  // A second acquire operation; enters the same way.
  virtual void Enter() = 0;
  virtual void Release() = 0;
  virtual void Destroy() = 0;

  void lock() { Acquire(); }
  void unlock() { Release(); }
};

class CriticalSectionLock : public Lock {
 public:
  CriticalSectionLock() = default;
  ~CriticalSectionLock() override = default;
  CriticalSectionLock(const CriticalSectionLock&) = delete;
  CriticalSectionLock& operator=(const CriticalSectionLock&) = delete;

  // The lock exists from construction to destruction; Create and Destroy are
  // kept for the shape of the interface and change nothing.
  void Create() override {}
  void Acquire() override { mutex_.lock(); }
  void Enter() override { mutex_.lock(); }
  void Release() override { mutex_.unlock(); }
  void Destroy() override {}
  bool TryAcquire() { return mutex_.try_lock(); }
  bool try_lock() { return TryAcquire(); }

 private:
  std::recursive_mutex mutex_;
};

class IpcRequestLock {
 public:
  IpcRequestLock() = default;
  ~IpcRequestLock() = default;
  IpcRequestLock(const IpcRequestLock&) = delete;
  IpcRequestLock& operator=(const IpcRequestLock&) = delete;

  // Request (read) side: waits while a load is pending or active, then counts
  // itself in progress.
  void AcquireRequest();
  void ReleaseRequest();

  // Load (write) side: true when this call took the lock (it then waited for
  // the requests in progress); false when the calling thread already holds it
  // (nothing to release).
  bool AcquireLoad();
  // Only by the holder: lets the waiting requests (or the next load) in.
  void ReleaseLoad();

  // The scan's hand-over, on the controller's thread while it holds neither
  // this lock nor the value lock: waits until no request is in progress, at
  // most `limitMs` milliseconds on the process clock (platform::clock()).
  // Requests that come meanwhile wait until it returns. Returns at once,
  // without a system call, when no request is in progress; true when none is
  // left in progress.
  bool HandOverToRequests(uint32_t limitMs);

  class RequestGuard {
   public:
    explicit RequestGuard(IpcRequestLock& lock) : lock_(&lock) { lock_->AcquireRequest(); }
    ~RequestGuard() { Release(); }
    RequestGuard(const RequestGuard&) = delete;
    RequestGuard& operator=(const RequestGuard&) = delete;
    void Release() {
      if (lock_) {
        lock_->ReleaseRequest();
        lock_ = nullptr;
      }
    }

   private:
    IpcRequestLock* lock_;
  };

  class LoadGuard {
   public:
    explicit LoadGuard(IpcRequestLock& lock) : lock_(&lock), owns_(lock.AcquireLoad()) {}
    ~LoadGuard() { Release(); }
    LoadGuard(const LoadGuard&) = delete;
    LoadGuard& operator=(const LoadGuard&) = delete;
    // True when this guard holds the lock (false for a nested guard).
    bool Owns() const { return owns_; }
    void Release() {
      if (owns_) {
        lock_->ReleaseLoad();
        owns_ = false;
      }
    }

   private:
    IpcRequestLock* lock_;
    bool owns_;
  };

  // The names the command server and the loader's support routines use.
  using ReadGuard = RequestGuard;
  using WriteGuard = LoadGuard;

  // Snapshots (diagnostics and tests).
  uint32_t RequestsInProgress() const;
  uint32_t RequestsWaiting() const;
  bool LoadPending() const;
  bool LoadActive() const;
  bool HandOverActive() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable requestsWake_;  // waiting requests (and waiting loads) sleep here
  std::condition_variable loaderWake_;    // the holding load waits here for requests in progress
  std::condition_variable handOverWake_;  // the scan's hand-over waits here for requests in progress
  uint32_t inProgress_ = 0;
  uint32_t waiting_ = 0;
  uint8_t loadPending_ = 0;
  uint8_t loadActive_ = 0;
  uint32_t loadsWaiting_ = 0;
  uint8_t handOver_ = 0;
  std::thread::id holder_;
};

// The command lock under the name that the variable store and the logic
// engine use for it: one class.
using ReaderWriterLock = IpcRequestLock;

// The process-wide instance (built before main, destroyed at exit).
IpcRequestLock& GetIpcRequestLock();

}  // namespace control
