/*
 * Carries log lines from the emitting threads to a per-day file through one background thread.
 * push appends to a bounded queue under the mutex and wakes run, which takes the whole queue at
 * once and writes it with the mutex released, so producers don't wait for file output. The file
 * and its rollover time are set by start before the thread exists and afterwards used by run
 * alone, so they need no lock. After a stop request run still empties the queue before it ends.
 */
#include "core/logging/writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/base/clock.hpp"
#include "core/logging/line.hpp"

namespace korvel::logging {

namespace {

std::expected<base::Fd, base::IoError> open_day_file(const std::filesystem::path& folder,
                                                     std::chrono::system_clock::time_point now) {
  auto path = folder / ("korvel.log." + format_date(now));
  base::Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(base::IoError::from_errno(path.native()));
  return fd;
}

void write_line(int fd, const std::string& line) {
  // One write per line under O_APPEND keeps lines whole even when another korvel writes
  // the same file. A failed write loses the line, as nothing could be done about it.
  std::string_view rest(line);
  // write may take only part of the line; the remainder goes out in a further call.
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::chrono::system_clock::time_point next_utc_midnight(
    std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // A time exactly at midnight yields the next one: 1 March 00:00 and 1 March 23:59 both give 2
  // March 00:00.
  return floor<days>(time) + days(1);
}

std::expected<std::unique_ptr<LogWriter>, base::IoError> LogWriter::start(
    std::filesystem::path folder, SystemClock clock) {
  auto shared = std::make_shared<Shared>();
  shared->folder = std::move(folder);
  shared->clock = clock ? std::move(clock) : [] { return base::real_clock()->system_now(); };
  // One clock reading gives both the file name and the rollover, so a midnight passing in between
  // can't mismatch them.
  auto now = shared->clock();
  auto fd = open_day_file(shared->folder, now);
  if (!fd) return std::unexpected(fd.error());
  shared->file = std::move(*fd);
  shared->rollover = next_utc_midnight(now);
  std::unique_ptr<LogWriter> writer(new LogWriter(shared));
  try {
    writer->thread_ = std::thread([shared] { run(shared); });
  } catch (const std::system_error& e) {
    return std::unexpected(base::IoError{e.code(), "log writer thread"});
  }
  return writer;
}

LogWriter::LogWriter(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

LogWriter::~LogWriter() { shutdown(); }

void LogWriter::shutdown() {
  {
    std::unique_lock lock(shared_->m, std::defer_lock);
    // The stop request is handed over within 100 ms even if the lock is contended.
    const base::Clock& clock = *base::real_clock();
    auto until = clock.now() + std::chrono::milliseconds(100);
    while (!lock.try_lock()) {
      if (clock.now() >= until) break;
      std::this_thread::yield();
    }
    shared_->stop = true;
    if (lock.owns_lock()) lock.unlock();
    shared_->cv.notify_all();
  }
  // A second call, such as the destructor after an explicit shutdown, waits here and then finds no
  // joinable thread.
  std::lock_guard once(shutdown_mutex_);
  if (!thread_.joinable()) return;
  std::unique_lock lock(shared_->m);
  bool done =
      shared_->drained.wait_for(lock, std::chrono::seconds(1), [&] { return shared_->finished; });
  lock.unlock();
  if (done)
    thread_.join();
  else
    thread_.detach();  // it holds its own reference to the shared state
}

bool LogWriter::push(std::string line) {
  {
    std::lock_guard lock(shared_->m);
    // Lines that run has already swapped out no longer count towards the limit.
    if (shared_->stop || shared_->queue.size() >= kQueueLimit) return false;
    shared_->queue.push_back(std::move(line));
  }
  shared_->cv.notify_one();
  return true;
}

void LogWriter::flush_for_testing() {
  std::unique_lock lock(shared_->m);
  // An empty queue isn't enough, as run may still be writing the batch it took; in_flight covers
  // that gap.
  shared_->drained.wait(lock, [&] {
    return shared_->finished || (shared_->queue.empty() && shared_->in_flight == 0);
  });
}

void LogWriter::run(const std::shared_ptr<Shared>& s) {
  std::unique_lock lock(s->m);
  for (;;) {
    s->cv.wait(lock, [&] { return s->stop || !s->queue.empty(); });
    if (s->queue.empty() && s->stop) break;
    std::deque<std::string> batch;
    batch.swap(s->queue);
    // Set before unlocking, so a flush can't see an empty queue and zero in flight while lines are
    // unwritten.
    s->in_flight = batch.size();
    lock.unlock();
    for (auto& line : batch) {
      // Read for each line, so a batch that spans midnight is split between two files.
      auto now = s->clock();
      if (now >= s->rollover) {
        auto fd = open_day_file(s->folder, now);
        if (fd) {
          s->file = std::move(*fd);
          s->rollover = next_utc_midnight(now);
        } else {
          // Keep the current file and try again on a later write.
          std::fprintf(stderr, "Couldn't create writer for logs: %s\n",
                       fd.error().code.message().c_str());
        }
      }
      write_line(s->file.get(), line);
    }
    lock.lock();
    s->in_flight = 0;
    s->drained.notify_all();
  }
  s->finished = true;
  s->drained.notify_all();
}

}  // namespace korvel::logging
