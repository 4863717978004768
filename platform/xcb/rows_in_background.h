// A picture's rows read on a thread of their own while those already in are
// read by others: the encoder takes the first rows while the display server
// still copies the last.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "interfaces/picture_rows.h"

namespace trevask {

class RowsInBackground final : public ArrivingRows {
 public:
  // Tells the waiting readers that the first `rows` rows are in.
  using Arrived = std::function<void(int rows)>;
  // Reads the rows, calling `arrived` as they come, top to bottom; raises
  // how it failed.
  using Read = std::function<void(const Arrived& arrived)>;

  explicit RowsInBackground(int height) : height_(height) {}
  RowsInBackground(const RowsInBackground&) = delete;
  RowsInBackground& operator=(const RowsInBackground&) = delete;
  ~RowsInBackground() override { Join(); }

  // Runs `read` on a new thread; on this one, to the end, when no thread can
  // be had. Once only. `read` must not hold what holds this object.
  void Start(Read read);
  void WaitFor(int rows) const override;
  // Returns once the reading has ended, however it ended.
  void Join();

 private:
  void Run();
  void Arrive(int rows);

  const int height_;
  Read read_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  int rows_in_ = 0;
  mutable int awaited_ = 0;  // the fewest rows a reader waits for; 0: none waits
  bool ended_ = false;
  std::exception_ptr failure_;
  std::mutex joining_;
  std::thread thread_;
};

}  // namespace trevask
