#include "services/task_pool.hpp"

#include <algorithm>
#include <system_error>

namespace vomesh {

unsigned ProcessorCount() { return std::max(1u, std::thread::hardware_concurrency()); }

TTaskGroup::TTaskGroup(std::uint64_t count, unsigned workers, TTask task) : count_(count), task_(std::move(task)) {
  const std::uint64_t wanted = std::min<std::uint64_t>(workers, count);
  try {
    threads_.reserve(wanted);
    for (std::uint64_t w = 0; w < wanted; ++w) {
      const auto worker = static_cast<unsigned>(w);
      threads_.emplace_back([this, worker] { Work(worker); });
    }
  } catch (const std::system_error&) {
    // No more threads: those started and the caller's Finish do the rest.
  } catch (const std::bad_alloc&) {
  }
}

TTaskGroup::~TTaskGroup() {
  // A group left without Finish belongs to a run that is ending: stop
  // taking tasks and let the workers end.
  failed_ = true;
  Join();
}

void TTaskGroup::Work(unsigned worker) noexcept {
  while (!failed_) {
    const std::uint64_t task = next_++;
    if (task >= count_) return;
    try {
      task_(task, worker);
    } catch (...) {
      std::lock_guard<std::mutex> hold(failure_lock_);
      if (!failure_) failure_ = std::current_exception();
      failed_ = true;
    }
  }
}

void TTaskGroup::Join() noexcept {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void TTaskGroup::Finish() {
  Work(Workers());
  Join();
  if (failure_) std::rethrow_exception(failure_);
}

void RunTasks(std::uint64_t count, unsigned threads, const TTaskGroup::TTask& task) {
  // The caller is one of the threads.
  TTaskGroup group(count, std::max(threads, 1u) - 1, task);
  group.Finish();
}

}  // namespace vomesh
