/*
 * Runs a row reader on its own thread and publishes its progress under one mutex, where WaitFor
 * sleeps until enough rows are in or the run has ended.
 */
#include "platform/xcb/rows_in_background.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace trevask {

void RowsInBackground::Start(Read read) {
  read_ = std::move(read);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    Run();
  }
}

void RowsInBackground::Run() {
  std::exception_ptr failure;
  try {
    read_([this](int rows) { Arrive(rows); });
  } catch (...) {
    failure = std::current_exception();
  }
  {
    const std::lock_guard lock(mutex_);
    // A run that did not fail counts as complete, even if its last report fell short of the
    // height.
    if (!failure) rows_in_ = height_;
    failure_ = failure;
    ended_ = true;
  }
  changed_.notify_all();
}

void RowsInBackground::Arrive(int rows) {
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    rows_in_ = std::max(rows_in_, rows);
    // Only a reader whose rows are all in is woken: a wake costs more than
    // the strip it would read.
    wake = awaited_ != 0 && rows_in_ >= awaited_;
    if (wake) awaited_ = 0;
  }
  if (wake) changed_.notify_all();
}

void RowsInBackground::WaitFor(int rows) const {
  rows = std::min(rows, height_);
  std::unique_lock lock(mutex_);
  while (rows_in_ < rows && !ended_) {
    // With readers waiting for 10 and 40 rows this holds 10; when 16 arrive both wake, and the
    // second registers 40 again.
    awaited_ = awaited_ == 0 ? rows : std::min(awaited_, rows);
    changed_.wait(lock);
  }
  // Rows can be short here only after a failed run, so failure_ is set.
  if (rows_in_ < rows) std::rethrow_exception(failure_);
}

void RowsInBackground::Join() {
  const std::lock_guard lock(joining_);
  if (thread_.joinable()) thread_.join();
}

}  // namespace trevask
