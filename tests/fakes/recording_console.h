// A console that keeps what is written to it and can be told to fail.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "interfaces/console.h"
#include "interfaces/errors.h"

namespace trevask {

class RecordingConsole final : public Console {
 public:
  void Write(std::string_view bytes) override {
    if (on_write) on_write(bytes);
    if (failing_writes > 0) {
      --failing_writes;
      throw EInOutError("Broken pipe");
    }
    written.append(bytes);
  }

  std::string written;
  int failing_writes = 0;  // how many of the next writes fail
  std::function<void(std::string_view)> on_write;
};

}  // namespace trevask
