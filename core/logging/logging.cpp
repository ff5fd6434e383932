/*
 * Builds the chain from an event to the log file: the folder, the writer, the filter and the
 * subscriber that joins them. The writer is shared between subscriber and guard, and it is the
 * guard that shuts it down.
 */
#include "core/logging/logging.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "core/logging/line.hpp"

namespace korvel::logging {

std::string LogError::message() const {
  return "failed to access log path " + path.native() + ": " + source.message();
}

std::string LogError::debug_string() const {
  return fmt::format("Io {{ path: \"{}\", source: {} (os error {}) }}", path.native(),
                     source.message(), source.value());
}

WriterGuard& WriterGuard::operator=(WriterGuard&& other) noexcept {
  // Without this test, assigning a guard to itself would shut down the writer it goes on holding.
  if (this != &other) {
    if (writer_) writer_->shutdown();
    writer_ = std::move(other.writer_);
  }
  return *this;
}

WriterGuard::~WriterGuard() {
  // A moved-from guard holds null, so the writer is left running for the guard that took it over.
  if (writer_) writer_->shutdown();
}

void FileSubscriber::record(const log::Event& event) { writer_->push(format_line(event)); }

std::expected<std::shared_ptr<FileSubscriber>, LogError> make_file_subscriber(
    const std::filesystem::path& data_root, const InitOptions& options,
    std::shared_ptr<LogWriter>* writer_out) {
  auto folder = data_root / "logs";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(LogError{folder, ec});
  auto writer = LogWriter::start(folder, options.clock);
  if (!writer)
    return std::unexpected(
        LogError{fmt::format("{}", writer.error().context), writer.error().code});
  std::shared_ptr<LogWriter> shared(std::move(*writer));
  // With `read_environment` off and `korvel_log` null, the default filter applies, just as for an
  // unset variable.
  const char* env = options.read_environment ? std::getenv("KORVEL_LOG") : options.korvel_log;
  auto sub = std::make_shared<FileSubscriber>(Filter::from_env(env), shared);
  if (writer_out) *writer_out = shared;
  return sub;
}

std::expected<WriterGuard, LogError> init(const std::filesystem::path& data_root,
                                          InitOptions options) {
  std::shared_ptr<LogWriter> writer;
  auto sub = make_file_subscriber(data_root, options, &writer);
  if (!sub) return std::unexpected(sub.error());
  // When this fails, the new subscriber is dropped on return, but the guard still owns the new
  // writer and shuts it down.
  if (!log::install_subscriber(*sub)) {
    log::warn("korvel_core::logging",
              "logging already initialized; keeping the existing subscriber");
  }
  return WriterGuard(std::move(writer));
}

}  // namespace korvel::logging
