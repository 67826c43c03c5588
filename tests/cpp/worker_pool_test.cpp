#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/utils/inherited_thread_values.h"
#include "core/utils/worker_pool.h"

namespace {

using mossglint::core::utils::parallel_for;

// Runs parallel_for and answers how often each index was called.
std::vector<int> calls_per_index(size_t count, size_t workers) {
  std::unique_ptr<std::atomic<int>[]> seen(new std::atomic<int>[count + 1]());
  parallel_for(count, workers, [&](size_t i) { seen[i].fetch_add(1); });
  std::vector<int> out(count);
  for (size_t i = 0; i < count; ++i) out[i] = seen[i].load();
  return out;
}

TEST(WorkerPool, EveryIndexRunsOnce) {
  struct Case {
    size_t count, workers;
  };
  const Case cases[] = {{0, 8}, {1, 8}, {5, 0}, {5, 1}, {3, 8}, {64, 8}, {1000, 3}, {1000, 16}};
  for (const Case& c : cases) {
    const std::vector<int> seen = calls_per_index(c.count, c.workers);
    for (size_t i = 0; i < c.count; ++i)
      ASSERT_EQ(seen[i], 1) << "count " << c.count << " workers " << c.workers << " index " << i;
  }
}

// Helpers really run (more than one thread takes part), and they are kept: many calls see few threads.
TEST(WorkerPool, HelpersTakePartAndStay) {
  std::mutex m;
  std::set<pid_t> all;
  size_t most_in_one_call = 0;
  for (int call = 0; call < 20; ++call) {
    std::set<pid_t> ids;
    parallel_for(32, 4, [&](size_t) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard<std::mutex> lock(m);
      ids.insert(gettid());
    });
    EXPECT_LE(ids.size(), 4u);
    most_in_one_call = std::max(most_in_one_call, ids.size());
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_GT(most_in_one_call, 1u);
  EXPECT_LE(all.size(), 20u) << "helper threads are started per call";  // the pool's most plus this thread
}

// Calls in quick succession, as a call's steps come: helpers still leaving one job (or watching for the next)
// while the caller returns and starts the next must neither miss an index nor run one twice.
TEST(WorkerPool, BackToBackCallsRunEveryIndexOnce) {
  for (int call = 0; call < 3000; ++call) {
    const size_t count = 1 + static_cast<size_t>(call % 17);
    const std::vector<int> seen = calls_per_index(count, 8);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i], 1) << "call " << call << " index " << i;
  }
}

TEST(WorkerPool, FirstFailureReachesTheCallerAndThePoolGoesOn) {
  std::atomic<int> after{0};
  try {
    parallel_for(200, 8, [&](size_t i) {
      if (i == 17) throw std::runtime_error("E_FAILED_17");
      after.fetch_add(1);
    });
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "E_FAILED_17");
  }
  EXPECT_LT(after.load(), 200);
  const std::vector<int> seen = calls_per_index(100, 8);
  for (int s : seen) ASSERT_EQ(s, 1);
}

thread_local uint64_t MODE = 0;

// Helpers are long-lived: each call's value must reach them again, not the one of the call before.
TEST(WorkerPool, HelpersTakeTheCallersThreadValues) {
  mossglint::core::utils::register_inherited_thread_value({[] { return MODE; }, [](uint64_t v) { MODE = v; }});
  for (uint64_t value : {7u, 0u, 42u}) {
    MODE = value;
    std::atomic<int> wrong{0};
    parallel_for(64, 8, [&](size_t) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (MODE != value) wrong.fetch_add(1);
    });
    EXPECT_EQ(wrong.load(), 0) << value;
  }
  MODE = 0;
}

// Callers on several threads at once, and a call made from inside a call, all finish with every index run once.
TEST(WorkerPool, ConcurrentAndNestedCallsFinish) {
  std::atomic<uint64_t> sum{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      for (int round = 0; round < 20; ++round)
        parallel_for(16, 8, [&](size_t i) {
          parallel_for(8, 4, [&](size_t j) { sum.fetch_add(i * 8 + j + 1); });
        });
    });
  for (std::thread& t : callers) t.join();
  const uint64_t per_call = 128 * 129 / 2;
  EXPECT_EQ(sum.load(), 4u * 20u * per_call);
}

// A forked child has none of its parent's helper threads: its calls must still finish and be complete.
TEST(WorkerPool, ForkedChildRunsItsOwnCalls) {
  calls_per_index(64, 8);  // the parent's pool exists before the fork
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    alarm(20);  // a child that hangs fails the test instead of blocking it
    bool ok = true;
    for (int round = 0; round < 3; ++round)
      for (int s : calls_per_index(500, 8)) ok = ok && s == 1;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status)) << "child did not exit (status " << status << ")";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
