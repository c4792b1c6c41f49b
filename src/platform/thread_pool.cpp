// The worker pool behind platform::parallel_for: threads started on first
// use and kept for the run, each waiting on its own slot, spinning briefly
// (the stiff method asks again within microseconds) before it sleeps.
#include "platform/thread_pool.h"

#include <pthread.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

namespace {

// The machine's threads (1 when unknown), at most `most` and at most
// RATEFIT_THREADS when that holds a positive integer.
int limit_of(int most) {
  int n = static_cast<int>(std::thread::hardware_concurrency());
  if (n < 1) n = 1;
  if (n > most) n = most;
  if (const char* cap = std::getenv("RATEFIT_THREADS")) {
    const int c = std::atoi(cap);
    if (c >= 1 && c < n) n = c;
  }
  return n;
}

// The run's limit; kMaxArithmeticThreads: none beyond the others.
std::atomic<int> run_limit{kMaxArithmeticThreads};

}  // namespace

int thread_limit() {
  static const int limit = limit_of(kMaxThreads);
  return std::min(limit, run_limit.load(std::memory_order_relaxed));
}

int arithmetic_thread_limit() {
  static const int limit = limit_of(kMaxArithmeticThreads);
  return std::min(limit, run_limit.load(std::memory_order_relaxed));
}

void set_run_thread_limit(int n) {
  run_limit.store(n >= 1 ? n : kMaxArithmeticThreads, std::memory_order_relaxed);
}

int threads_for(int size, int break_even) { return size >= break_even ? thread_limit() : 1; }

namespace {

// How long a waiting thread spins before it sleeps on a futex.
constexpr std::chrono::microseconds kSpin{50};

void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until value differs from old (for at most kSpin), then sleeps until it does.
template <class T>
T await_change(const std::atomic<T>& value, T old) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (int i = 0;; ++i) {
    const T now = value.load(std::memory_order_acquire);
    if (now != old) return now;
    if (i % 64 == 63 && std::chrono::steady_clock::now() > until) break;
    relax();
  }
  for (;;) {
    value.wait(old, std::memory_order_acquire);
    const T now = value.load(std::memory_order_acquire);
    if (now != old) return now;
  }
}

// Runs one part, keeping what it throws in `error`.
void run_part(PartFn part, void* context, int p, int parts, std::exception_ptr& error) noexcept {
  try {
    part(context, p, parts);
  } catch (...) {
    error = std::current_exception();
  }
}

class Pool {
 public:
  // Room for `capacity` threads, started when first needed.
  explicit Pool(int capacity) : slots_(static_cast<std::size_t>(capacity)) {}

  // False when another call holds the pool, or (all_at_once) when fewer
  // than parts - 1 threads run. Rethrows what the lowest part that threw
  // threw, once every part is done.
  bool run(int parts, PartFn part, void* context, bool all_at_once) {
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true, std::memory_order_acquire)) return false;
    {
      // While threads are being started in the background, a call that can
      // do with fewer threads takes those already running.
      std::unique_lock<std::mutex> lock(start_mutex_, std::defer_lock);
      if (all_at_once) {
        lock.lock();
      } else {
        static_cast<void>(lock.try_lock());
      }
      if (lock.owns_lock()) start(parts - 1);
    }
    const int running = started_.load(std::memory_order_acquire);
    const int helpers = parts - 1 < running ? parts - 1 : running;
    if (all_at_once && helpers < parts - 1) {
      busy_.store(false, std::memory_order_release);
      return false;
    }
    part_ = part;
    context_ = context;
    parts_ = parts;
    pending_.store(helpers, std::memory_order_relaxed);
    if (++generation_ == 0) ++generation_;  // 0 is every slot's start
    for (int w = 1; w <= helpers; ++w) {
      Slot& slot = slots_[static_cast<std::size_t>(w - 1)];
      // After part_ .. parts_: a thread that claims the part sees them.
      slot.state.store(kPosted, std::memory_order_release);
      slot.go.store(generation_, std::memory_order_release);
      slot.go.notify_one();
    }
    // The calling thread takes part 0 and the parts no thread was started for.
    std::exception_ptr first_error;
    run_part(part, context, 0, parts, first_error);
    std::exception_ptr last_error;
    for (int p = helpers + 1; p < parts && last_error == nullptr; ++p) {
      run_part(part, context, p, parts, last_error);
    }
    // Then every part whose thread has not begun it (a thread the system has
    // not yet woken would keep the caller waiting): where the parts share
    // their work out, nothing is left of it by now.
    if (!all_at_once) {
      for (int w = 1; w <= helpers; ++w) {
        Slot& slot = slots_[static_cast<std::size_t>(w - 1)];
        int posted = kPosted;
        if (slot.state.compare_exchange_strong(posted, kTakenBack, std::memory_order_acq_rel)) {
          run_part(part, context, w, parts, slot.error);
          pending_.fetch_sub(1, std::memory_order_relaxed);
        }
      }
    }
    for (int left = pending_.load(std::memory_order_acquire); left != 0;) {
      left = await_change(pending_, left);
    }
    // The lowest part's error: part 0, the threads' parts 1 .. helpers, then
    // the rest, which the calling thread ran in order.
    for (int w = 1; w <= helpers && first_error == nullptr; ++w) {
      first_error = slots_[static_cast<std::size_t>(w - 1)].error;
    }
    if (first_error == nullptr) first_error = last_error;
    for (int w = 1; w <= helpers; ++w) slots_[static_cast<std::size_t>(w - 1)].error = nullptr;
    busy_.store(false, std::memory_order_release);
    if (first_error != nullptr) std::rethrow_exception(first_error);
    return true;
  }

  // Starts threads until `wanted` run, on a thread of its own, and returns
  // at once.
  void start_in_background(int wanted) {
    if (started_.load(std::memory_order_acquire) >= wanted) return;
    try {
      std::thread([this, wanted] {
        const std::lock_guard<std::mutex> lock(start_mutex_);
        start(wanted);
      }).detach();
    } catch (const std::system_error&) {
      // The first call that wants the threads starts them.
    }
  }

  // A forked child keeps the memory of the threads that did not follow it:
  // their stacks and the thread_local storage at the top of them, where the
  // storage of a start of a multi-start fit run on the thread lives on.
  // Under the leak checker they stay roots, so that it sees no loss.
  void keep_threads_reachable_in_child() {
#if defined(__SANITIZE_ADDRESS__)
    const int running = started_.load(std::memory_order_acquire);
    for (int w = 1; w <= running; ++w) {
      const Slot& slot = slots_[static_cast<std::size_t>(w - 1)];
      if (slot.stack_size > 0) __lsan_register_root_region(slot.stack, slot.stack_size);
    }
#endif
  }

 private:
  // What became of a thread's part: posted to it, claimed by it, or taken
  // back by the caller (which then runs it).
  static constexpr int kPosted = 0;
  static constexpr int kClaimed = 1;
  static constexpr int kTakenBack = 2;

  // One per thread: the generation it is to run (4 bytes, so that waiting
  // on it is a plain futex), its part's state and what the part threw.
  struct alignas(64) Slot {
    std::atomic<unsigned> go{0};
    std::atomic<int> state{kClaimed};
    std::exception_ptr error;
    // The thread's stack, kept for keep_threads_reachable_in_child.
    void* stack = nullptr;
    std::size_t stack_size = 0;
  };

  // Starts threads until `wanted` run (at most the capacity; fewer when the
  // system refuses more). The caller holds start_mutex_.
  void start(int wanted) {
    const int capacity = static_cast<int>(slots_.size());
    if (wanted > capacity) wanted = capacity;
    for (int n = started_.load(std::memory_order_relaxed); n < wanted && !refused_; ++n) {
      try {
        std::thread(&Pool::work, this, n + 1).detach();
        started_.store(n + 1, std::memory_order_release);
      } catch (const std::system_error&) {
        refused_ = true;
      }
    }
  }

  void work(int w) {
    Slot& slot = slots_[static_cast<std::size_t>(w - 1)];
#if defined(__SANITIZE_ADDRESS__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* stack = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attr, &stack, &size) == 0) {
        slot.stack = stack;
        slot.stack_size = size;
      }
      pthread_attr_destroy(&attr);
    }
#endif
    unsigned seen = 0;
    for (;;) {
      seen = await_change(slot.go, seen);
      // A part taken back (or, woken late, one already run) is not ours.
      int posted = kPosted;
      if (!slot.state.compare_exchange_strong(posted, kClaimed, std::memory_order_acq_rel)) {
        continue;
      }
      run_part(part_, context_, w, parts_, slot.error);
      if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) pending_.notify_one();
    }
  }

  std::vector<Slot> slots_;
  // Threads running; changed only under start_mutex_.
  std::mutex start_mutex_;
  std::atomic<int> started_{0};
  bool refused_ = false;
  std::atomic<bool> busy_{false};
  std::atomic<int> pending_{0};
  unsigned generation_ = 0;
  // Written by the caller before the slots' release stores.
  PartFn part_ = nullptr;
  void* context_ = nullptr;
  int parts_ = 0;
};

std::mutex pool_mutex;
Pool* pool = nullptr;
// Pools left behind in a forked child (their threads did not follow it):
// kept reachable so that leak checkers see no loss.
std::vector<Pool*>* forsaken = nullptr;

void forget_pool_in_child() {
  if (pool == nullptr) return;
  if (forsaken == nullptr) forsaken = new std::vector<Pool*>;
  forsaken->push_back(pool);
  pool->keep_threads_reachable_in_child();
  pool = nullptr;
}

Pool* the_pool() {
  const std::lock_guard<std::mutex> lock(pool_mutex);
  if (pool == nullptr) {
    static const bool registered = [] {
      pthread_atfork(nullptr, nullptr, forget_pool_in_child);
      return true;
    }();
    (void)registered;
    // Never destroyed: its threads wait until the process ends.
    pool = new Pool(kMaxArithmeticThreads - 1);
  }
  return pool;
}

}  // namespace

void start_threads(int parts) {
  if (parts > 1) the_pool()->start_in_background(parts - 1);
}

void parallel_for(int parts, PartFn part, void* context) {
  if (parts > 1 && the_pool()->run(parts, part, context, false)) return;
  for (int p = 0; p < parts; ++p) part(context, p, parts);
}

bool run_concurrently(int parts, PartFn part, void* context) {
  if (parts <= 1) {
    if (parts == 1) part(context, 0, 1);
    return true;
  }
  return the_pool()->run(parts, part, context, true);
}

void for_each_index(int n, int threads, IndexFn body, void* context) {
  const int limit = arithmetic_thread_limit();
  const int parts = std::min(n, threads > 0 ? std::min(threads, limit) : limit);
  std::atomic<int> next{0};
  // The lowest index that threw (n: none), and what it threw; both changed
  // under failed_mutex.
  std::mutex failed_mutex;
  std::atomic<int> failed{n};
  std::exception_ptr error;
  auto part = [&](int, int) {
    for (int i = next.fetch_add(1); i < n && i < failed.load(); i = next.fetch_add(1)) {
      try {
        body(context, i);
      } catch (...) {
        const std::lock_guard<std::mutex> lock(failed_mutex);
        if (i < failed.load()) {
          error = std::current_exception();
          failed.store(i);
        }
      }
    }
  };
  parallel_for(parts, part);
  if (error != nullptr) std::rethrow_exception(error);
}

}  // namespace platform
