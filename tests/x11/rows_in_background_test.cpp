// Rows read on a thread of their own: a reader gets the rows it waits for
// once they are in, and the reading's own error when they never come.
#include "platform/xcb/rows_in_background.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "interfaces/errors.h"

namespace trevask {
namespace {

// Whether thread `tid` of this process is asleep, or `done` says it ended
// its wait; looked at until one is so, for at most ten seconds.
bool AsleepOrDone(pid_t tid, const std::atomic<bool>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done) return true;
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto name_end = text.rfind(") ");
    if (name_end != std::string::npos && text[name_end + 2] == 'S') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(RowsInBackgroundTest, AReaderGetsItsRowsOnceTheyAreIn) {
  RowsInBackground rows(30);
  std::promise<void> go_on;
  const std::shared_future<void> going_on = go_on.get_future().share();
  std::atomic<bool> last_rows_sent = false;
  rows.Start([&](const RowsInBackground::Arrived& arrived) {
    arrived(10);
    going_on.wait();
    last_rows_sent = true;
    arrived(25);
  });
  rows.WaitFor(10);  // in while the reading still waits to go on
  std::promise<pid_t> waiter_id;
  std::atomic<bool> waited = false;
  std::thread waiter([&] {
    waiter_id.set_value(::gettid());
    rows.WaitFor(20);
    EXPECT_TRUE(last_rows_sent);
    waited = true;
  });
  // The rows go on only once the waiter is asleep waiting for them (or, if
  // it did not wait, once it ended).
  EXPECT_TRUE(AsleepOrDone(waiter_id.get_future().get(), waited));
  go_on.set_value();
  waiter.join();
  rows.WaitFor(30);  // the end of a reading that succeeded brings every row
  rows.Join();
  rows.Join();  // joining again is harmless
}

TEST(RowsInBackgroundTest, RowsThatNeverComeRaiseTheReadingsError) {
  RowsInBackground rows(30);
  rows.Start([](const RowsInBackground::Arrived& arrived) {
    arrived(12);
    throw EScreenUnavailable("The X server did not answer in time");
  });
  rows.WaitFor(12);  // those in stay readable
  for (const int wanted : {13, 30}) {
    try {
      rows.WaitFor(wanted);
      FAIL() << "no error raised for " << wanted << " rows";
    } catch (const EScreenUnavailable& error) {
      EXPECT_EQ(error.Message(), "The X server did not answer in time");
    }
  }
}

}  // namespace
}  // namespace trevask
