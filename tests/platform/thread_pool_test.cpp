// The worker pool: every part runs once, parts that wait for one another
// run at once, a busy pool (a second caller, a nested call) falls back
// without losing a part, a forked child gets a working pool of its own,
// threads started in the background serve the calls made meanwhile, and
// RATEFIT_THREADS caps the thread count.
#include "platform/thread_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every part of `parts` waits until all have started: only parts run at
// once finish.
struct Rendezvous {
  explicit Rendezvous(int parts) : runs(static_cast<std::size_t>(parts)) {}
  std::atomic<int> arrived{0};
  std::vector<std::atomic<int>> runs;
  void operator()(int part, int parts) {
    runs[static_cast<std::size_t>(part)].fetch_add(1);
    arrived.fetch_add(1);
    while (arrived.load() < parts) std::this_thread::yield();
  }
};

TEST(ThreadPool, PartsThatWaitForEachOtherRunAtOnceEachOnce) {
  for (const int parts : {1, 2, 3, 8}) {
    SCOPED_TRACE(parts);
    for (int round = 0; round < 50; ++round) {
      Rendezvous r(parts);
      ASSERT_TRUE(platform::run_concurrently(
          parts, [](void* c, int p, int n) { (*static_cast<Rendezvous*>(c))(p, n); }, &r));
      for (const std::atomic<int>& runs : r.runs) ASSERT_EQ(runs.load(), 1);
    }
  }
}

// Calls back to back, as the kernels make them: the caller takes back the
// parts of threads that have not begun them, and a thread woken late must
// neither run a part taken back nor miss one of the next call; calls whose
// parts wait for one another come in between.
TEST(ThreadPool, BackToBackCallsRunEveryPartOnce) {
  for (int round = 0; round < 4000; ++round) {
    const int parts = 2 + round % 7;
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(parts));
    auto part = [&runs](int p, int) { runs[static_cast<std::size_t>(p)].fetch_add(1); };
    platform::parallel_for(parts, part);
    for (const std::atomic<int>& r : runs) ASSERT_EQ(r.load(), 1) << "round " << round;
    if (round % 97 == 0) {
      Rendezvous r(parts);
      ASSERT_TRUE(platform::run_concurrently(
          parts, [](void* c, int p, int n) { (*static_cast<Rendezvous*>(c))(p, n); }, &r));
      for (const std::atomic<int>& n : r.runs) ASSERT_EQ(n.load(), 1);
    }
  }
}

// Parts asking again from inside find the pool busy: parallel_for runs
// their parts in turn on the asking thread, run_concurrently runs none.
TEST(ThreadPool, NestedRequestsRunOnTheAskingThread) {
  std::atomic<int> parts_run{0};
  auto part = [&parts_run](int, int) {
    const std::thread::id here = std::this_thread::get_id();
    int inner_runs = 0;
    bool same_thread = true;
    auto inner = [&](int, int) {
      ++inner_runs;
      same_thread = same_thread && std::this_thread::get_id() == here;
    };
    platform::parallel_for(3, inner);
    EXPECT_EQ(inner_runs, 3);
    EXPECT_TRUE(same_thread);
    EXPECT_FALSE(platform::run_concurrently(
        2, [](void*, int, int) { ADD_FAILURE() << "ran a part"; }, nullptr));
    parts_run.fetch_add(1);
  };
  platform::parallel_for(4, part);
  EXPECT_EQ(parts_run.load(), 4);
}

// A part that throws does not stop the others, and the caller gets the
// exception of the lowest part that threw, whichever thread ran it and
// whether the pool was free or (nested) busy.
TEST(ThreadPool, CarriesTheLowestFailingPartsException) {
  struct Failed {
    int part;
  };
  for (const int parts : {2, 3, 8}) {
    for (const int lowest : {0, 1, parts - 1}) {
      SCOPED_TRACE(testing::Message() << parts << " parts, lowest failing " << lowest);
      for (const bool nested : {false, true}) {
        std::vector<std::atomic<int>> runs(static_cast<std::size_t>(parts));
        auto part = [&](int p, int) {
          runs[static_cast<std::size_t>(p)].fetch_add(1);
          // Higher parts fail as well, and the threads' parts fail first.
          if (p >= lowest && (p == lowest || p % 2 == 1)) {
            if (p == lowest) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            throw Failed{p};
          }
        };
        int caught = -1;
        auto call = [&] {
          try {
            platform::parallel_for(parts, part);
          } catch (const Failed& f) {
            caught = f.part;
          }
        };
        if (nested) {
          auto outer = [&](int p, int) {
            if (p == 0) call();
          };
          platform::parallel_for(2, outer);
        } else {
          call();
        }
        EXPECT_EQ(caught, lowest) << (nested ? "nested" : "free");
        // Run in turn, the parts stop at the first that throws.
        for (int p = 0; p <= lowest; ++p) EXPECT_EQ(runs[static_cast<std::size_t>(p)].load(), 1);
        if (!nested) {
          for (const std::atomic<int>& r : runs) EXPECT_EQ(r.load(), 1);
        }
      }
    }
  }
}

// The index form: every index once whatever the thread count, and the
// exception of the lowest index that threw, after every lower index ran.
TEST(ForEachIndex, EveryIndexOnceAndTheLowestFailingIndexsError) {
  struct Failed {
    int index;
  };
  for (const int threads : {0, 1, 3, 8, 50}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    std::vector<std::atomic<int>> seen(20);
    auto count = [&](int i) { seen[static_cast<std::size_t>(i)].fetch_add(1); };
    platform::for_each_index(20, threads, count);
    for (const std::atomic<int>& n : seen) EXPECT_EQ(n.load(), 1);

    std::vector<std::atomic<int>> ran(20);
    auto fail = [&](int i) {
      ran[static_cast<std::size_t>(i)].fetch_add(1);
      if (i == 5) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (i == 5 || i == 6 || i == 13) throw Failed{i};
    };
    int caught = -1;
    try {
      platform::for_each_index(20, threads, fail);
    } catch (const Failed& f) {
      caught = f.index;
    }
    EXPECT_EQ(caught, 5);
    for (int i = 0; i <= 5; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)].load(), 1) << i;
  }
}

// The threads of the process, counted in /proc.
int threads_of_process() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    static_cast<void>(entry);
    ++n;
  }
  return n;
}

// Work handed to the pool from inside a part (the normal equations, the
// exact method and the BDF engine of a start of a multi-start fit) runs on
// that part's thread: a fit of many starts on three threads uses three
// threads in all. (In a forked child, whose only thread is the caller.)
TEST(ForEachIndexDeathTest, NestedWorkStartsNoThreads) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        std::atomic<int> most{0};
        std::mutex ids_mutex;
        std::set<std::thread::id> ids;
        auto start = [&](int) {
          auto inner = [&](int, int) {
            {
              const std::lock_guard<std::mutex> lock(ids_mutex);
              ids.insert(std::this_thread::get_id());
            }
            int seen = most.load();
            const int now = threads_of_process();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
          };
          platform::parallel_for(8, inner);
          if (platform::run_concurrently(3, inner)) std::exit(2);
        };
        platform::for_each_index(16, 3, start);
        std::exit(most.load() <= 3 && ids.size() <= 3 ? 7 : 10 + most.load());
      },
      testing::ExitedWithCode(7), "");
}

// Two threads asking at the same time: whoever finds the pool busy runs its
// parts itself, and every part of both runs once.
TEST(ThreadPool, SecondCallerRunsItsPartsItself) {
  constexpr int kRounds = 200;
  auto sum_of_parts = [] {
    long total = 0;
    for (int round = 0; round < kRounds; ++round) {
      std::atomic<long> sum{0};
      auto part = [&sum](int p, int) { sum.fetch_add(1L << (8 * p)); };
      platform::parallel_for(4, part);
      total += sum.load();
    }
    return total;
  };
  long first = 0;
  std::thread other([&] { first = sum_of_parts(); });
  const long second = sum_of_parts();
  other.join();
  const long expected = kRounds * (1 + (1L << 8) + (1L << 16) + (1L << 24));
  EXPECT_EQ(first, expected);
  EXPECT_EQ(second, expected);
}

// The pool's threads do not follow a fork; the child starts its own.
TEST(ThreadPoolDeathTest, ForkedChildHasAWorkingPool) {
  Rendezvous warm(2);
  auto run = [](void* c, int p, int n) { (*static_cast<Rendezvous*>(c))(p, n); };
  ASSERT_TRUE(platform::run_concurrently(2, run, &warm));
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        Rendezvous r(3);
        std::exit(platform::run_concurrently(3, run, &r) ? 7 : 1);
      },
      testing::ExitedWithCode(7), "");
}

// Threads started in the background while calls come in: calls that can
// do with fewer threads take those running, one whose parts wait for one
// another waits for them all, and every part runs once. (In a forked child,
// whose pool starts empty.)
TEST(ThreadPoolDeathTest, CallsWhileThreadsStartInTheBackground) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        platform::start_threads(8);
        for (int round = 0; round < 200; ++round) {
          const int parts = 2 + round % 7;
          std::vector<std::atomic<int>> runs(static_cast<std::size_t>(parts));
          auto part = [&runs](int p, int) { runs[static_cast<std::size_t>(p)].fetch_add(1); };
          platform::parallel_for(parts, part);
          for (const std::atomic<int>& r : runs) {
            if (r.load() != 1) std::exit(2);
          }
          if (round == 3) {
            Rendezvous r(8);
            if (!platform::run_concurrently(
                    8, [](void* c, int p, int n) { (*static_cast<Rendezvous*>(c))(p, n); }, &r)) {
              std::exit(3);
            }
          }
          if (round % 50 == 0) platform::start_threads(parts);
        }
        std::exit(7);
      },
      testing::ExitedWithCode(7), "");
}

// --threads: the run's limit caps both limits and the parts of the index
// form, and 0 gives back the machine's.
TEST(ThreadPool, RunLimitCapsEveryKernel) {
  const int machine = platform::thread_limit();
  const int arithmetic = platform::arithmetic_thread_limit();
  platform::set_run_thread_limit(2);
  EXPECT_EQ(platform::thread_limit(), std::min(machine, 2));
  EXPECT_EQ(platform::arithmetic_thread_limit(), std::min(arithmetic, 2));
  std::mutex ids_mutex;
  std::set<std::thread::id> ids;
  auto note = [&](int) {
    const std::lock_guard<std::mutex> lock(ids_mutex);
    ids.insert(std::this_thread::get_id());
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  };
  platform::for_each_index(40, 0, note);
  EXPECT_LE(ids.size(), 2u);
  platform::set_run_thread_limit(0);
  EXPECT_EQ(platform::thread_limit(), machine);
  EXPECT_EQ(platform::arithmetic_thread_limit(), arithmetic);
}

// RATEFIT_THREADS is read once per process, so each value is tried in a
// fresh one.
TEST(ThreadPoolDeathTest, RatefitThreadsCapsTheCount) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto machine = [](int most) {
    const int hardware = static_cast<int>(std::thread::hardware_concurrency());
    return hardware < 1 ? 1 : hardware > most ? most : hardware;
  };
  // The limits of the memory-bound kernels and of the arithmetic ones.
  const struct {
    int (*limit)();
    int most;
  } limits[] = {{platform::thread_limit, platform::kMaxThreads},
                {platform::arithmetic_thread_limit, platform::kMaxArithmeticThreads}};
  for (const auto& l : limits) {
    const int m = machine(l.most);
    SCOPED_TRACE(l.most);
    const struct {
      const char* value;
      int expected;
    } cases[] = {{"1", 1}, {"2", m < 2 ? m : 2}, {"100", m}, {"0", m}, {"junk", m}, {nullptr, m}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
      EXPECT_EXIT(
          {
            if (c.value == nullptr) {
              unsetenv("RATEFIT_THREADS");
            } else {
              setenv("RATEFIT_THREADS", c.value, 1);
            }
            std::exit(l.limit());
          },
          testing::ExitedWithCode(c.expected), "");
    }
  }
  EXPECT_EQ(platform::threads_for(99, 100), 1);
  EXPECT_EQ(platform::threads_for(100, 100), platform::thread_limit());
}

}  // namespace
