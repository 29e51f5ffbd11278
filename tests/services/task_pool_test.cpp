// The task pool: every task runs exactly once, whatever number of threads
// could be started, with none on the calling thread alone, and a failure in
// any task reaches the caller.
#include "services/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "services/fatal_error.hpp"
#include "support/raised.hpp"

namespace vomesh {
namespace {

TEST(TaskPool, EveryTaskRunsOnceWithAnyNumberOfWorkers) {
  struct TCase {
    std::uint64_t count;
    unsigned workers;
  } cases[] = {{0, 0}, {0, 3}, {1, 0}, {1, 4}, {7, 0}, {7, 2}, {100, 3}, {3, 8}};
  for (const TCase& c : cases) {
    std::vector<std::atomic<int>> runs(c.count);
    std::atomic<unsigned> worker_max{0};
    TTaskGroup group(c.count, c.workers, [&](std::uint64_t task, unsigned worker) {
      ++runs[task];
      unsigned seen = worker_max;
      while (worker > seen && !worker_max.compare_exchange_weak(seen, worker)) {
      }
    });
    group.Finish();
    for (std::uint64_t t = 0; t < c.count; ++t) EXPECT_EQ(runs[t], 1) << c.count << " tasks, task " << t;
    EXPECT_LE(group.Workers(), c.workers);
    EXPECT_LE(worker_max, group.Workers()) << "worker numbers go up to the caller's";
  }
}

// Without workers, Finish runs every task on the calling thread, in order.
TEST(TaskPool, WithoutWorkersTheCallerRunsEveryTaskInOrder) {
  std::vector<std::uint64_t> order;
  std::set<std::thread::id> threads;
  TTaskGroup group(5, 0, [&](std::uint64_t task, unsigned worker) {
    EXPECT_EQ(worker, 0u);
    order.push_back(task);
    threads.insert(std::this_thread::get_id());
  });
  EXPECT_TRUE(order.empty()) << "nothing runs before Finish";
  group.Finish();
  EXPECT_EQ(order, (std::vector<std::uint64_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
}

// A task that fails ends the run as it would on the calling thread: the
// caller of Finish meets the failure.
TEST(TaskPool, AFailedTaskReachesTheCaller) {
  testsupport::TCatchFatal catching;
  for (unsigned workers : {0u, 1u, 3u}) {
    try {
      RunTasks(1000, workers + 1, [&](std::uint64_t task, unsigned) {
        if (task == 10) RaiseError(ERR_READ_PAST_EOF, "task 10");
      });
      ADD_FAILURE() << "no failure reached the caller with " << workers << " workers";
    } catch (const testsupport::TRaised& raised) {
      EXPECT_EQ(raised.error.code, ERR_READ_PAST_EOF);
      EXPECT_EQ(raised.error.detail, "task 10: Read past end of file");
    }
  }
}

}  // namespace
}  // namespace vomesh
