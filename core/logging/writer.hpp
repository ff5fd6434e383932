// The log writer: a dedicated thread that appends queued lines to the day's file
// "korvel.log.YYYY-MM-DD" (UTC) in the logs folder, switching files at the first write
// after each UTC midnight. Emitting threads never wait: a full queue drops the line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/base/error.hpp"
#include "core/base/fd.hpp"

namespace korvel::logging {

using SystemClock = std::function<std::chrono::system_clock::time_point()>;

class LogWriter {
 public:
  static constexpr std::size_t kQueueLimit = 128'000;

  // Opens (appending, creating) the file of the current UTC day and starts the thread.
  [[nodiscard]] static std::expected<std::unique_ptr<LogWriter>, base::IoError> start(
      std::filesystem::path folder, SystemClock clock);
  // Writes out what is queued and stops: at most 100 ms to hand over the stop, at most 1 s
  // for the thread to finish, after which it is left to end on its own.
  ~LogWriter();
  // The same as destruction, for an owner that shares the writer: later lines are dropped.
  void shutdown();

  // Queues one complete line. Returns false when it was dropped because the queue is full.
  bool push(std::string line);

  // For tests: blocks until every line queued so far is written.
  void flush_for_testing();

  const std::filesystem::path& folder() const { return shared_->folder; }

 private:
  struct Shared {
    std::filesystem::path folder;
    SystemClock clock;
    std::mutex m;
    std::condition_variable cv;
    std::condition_variable drained;
    std::deque<std::string> queue;
    bool stop = false;
    bool finished = false;
    std::size_t in_flight = 0;
    base::Fd file;
    std::chrono::system_clock::time_point rollover;
  };
  explicit LogWriter(std::shared_ptr<Shared> shared);
  static void run(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
  std::mutex shutdown_mutex_;
  std::thread thread_;
};

// The first instant of the UTC day after `time`.
std::chrono::system_clock::time_point next_utc_midnight(std::chrono::system_clock::time_point time);

}  // namespace korvel::logging
