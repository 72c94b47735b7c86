// Handing tasks to workers that are still awake: a task offered is run exactly once or given
// back, whatever the timing of workers that give up waiting.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/warm_handoff.hpp"

using namespace std::chrono_literals;
using halvora::lib::WarmHandoff;

namespace {

struct Task {
  int id = 0;
  std::vector<int> payload;  // moved, never copied, on the way to the worker
};

}  // namespace

TEST(WarmHandoff, RefusesWhenNoWorkerWaits) {
  WarmHandoff<Task> handoff(1h, 2);
  Task task{7, {1, 2, 3}};
  EXPECT_FALSE(handoff.offer(task));
  EXPECT_EQ(task.id, 7);
  EXPECT_EQ(task.payload.size(), 3u);
}

TEST(WarmHandoff, WaitingWorkerRunsOfferedTasksUntilClosed) {
  WarmHandoff<Task> handoff(1h, 1);
  std::atomic<int> ran{0};
  std::atomic<int> sum{0};
  std::thread worker([&] {
    handoff.linger([&](Task task) {
      sum += task.id + static_cast<int>(task.payload.size());
      ++ran;
    });
  });
  for (int id = 1; id <= 3; ++id) {
    Task task{id, {0}};
    while (!handoff.offer(task)) std::this_thread::yield();  // until the worker waits again
  }
  while (ran < 3) std::this_thread::yield();
  EXPECT_EQ(sum, 1 + 2 + 3 + 3);
  // Closing sends the worker back to sleep at once, however long it was allowed to linger.
  handoff.close();
  worker.join();
  Task late{9, {}};
  EXPECT_FALSE(handoff.offer(late));
}

TEST(WarmHandoff, EveryOfferedTaskRunsOnceWhileWorkersGiveUp) {
  // Workers that linger briefly or give up at their first look keep leaving while tasks arrive:
  // a task must never be handed to a worker that is already on its way out, nor run twice.
  for (auto linger : {std::chrono::nanoseconds(1), std::chrono::nanoseconds(3us)}) {
    WarmHandoff<Task> handoff(linger, 2);
    constexpr int kProducers = 3;
    constexpr int kTasksEach = 20000;
    std::vector<std::atomic<int>> runs(kProducers * kTasksEach);
    std::atomic<bool> producing{true};
    auto run = [&](Task task) { ++runs[task.id]; };
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w) {
      workers.emplace_back([&] {
        while (producing) handoff.linger(run);
      });
    }
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
      producers.emplace_back([&, p] {
        for (int i = 0; i < kTasksEach; ++i) {
          Task task{p * kTasksEach + i, {i}};
          if (!handoff.offer(task)) run(std::move(task));  // refused: the caller's own path
        }
      });
    }
    for (auto& producer : producers) producer.join();
    producing = false;
    for (auto& worker : workers) worker.join();
    int wrong = 0;
    for (auto& count : runs) wrong += count != 1;
    EXPECT_EQ(wrong, 0) << linger.count() << " ns";
  }
}
