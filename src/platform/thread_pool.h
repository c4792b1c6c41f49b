// The one pool of worker threads, started once and reused, for kernels that
// split their rows among threads and for the larger pieces of work shared
// out among them (the BDF engine's experiments, the starts and profiles of
// a multi-start fit); and the one rule for how many threads a run may use
// (the machine's, capped, RATEFIT_THREADS and --threads).
#pragma once

namespace platform {

// Most threads the kernels that stream large matrices use (the stiff
// method's iteration matrix and factorization): past this the shared memory
// bandwidth, not the arithmetic, limits them.
constexpr int kMaxThreads = 8;
// Most threads the kernels bound by their arithmetic use (the clipped
// products of the normal equations, the exact method's propagation, some
// tens of operations per number read): they gain up to the machine's cores.
constexpr int kMaxArithmeticThreads = 16;

// The threads a kernel may use: std::thread::hardware_concurrency() (1 when
// unknown), at most kMaxThreads, at most RATEFIT_THREADS when that holds a
// positive integer (RATEFIT_THREADS=1 turns threads off; read once), and at
// most the run's limit (set_run_thread_limit).
int thread_limit();

// The same with at most kMaxArithmeticThreads, for kernels bound by their
// arithmetic.
int arithmetic_thread_limit();

// The run's limit of the two above: at most n threads (--threads), or for
// n = 0 none beyond the machine's and RATEFIT_THREADS (the default).
void set_run_thread_limit(int n);

// thread_limit() when size >= break_even, otherwise 1.
int threads_for(int size, int break_even);

// Runs part(context, p, parts) for p = 0 .. parts-1, part 0 on the calling
// thread and the others on pool threads, and returns when all are done; a
// part its thread has not begun when the calling thread is through with its
// own is run by the calling thread instead.
// Each part is one call on one thread, so a kernel that gives every element
// to one part computes the same bits whatever `parts` is. When the pool is
// busy (another thread is inside parallel_for, or a part calls it again) or
// threads cannot be started, the calling thread runs every part in turn.
// A part that throws does not stop the others: once all are done, the
// exception of the lowest-numbered part that threw is rethrown to the caller
// (the parts run in turn stop at the first that throws, which is the same
// part).
using PartFn = void (*)(void* context, int part, int parts);

void parallel_for(int parts, PartFn part, void* context);

// The same for parts that wait for one another: runs them all at once, each
// on its own thread, and returns true; or, when that cannot be had (as
// above), runs none and returns false.
bool run_concurrently(int parts, PartFn part, void* context);

// The same with a callable f(int part, int parts).
template <class F>
void parallel_for(int parts, F& f) {
  parallel_for(
      parts, [](void* c, int p, int n) { (*static_cast<F*>(c))(p, n); }, &f);
}

// The same with a callable f(int part, int parts).
template <class F>
bool run_concurrently(int parts, F& f) {
  return run_concurrently(
      parts, [](void* c, int p, int n) { (*static_cast<F*>(c))(p, n); }, &f);
}

// Calls body(context, i) for i = 0 .. n-1, each index on the next free part
// of at most `threads` (0: arithmetic_thread_limit(); never more than that
// nor than n) parts of parallel_for, for work items of different lengths
// whose threads must not start threads of their own: work they hand to the
// pool finds it busy and runs on their thread. When body throws, the indices
// after it that no part has begun are not run, and the exception of the
// lowest index that threw is rethrown once all are done, so the error does
// not depend on the thread count.
using IndexFn = void (*)(void* context, int index);

void for_each_index(int n, int threads, IndexFn body, void* context);

// The same with a callable f(int index).
template <class F>
void for_each_index(int n, int threads, F& f) {
  for_each_index(
      n, threads, [](void* c, int i) { (*static_cast<F*>(c))(i); }, &f);
}

// Starts, on a thread of its own, the pool threads a later parallel_for of
// `parts` parts will use, and returns without waiting for them: the first
// such call then does not pay for starting them (starting eight threads
// took the first normal equations of a medium fit some 0.8 ms). Calls
// before they run take the threads already running.
void start_threads(int parts);

}  // namespace platform
