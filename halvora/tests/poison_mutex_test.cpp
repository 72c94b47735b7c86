/*
 * Takes one PoisonableMutex through a clean section, a handled exception and an escaping one. The
 * escaping one comes last because its poison outlasts the section.
 */
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "lib/poison_mutex.hpp"

using halvora::lib::PoisonableMutex;

TEST(PoisonableMutex, ExceptionInsideCriticalSectionPoisonsForGood) {
  PoisonableMutex<int> state(1);
  {
    auto guard = state.lock();
    EXPECT_FALSE(guard.poisoned());
    *guard = 2;
  }
  EXPECT_FALSE(state.poisoned());
  // An exception caught inside the section does not poison; one that leaves it does.
  {
    auto guard = state.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::exception&) {
    }
  }
  EXPECT_FALSE(state.poisoned());
  EXPECT_THROW(
      {
        auto guard = state.lock();
        *guard = 3;
        throw std::runtime_error("device fault");
      },
      std::runtime_error);
  EXPECT_TRUE(state.poisoned());
  // Locking a poisoned mutex still succeeds on another thread; its guard reports the poison and
  // shows the 3 written before the throw.
  std::thread other([&] {
    auto guard = state.lock();
    EXPECT_TRUE(guard.poisoned());
    EXPECT_EQ(*guard, 3);
  });
  other.join();
}
