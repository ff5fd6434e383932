// The application log's set-up: the logs folder under the data root, the daily file, the
// filter from KORVEL_LOG and the process-wide subscriber that formats and queues lines.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "core/base/log.hpp"
#include "core/logging/filter.hpp"
#include "core/logging/writer.hpp"

namespace korvel::logging {

// The failure of the set-up (and of log queries): one variant, an I/O error on a path.
struct LogError {
  std::filesystem::path path;
  std::error_code source;

  // "failed to access log path <path>: <error text>"
  std::string message() const;
  // Names the variant and both fields, for diagnostics.
  std::string debug_string() const;
};

// Keeps the writer thread running; destroying it writes out the queue and stops it.
class WriterGuard {
 public:
  WriterGuard() = default;
  explicit WriterGuard(std::shared_ptr<LogWriter> writer) : writer_(std::move(writer)) {}
  WriterGuard(WriterGuard&&) noexcept = default;
  // Assigning over a guard stops its writer first, as destroying it would: the writer is
  // also held by the installed subscriber, so dropping the pointer alone would leave the
  // queued lines unwritten when the process ends or re-executes itself.
  WriterGuard& operator=(WriterGuard&& other) noexcept;
  ~WriterGuard();
  LogWriter* writer() const { return writer_.get(); }

 private:
  std::shared_ptr<LogWriter> writer_;
};

// A subscriber that filters, formats on the emitting thread and queues the line.
class FileSubscriber : public log::Subscriber {
 public:
  FileSubscriber(Filter filter, std::shared_ptr<LogWriter> writer)
      : filter_(std::move(filter)), writer_(std::move(writer)) {}
  bool enabled(log::Level level, std::string_view target) const override {
    return filter_.enabled(level, target);
  }
  void record(const log::Event& event) override;

 private:
  Filter filter_;
  std::shared_ptr<LogWriter> writer_;
};

struct InitOptions {
  SystemClock clock;                 // empty: the system clock
  const char* korvel_log = nullptr;  // KORVEL_LOG's value; read from the environment when
  bool read_environment = true;      // read_environment is set
};

// Sets up the application log under `data_root`/logs. Call once, before other services
// start, and keep the guard for the life of the process. When a subscriber is already
// installed it stays, a WARN says so, and set-up still succeeds.
[[nodiscard]] std::expected<WriterGuard, LogError> init(const std::filesystem::path& data_root,
                                                        InitOptions options = {});

// The pieces of init() that tests run against their own subscriber slot.
[[nodiscard]] std::expected<std::shared_ptr<FileSubscriber>, LogError> make_file_subscriber(
    const std::filesystem::path& data_root, const InitOptions& options,
    std::shared_ptr<LogWriter>* writer_out);

}  // namespace korvel::logging
