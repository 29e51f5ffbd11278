// Work spread over threads that never makes the run depend on getting one:
// a group of tasks, numbered 0 to count - 1, is taken by worker threads and
// by the thread that finishes the group, each task exactly once. A thread
// that cannot be created (a process limit, no memory for its stack) only
// means fewer workers; with none, the calling thread runs every task, and
// each task's result is the same whoever ran it. A failure in a task is
// handed on to the caller of Finish, as if the caller had met it.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vomesh {

// The number of threads worth running at once here, at least 1.
unsigned ProcessorCount();

class TTaskGroup {
 public:
  // Runs task number `task` on the thread numbered `worker`: 0 to
  // Workers() - 1 for the started threads, Workers() for the one that calls
  // Finish; a task may keep scratch space by worker number.
  using TTask = std::function<void(std::uint64_t task, unsigned worker)>;

  // Starts up to `workers` threads (fewer when fewer can be created) that
  // run `task` for the numbers not yet taken.
  TTaskGroup(std::uint64_t count, unsigned workers, TTask task);
  // Finishes the group, dropping a failure: for a run already ending.
  ~TTaskGroup();
  TTaskGroup(const TTaskGroup&) = delete;
  TTaskGroup& operator=(const TTaskGroup&) = delete;

  // Runs on the calling thread every task no worker has taken, waits for
  // the workers, and hands on the first failure a task met.
  void Finish();
  // The number of threads started; worker numbers go up to it.
  unsigned Workers() const { return static_cast<unsigned>(threads_.size()); }

 private:
  // Takes and runs tasks until none is left or one has failed.
  void Work(unsigned worker) noexcept;
  void Join() noexcept;

  std::uint64_t count_;
  TTask task_;
  std::atomic<std::uint64_t> next_{0};
  std::atomic<bool> failed_{false};
  std::mutex failure_lock_;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};

// Runs task(0, worker) .. task(count - 1, worker) on up to `threads`
// threads, the calling one among them, and returns once all have run;
// `worker` is below `threads`.
void RunTasks(std::uint64_t count, unsigned threads, const TTaskGroup::TTask& task);

}  // namespace vomesh
