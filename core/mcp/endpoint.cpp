#include "core/mcp/endpoint.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "core/base/cancel.hpp"
#include "core/base/cloexec_socket.hpp"
#include "core/base/log.hpp"
#include "core/base/random.hpp"
#include "core/base/runtime.hpp"
#include "core/base/waiter.hpp"
#include "core/mcp/admission.hpp"
#include "core/mcp/dispatch.hpp"
#include "core/mcp/refusal_log.hpp"
#include "core/mcp/request.hpp"
#include "core/plugins/session/wait.hpp"

namespace korvel::mcp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view kEndpointTarget = "korvel_core::mcp";
constexpr std::string_view kEndpointProtocolTarget = "korvel_core::mcp::protocol";
// A request that stalls is bounded so that a slow or hostile peer cannot hold a connection
// open with nothing.
constexpr auto kRequestDeadline = std::chrono::seconds(30);
constexpr auto kDrainDeadline = std::chrono::seconds(2);
constexpr std::size_t kDrainLimit = 2 * kMaxRequestBody;
// An event stream with nothing to send for this long writes an empty comment, so that the
// peer and anything between see it alive.
constexpr auto kKeepAlive = std::chrono::seconds(15);
// The records of finished request streams stay this long for a client that resumes one.
constexpr auto kStreamRetention = std::chrono::seconds(60);
constexpr std::string_view kKeepAliveComment = ":\n\n";
// What a kept stream takes besides its events' text, counted against the byte limit.
constexpr std::size_t kRecordOverhead = 256;
// Agents on one machine need few connections and sessions; the caps keep a local process, or
// a page posting across origins, from taking the endpoint's descriptors and memory.
constexpr std::size_t kMaxConnections = 256;
constexpr std::size_t kMaxSessions = 64;
// The requests one session has in flight; a further one waits for one of them to end.
constexpr std::size_t kMaxInFlight = 16;
// Connections beyond the cap that are being answered 503; further ones close unanswered.
constexpr std::size_t kMaxRefusing = 64;
constexpr std::string_view kTooManyConnections =
    "too many MCP connections; close one and try again";
constexpr std::string_view kHeadTooLarge =
    "Request Header Fields Too Large: request head exceeds 16384 bytes";
constexpr std::string_view kTooManySessions =
    "too many MCP sessions; close one or wait for an idle one to end";
// After an accept that failed for lack of descriptors or memory, the listener waits this long
// before it accepts again, and warns at most once per kAcceptWarnEvery.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);
constexpr auto kAcceptWarnEvery = std::chrono::minutes(1);
// How often the endpoint's timer sweeps expired sessions, forgets old streams and writes
// the refusal log's summaries.
constexpr auto kSweepEvery = std::chrono::seconds(5);

using Response = http::response<http::string_body>;

Response answer(unsigned version, unsigned status, std::string body,
                std::string_view content_type = {}) {
  Response res{static_cast<http::status>(status), version};
  if (!content_type.empty()) res.set(http::field::content_type, content_type);
  res.body() = std::move(body);
  res.prepare_payload();
  return res;
}

Response from_refusal(unsigned version, const Refusal& r) {
  auto res = answer(version, r.status, r.body, r.plain_text ? "text/plain; charset=utf-8" : "");
  if (r.allow) res.set(http::field::allow, *r.allow);
  return res;
}

// The events of one event stream of a session, kept so that a client that lost the
// connection can resume it with Last-Event-ID. A request's stream holds its priming event
// (seq 0) and its answer (seq 1) and finishes with the request; the standalone stream of a
// GET holds nothing and finishes with the session.
struct StreamRecord {
  std::vector<std::string> events;  // whole events, seq = index
  bool finished = false;
  base::Clock::time_point finished_at{};
  std::vector<std::shared_ptr<base::detail::Waiter>> waiters;

  void wake() {
    for (auto& w : waiters) w->notify();
    waiters.clear();
  }
};

class SessionStreams;

// The one byte budget of the finished streams that every session keeps for resumption, so
// that many sessions calling fast cannot make the endpoint keep a minute of answers each:
// past it the oldest finished streams, of whichever session, go first; the newest always
// stays, however large. Streams are also forgotten a minute after they finished, on the
// endpoint's timer as on the sessions' own looks. Any thread; its lock is never held while
// a session's is taken.
class StreamBudget {
 public:
  StreamBudget(std::shared_ptr<const base::Clock> clock, std::size_t limit)
      : clock_(std::move(clock)), limit_(limit) {}

  struct Victim {
    std::weak_ptr<SessionStreams> owner;
    std::uint64_t id;
  };
  // Counts a stream of `owner` that finished now; returns the streams to forget.
  std::vector<Victim> add(const std::shared_ptr<SessionStreams>& owner, std::uint64_t id,
                          std::size_t bytes) {
    std::lock_guard lock(m_);
    finished_.push_back({clock_->now(), owner.get(), owner, id, bytes});
    total_ += bytes;
    return prune_locked();
  }
  // The streams past the retention, and past the budget the oldest.
  std::vector<Victim> prune() {
    std::lock_guard lock(m_);
    return prune_locked();
  }
  // A session ended: its streams no longer count.
  void forget(const SessionStreams* owner) {
    std::lock_guard lock(m_);
    std::erase_if(finished_, [&](const Finished& f) {
      if (f.raw != owner) return false;
      total_ -= f.bytes;
      return true;
    });
  }
  std::size_t retained() const {
    std::lock_guard lock(m_);
    return total_;
  }

 private:
  struct Finished {
    base::Clock::time_point at;
    const SessionStreams* raw;
    std::weak_ptr<SessionStreams> owner;
    std::uint64_t id;
    std::size_t bytes;
  };
  // Streams finish in the clock's order, so the oldest are at the front.
  std::vector<Victim> prune_locked() {
    std::vector<Victim> out;
    auto now = clock_->now();
    while (!finished_.empty() && (now - finished_.front().at > kStreamRetention ||
                                  (total_ > limit_ && finished_.size() > 1))) {
      auto& f = finished_.front();
      out.push_back({std::move(f.owner), f.id});
      total_ -= f.bytes;
      finished_.pop_front();
    }
    return out;
  }

  std::shared_ptr<const base::Clock> clock_;
  std::size_t limit_;
  mutable std::mutex m_;
  std::deque<Finished> finished_;  // in finishing order
  std::size_t total_ = 0;
};

// The event streams of one session, numbered from 0; an event id is "<stream>/<seq>".
class SessionStreams : public std::enable_shared_from_this<SessionStreams> {
 public:
  SessionStreams(std::shared_ptr<const base::Clock> clock, std::shared_ptr<StreamBudget> budget)
      : clock_(std::move(clock)), budget_(std::move(budget)) {}
  ~SessionStreams() { budget_->forget(this); }

  // A new stream; a `primed` one starts with the priming event: its own id, the retry
  // interval and no message, so that the client knows from where and when to resume.
  std::uint64_t open(bool primed) {
    std::lock_guard lock(m_);
    auto id = next_++;
    auto record = std::make_shared<StreamRecord>();
    if (primed)
      record->events.push_back("id: " + std::to_string(id) + "/0\nretry: 3000\ndata:\n\n");
    records_[id] = std::move(record);
    return id;
  }
  // The stream `stream`, unless it is unknown or finished more than the retention ago.
  std::shared_ptr<StreamRecord> find(std::uint64_t stream) {
    std::lock_guard lock(m_);
    auto it = records_.find(stream);
    if (it == records_.end()) return nullptr;
    const auto& r = *it->second;
    if (r.finished && clock_->now() - r.finished_at > kStreamRetention) {
      records_.erase(it);
      return nullptr;
    }
    return it->second;
  }
  void append(std::uint64_t stream, std::string data) {
    std::lock_guard lock(m_);
    auto it = records_.find(stream);
    if (it == records_.end() || it->second->finished) return;
    auto& r = *it->second;
    r.events.push_back("id: " + std::to_string(stream) + "/" + std::to_string(r.events.size()) +
                       "\ndata: " + data + "\n\n");
    r.wake();
  }
  void finish(std::uint64_t stream) {
    std::optional<std::size_t> bytes;
    {
      std::lock_guard lock(m_);
      if (auto it = records_.find(stream); it != records_.end()) bytes = finish_locked(*it->second);
    }
    if (bytes) count(stream, *bytes);
  }
  // A request's stream ends: its answer, when there is one, and the end in one step, so that
  // the waiting connection wakes once. The request's task mostly calls this on the
  // connection's strand, and the connection then goes on to write the answer before this
  // returns.
  void finish_with(std::uint64_t stream, std::optional<std::string> data) {
    std::vector<std::shared_ptr<base::detail::Waiter>> waiting;
    std::optional<std::size_t> bytes;
    {
      std::lock_guard lock(m_);
      auto it = records_.find(stream);
      if (it == records_.end()) return;
      auto& r = *it->second;
      if (data && !r.finished)
        r.events.push_back("id: " + std::to_string(stream) + "/" + std::to_string(r.events.size()) +
                           "\ndata: " + *data + "\n\n");
      waiting.swap(r.waiters);
      bytes = finish_locked(r);
    }
    if (bytes) count(stream, *bytes);
    for (auto& w : waiting) w->notify_here();
  }
  // Drops a stream the budget let go.
  void drop(std::uint64_t stream) {
    std::lock_guard lock(m_);
    auto it = records_.find(stream);
    if (it != records_.end() && it->second->finished) records_.erase(it);
  }
  // Drops the records the budget lets go (by age, or past the bytes).
  void prune() { release(budget_->prune()); }
  // The session ended: every stream finishes, and none is kept any longer.
  void end_all() {
    {
      std::lock_guard lock(m_);
      for (auto& [id, r] : records_) finish_locked(*r);
      ended_ = true;
    }
    budget_->forget(this);
  }

  // Forgets each of `victims`, in whichever session it is.
  static void release(const std::vector<StreamBudget::Victim>& victims) {
    for (const auto& v : victims)
      if (auto owner = v.owner.lock()) owner->drop(v.id);
  }

  // Waits until `record` has events past `seen`, finished or is woken by wake(). Takes
  // nothing: next() then takes what there is. Sets no alarm: the caller bounds the wait.
  boost::asio::awaitable<void> hold(const std::shared_ptr<StreamRecord>& record, std::size_t seen) {
    auto waiter = std::make_shared<base::detail::Waiter>();
    {
      std::lock_guard lock(m_);
      if (seen < record->events.size() || record->finished) co_return;
      record->waiters.push_back(waiter);
    }
    auto status = co_await waiter->wait_until(*clock_, std::nullopt);
    {
      std::lock_guard lock(m_);
      std::erase(record->waiters, waiter);
    }
    if (status == base::detail::WaitStatus::kCancelled) base::throw_cancelled();
  }

  // Wakes whoever waits on `record`, with or without news.
  void wake(StreamRecord& record) {
    std::lock_guard lock(m_);
    record.wake();
  }

  // Whether `record` has events past `seen` or finished, so that next() completes at once.
  bool has_news(const StreamRecord& record, std::size_t seen) {
    std::lock_guard lock(m_);
    return seen < record.events.size() || record.finished;
  }

  // Waits until `record` has events past `seen` or finished, or until the keep-alive is
  // due. Returns the events past `seen` (advancing it) and whether the stream finished.
  struct Batch {
    std::vector<std::string> events;
    bool finished = false;
    bool timed_out = false;
  };
  boost::asio::awaitable<Batch> next(const std::shared_ptr<StreamRecord>& record,
                                     std::size_t& seen) {
    Batch batch;
    auto waiter = std::make_shared<base::detail::Waiter>();
    {
      std::lock_guard lock(m_);
      take_locked(*record, seen, batch);
      if (!batch.events.empty() || batch.finished) co_return batch;
      record->waiters.push_back(waiter);
    }
    auto until = clock_->now() + kKeepAlive;
    auto status = co_await waiter->wait_until(*clock_, until);
    if (status == base::detail::WaitStatus::kCancelled) base::throw_cancelled();
    std::lock_guard lock(m_);
    std::erase(record->waiters, waiter);
    take_locked(*record, seen, batch);
    batch.timed_out = batch.events.empty() && !batch.finished;
    co_return batch;
  }

 private:
  void take_locked(const StreamRecord& r, std::size_t& seen, Batch& batch) {
    for (; seen < r.events.size(); ++seen) batch.events.push_back(r.events[seen]);
    batch.finished = r.finished;
  }
  // Finishes `r`; the bytes it keeps (its events and about what the record, its map entry
  // and the events' strings take), or nullopt when it had finished already.
  std::optional<std::size_t> finish_locked(StreamRecord& r) {
    if (r.finished) return std::nullopt;
    r.finished = true;
    r.finished_at = clock_->now();
    std::size_t bytes = kRecordOverhead;
    for (const auto& e : r.events) bytes += e.size() + sizeof(std::string);
    r.wake();
    return bytes;
  }
  // Counts a stream that finished against the budget, unless the session has ended.
  void count(std::uint64_t stream, std::size_t bytes) {
    {
      std::lock_guard lock(m_);
      if (ended_) return;
    }
    release(budget_->add(shared_from_this(), stream, bytes));
  }

  std::shared_ptr<const base::Clock> clock_;
  std::shared_ptr<StreamBudget> budget_;
  std::mutex m_;
  std::uint64_t next_ = 0;
  bool ended_ = false;
  std::map<std::uint64_t, std::shared_ptr<StreamRecord>> records_;
};

// Serialises the start of a session's messages, so that they start in the order they came:
// a notifications/cancelled handled at once always finds the requests that came before it.
// It also bounds the requests one session has in flight: past the bound a request waits,
// in order, for one of them to end before it starts; its connection waits for its answer
// meanwhile, as a sender waits for a full queue.
struct MessageOrder {
  std::mutex m;  // held while a message starts; never while `slots` is

  // A request that waits for a slot.
  struct Waiting {
    json::Value message;
    std::string key;  // its id as compact JSON text
    std::uint64_t stream = 0;
    asio::any_io_executor ex;
    bool granted = false;  // a slot is its own; its start is on its way
  };
  std::mutex slots;
  std::size_t in_flight = 0;  // requests started or granted and not yet answered
  std::deque<std::shared_ptr<Waiting>> waiting;

  // A request's slot is free: the first waiting request takes it (returned, to be started),
  // else the count goes down.
  std::shared_ptr<Waiting> release() {
    std::lock_guard lock(slots);
    for (auto& w : waiting)
      if (!w->granted) {
        w->granted = true;
        return w;
      }
    --in_flight;
    return nullptr;
  }
};

}  // namespace

struct McpEndpoint::State {
  base::Runtime* rt = nullptr;
  McpServer server;
  std::uint16_t port = 0;
  std::string address;
  // The listening socket, on the server task's strand: it is only ever used there, and the
  // task keeps it while it waits for a connection.
  std::shared_ptr<tcp::acceptor> acceptor;
  EndpointOptions options;
  std::shared_ptr<StreamBudget> budget;
  RefusalLog refusals;
  // Connections being served, and those being refused beyond the cap.
  std::atomic<std::size_t> connections_open{0};
  std::atomic<std::size_t> connections_refusing{0};
  // When the accept loop last warned that it lacks descriptors or memory.
  std::optional<base::Clock::time_point> accept_warned;

  struct Entry {
    std::shared_ptr<McpSession> session;
    std::shared_ptr<SessionStreams> streams;
    base::Clock::time_point created;
    // The clock's ticks when a request last named the session; touched under the shared lock.
    std::shared_ptr<std::atomic<base::Clock::duration::rep>> last_used;
    std::shared_ptr<MessageOrder> order;
    plugins::StopToken ended;  // cancelled when the session ends

    base::Clock::time_point used() const {
      return base::Clock::time_point(base::Clock::duration(last_used->load()));
    }
    void touch(base::Clock::time_point now) const {
      last_used->store(now.time_since_epoch().count());
    }
    // Finishes the streams, cancels the requests in flight and lets the worker go.
    void end() const {
      streams->end_all();
      session->end();
      ended.cancel();
      std::lock_guard lock(order->slots);
      order->waiting.clear();
    }
  };
  mutable std::shared_mutex sessions_lock;
  std::unordered_map<std::string, Entry> sessions;
  // The serving task and one task per open connection; stop() aborts them all, which also
  // ends the tool calls they wait for.
  std::mutex tasks_lock;
  bool stopped = false;
  base::TaskHandle serving;
  base::TaskHandle sweeping;
  std::vector<base::TaskHandle> connections;

  // Keeps `task` for stop(), or aborts it when the stop came first.
  void keep_connection(base::TaskHandle task) {
    std::lock_guard lock(tasks_lock);
    if (stopped) {
      task.abort();
      return;
    }
    std::erase_if(connections, [](const base::TaskHandle& t) { return t.finished(); });
    connections.push_back(std::move(task));
  }

  State(base::Runtime& r, McpServer s, EndpointOptions o)
      : rt(&r),
        server(std::move(s)),
        acceptor(std::make_shared<tcp::acceptor>(r.make_strand())),
        options(std::move(o)),
        budget(std::make_shared<StreamBudget>(options.clock, options.retained_stream_bytes)),
        refusals(options.clock) {}
  // The last handle may go on any thread while the server task waits in an accept on its
  // strand: the listener closes there, not here, since closing it here raced with that
  // task's cancellation.
  ~State() {
    asio::post(acceptor->get_executor(), [acceptor = acceptor] {
      beast::error_code ignored;
      acceptor->close(ignored);
    });
  }

  // Whether `entry` has ended by the clock: it did not get through its initialize within the
  // initialize wait, or it has been idle past the limit with no request in flight. Exactly a
  // limit is not past it.
  bool expired(const Entry& entry, base::Clock::time_point now) const {
    if (!entry.session->negotiated_version()) return now - entry.created > options.initialize_wait;
    return now - entry.used() > options.idle_limit && entry.session->requests_in_flight() == 0;
  }
  // The moment `entry` ends by the clock unless something happens before; with a request in
  // flight, the next look a whole idle limit from now.
  base::Clock::time_point expiry(const Entry& entry, base::Clock::time_point now) const {
    if (!entry.session->negotiated_version()) return entry.created + options.initialize_wait;
    if (entry.session->requests_in_flight() > 0) return now + options.idle_limit;
    return entry.used() + options.idle_limit;
  }

  // Finds and touches `id`; a session that has expired by the clock ends here. Looks at no
  // other session: the endpoint's timer sweeps the expired ones.
  std::optional<Entry> find(const std::string& id) {
    auto now = options.clock->now();
    {
      std::shared_lock lock(sessions_lock);
      auto it = sessions.find(id);
      if (it == sessions.end()) return std::nullopt;
      if (!expired(it->second, now)) {
        it->second.touch(now);
        return it->second;
      }
    }
    std::unique_lock lock(sessions_lock);
    auto it = sessions.find(id);
    if (it != sessions.end() && expired(it->second, now)) {
      it->second.end();
      sessions.erase(it);
    }
    return std::nullopt;
  }
  // Ends every session that has expired by the clock.
  void sweep() {
    auto now = options.clock->now();
    std::unique_lock lock(sessions_lock);
    sweep_locked(now);
  }
  void sweep_locked(base::Clock::time_point now) {
    std::erase_if(sessions, [&](const auto& item) {
      bool over = expired(item.second, now);
      if (over) item.second.end();
      return over;
    });
  }
  // A new session, or nullopt when as many as the cap are live.
  std::optional<Entry> add(const std::string& id) {
    auto now = options.clock->now();
    Entry entry{
        std::make_shared<McpSession>(),
        std::make_shared<SessionStreams>(options.clock, budget),
        now,
        std::make_shared<std::atomic<base::Clock::duration::rep>>(now.time_since_epoch().count()),
        std::make_shared<MessageOrder>(),
        plugins::StopToken()};
    std::unique_lock lock(sessions_lock);
    if (sessions.size() >= kMaxSessions) sweep_locked(now);
    if (sessions.size() >= kMaxSessions) return std::nullopt;
    sessions.insert_or_assign(id, entry);
    return entry;
  }
  bool remove(const std::string& id) {
    std::unique_lock lock(sessions_lock);
    auto it = sessions.find(id);
    if (it == sessions.end()) return false;
    it->second.end();
    sessions.erase(it);
    return true;
  }
  // Ends the session `id` if it is still the one of `session`.
  void remove_if_same(const std::string& id, const std::shared_ptr<McpSession>& session) {
    std::unique_lock lock(sessions_lock);
    auto it = sessions.find(id);
    if (it == sessions.end() || it->second.session != session) return;
    it->second.end();
    sessions.erase(it);
  }
  // Whether the session `id` has ended by the clock (ending it then), else when it will.
  std::variant<std::monostate, base::Clock::time_point> check_expiry(const std::string& id) {
    auto now = options.clock->now();
    std::unique_lock lock(sessions_lock);
    auto it = sessions.find(id);
    if (it == sessions.end()) return std::monostate{};
    if (expired(it->second, now)) {
      it->second.end();
      sessions.erase(it);
      return std::monostate{};
    }
    return expiry(it->second, now);
  }
};

namespace {

// A bound that a connection sets and lifts far more often than it runs out. A timer set and
// cancelled around every use would change the process's timer twice a time and wake another
// runtime thread with each cancelled wait (a cancelled wait posts its handler), so one wait
// per connection looks, once per bound, whether the use in progress has run past its due
// time, and calls expired() then. Lives on the connection's strand; real time, as Asio's
// timer runs on it.
class LazyBound : public std::enable_shared_from_this<LazyBound> {
 public:
  explicit LazyBound(asio::any_io_executor ex) : timer_(std::move(ex)) {}
  virtual ~LazyBound() = default;

 protected:
  // The use in progress runs out `bound` from now.
  void set(std::chrono::steady_clock::duration bound) {
    due_ = std::chrono::steady_clock::now() + bound;
    if (!armed_) arm(*due_);
  }
  // No use is in progress.
  void lift() { due_.reset(); }
  // The connection ends: no expired() comes any more.
  void cancel() {
    lift();
    timer_.cancel();
  }
  virtual void expired() = 0;

 private:
  void arm(std::chrono::steady_clock::time_point at) {
    armed_ = true;
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) { self->fired(ec); });
  }
  void fired(beast::error_code ec) {
    armed_ = false;
    if (ec || !due_) return;  // nothing in progress: the next use arms again
    if (std::chrono::steady_clock::now() < *due_) return arm(*due_);
    due_.reset();
    expired();
  }

  asio::steady_timer timer_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  bool armed_ = false;
};

// The bound on holding a request's head back for its answer (stream_events): once it has
// passed, the held stream's waiters wake and the head goes out alone.
class AnswerHold final : public LazyBound {
 public:
  AnswerHold(asio::any_io_executor ex, std::chrono::steady_clock::duration bound)
      : LazyBound(std::move(ex)), bound_(bound) {}

  std::chrono::steady_clock::duration bound() const { return bound_; }
  // `record` of `streams` is held from now on; its waiters wake once the bound has passed.
  void begin(SessionStreams& streams, std::shared_ptr<StreamRecord> record) {
    streams_ = &streams;
    record_ = std::move(record);
    set(bound_);
  }
  // The hold ended (its stream had news, or the connection's task goes): nothing to release.
  void end() {
    streams_ = nullptr;
    record_.reset();
    lift();
  }
  // The connection ends.
  void close() {
    end();
    cancel();
  }

 private:
  void expired() override {
    if (!record_) return;
    auto record = std::move(record_);
    auto* streams = std::exchange(streams_, nullptr);
    streams->wake(*record);
  }

  std::chrono::steady_clock::duration bound_;
  SessionStreams* streams_ = nullptr;
  std::shared_ptr<StreamRecord> record_;
};

// Where an answer goes: one connection, one answer at a time; `hold` bounds the wait of a
// request's head for its answer.
struct Wire {
  beast::tcp_stream& stream;
  AnswerHold* hold = nullptr;
};

asio::awaitable<bool> send(Wire& wire, const Request& req, Response res) {
  res.keep_alive(req.keep_alive());
  bool close = res.need_eof();
  auto [ec, n] = co_await http::async_write(wire.stream, res, asio::as_tuple(asio::use_awaitable));
  co_return !ec && !close;
}

asio::awaitable<bool> send_plain(Wire& wire, const Request& req, unsigned status, std::string body,
                                 std::string_view content_type = {}) {
  co_return co_await send(wire, req, answer(req.version(), status, std::move(body), content_type));
}

asio::awaitable<bool> send_refusal(Wire& wire, const Request& req, const Refusal& r) {
  co_return co_await send(wire, req, from_refusal(req.version(), r));
}

// The head of `res` as it goes on the wire.
std::string head_text(http::response<http::empty_body>& res) {
  std::string text;
  http::response_serializer<http::empty_body> serializer(res);
  serializer.split(true);
  beast::error_code ec;
  while (!ec && !serializer.is_header_done()) {
    serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
      std::size_t size = 0;
      for (auto b : beast::buffers_range_ref(buffers)) {
        text.append(static_cast<const char*>(b.data()), b.size());
        size += b.size();
      }
      serializer.consume(size);
    });
  }
  return text;
}

// Writes all of `data`. What the socket takes at once (an answer is small, and the socket's
// buffer is empty between requests) goes out here, without the round through the runtime's
// queue that the completion of an asynchronous write costs; the rest follows asynchronously.
// The connection's socket is in non-blocking mode for this (serve_connection).
asio::awaitable<beast::error_code> write_all(beast::tcp_stream& stream, const std::string& data) {
  beast::error_code ec;
  std::size_t sent = 0;
  if (stream.socket().non_blocking()) sent = stream.socket().write_some(asio::buffer(data), ec);
  if (ec == asio::error::would_block) {
    sent = 0;
    ec = {};
  }
  if (ec || sent == data.size()) co_return ec;
  auto rest = asio::buffer(data) + sent;
  auto written = co_await asio::async_write(stream, rest, asio::as_tuple(asio::use_awaitable));
  co_return std::get<0>(written);
}

// Appends `data` as one chunk of a chunked body; nothing for no data, as an empty chunk
// would end the body.
void append_chunk(std::string& out, std::string_view data) {
  if (data.empty()) return;
  out += fmt::format("{:x}\r\n", data.size());
  out += data;
  out += "\r\n";
}

// Writes `record` as an event stream from event `seen` on: its events as they come, the
// keep-alive comment after each quiet spell, and the end of the body once it finished. With
// `hold`, the head and the events there are wait for more, at most the wire's hold bound.
// Returns whether the connection may carry another request.
asio::awaitable<bool> stream_events(Wire& wire, const Request& req, SessionStreams& streams,
                                    std::shared_ptr<StreamRecord> record, std::size_t seen,
                                    std::optional<std::string> session_id, bool hold = false) {
  http::response<http::empty_body> res{http::status::ok, req.version()};
  res.set(http::field::content_type, "text/event-stream");
  res.set(http::field::cache_control, "no-cache");
  res.set("X-Accel-Buffering", "no");
  if (session_id) res.set("Mcp-Session-Id", *session_id);
  res.keep_alive(req.keep_alive());
  res.chunked(true);
  bool close = res.need_eof();
  // Each write carries all there is to send: the head with the first events, then each
  // batch of events, the last one with the end of the body. Every write costs the peer a
  // wake-up and a read.
  std::string out = head_text(res);
  if (!streams.has_news(*record, seen)) {
    // Nothing to send yet (the standalone stream): the head goes at once, for the client
    // waits for it.
    if (co_await write_all(wire.stream, out)) co_return false;
    out.clear();
  } else if (hold && wire.hold &&
             wire.hold->bound() > std::chrono::steady_clock::duration::zero() &&
             !streams.has_news(*record, seen + 1)) {
    // A request's stream with its priming event alone: a quick answer still joins the head,
    // which costs the client one wake-up instead of two. The priming event stays the first.
    struct EndHold {
      AnswerHold& hold;
      ~EndHold() { hold.end(); }
    } end_hold{*wire.hold};
    wire.hold->begin(streams, record);
    const std::size_t primed = seen + 1;
    co_await streams.hold(record, primed);
  }
  for (;;) {
    auto batch = co_await streams.next(record, seen);
    if (batch.timed_out) {
      append_chunk(out, kKeepAliveComment);
    } else {
      std::string text;
      for (auto& e : batch.events) text += e;
      append_chunk(out, text);
    }
    if (batch.finished) out += "0\r\n\r\n";
    if (!out.empty()) {
      if (co_await write_all(wire.stream, out)) co_return false;
      out.clear();
    }
    if (batch.finished) break;
  }
  co_return !close;
}

std::optional<std::string> session_header(const Request& req) {
  if (auto v = header(req, "Mcp-Session-Id")) return std::string(*v);
  return std::nullopt;
}

Refusal session_not_found() { return Refusal{404, "Not Found: Session not found", false, {}}; }

// The session a request names: 400 without the header, 404 when unknown or ended.
std::expected<std::pair<std::string, McpEndpoint::State::Entry>, Refusal> named_session(
    McpEndpoint::State& s, const Request& req) {
  auto id = session_header(req);
  if (!id) {
    s.refusals.refused(RefusalKind::kSession, log::Level::kDebug, kEndpointTarget,
                       "rejected request without a session id");
    return std::unexpected(Refusal{400, "Bad Request: Session ID is required", true, {}});
  }
  auto entry = s.find(*id);
  if (!entry) {
    s.refusals.refused(RefusalKind::kSession, log::Level::kDebug, kEndpointTarget,
                       "rejected request for an unknown session",
                       std::pair{std::string_view("session"), std::string_view(*id)});
    return std::unexpected(session_not_found());
  }
  return std::pair{std::move(*id), std::move(*entry)};
}

// For an initialize: its new session's id, and the flag set when its answer is an error,
// before the answer is handed over. Such a session is not made: it ends with the answer,
// and its id is never announced.
struct InitializeWatch {
  std::string id;
  std::shared_ptr<std::atomic<bool>> refused;
};

void post_start(const std::shared_ptr<McpEndpoint::State>& s,
                const McpEndpoint::State::Entry& entry,
                std::shared_ptr<MessageOrder::Waiting> waiting);

// Starts a request whose slot is taken; under `entry.order->m`. Its answer goes to its
// `stream`, which then ends, and its slot goes to the next request waiting.
void start_now(const std::shared_ptr<McpEndpoint::State>& s, const McpEndpoint::State::Entry& entry,
               json::Value message, std::uint64_t stream, const asio::any_io_executor& ex,
               std::optional<InitializeWatch> watch) {
  // Holds the endpoint and the session for as long as the request runs.
  MessageDelivery deliver = [s, entry, stream,
                             watch = std::move(watch)](std::optional<json::Value> response) {
    std::optional<std::string> data;
    if (response) data = json::dump_tree(response->tree());
    bool refused = watch && response && response->tree().contains("error");
    if (refused) watch->refused->store(true);
    entry.streams->finish_with(stream, std::move(data));
    if (refused) s->remove_if_same(watch->id, entry.session);
    if (auto next = entry.order->release()) post_start(s, entry, std::move(next));
  };
  start_message(s->server, *entry.session, *s->rt, std::move(message), std::move(deliver), ex);
}

// A waiting request got its slot: it starts, unless it was cancelled or its session ended
// meanwhile.
void post_start(const std::shared_ptr<McpEndpoint::State>& s,
                const McpEndpoint::State::Entry& entry,
                std::shared_ptr<MessageOrder::Waiting> waiting) {
  auto ex = waiting->ex;
  asio::post(ex, [s, entry, waiting = std::move(waiting)] {
    std::lock_guard lock(entry.order->m);
    {
      std::lock_guard slots(entry.order->slots);
      auto& queue = entry.order->waiting;
      auto it = std::find(queue.begin(), queue.end(), waiting);
      if (it == queue.end()) return;
      queue.erase(it);
    }
    if (entry.ended.cancelled()) return;
    start_now(s, entry, std::move(waiting->message), waiting->stream, waiting->ex, std::nullopt);
  });
}

// A notifications/cancelled that names a request still waiting for its slot: the request
// never starts and its stream ends without an answer.
void cancel_waiting(const std::shared_ptr<McpEndpoint::State>& s,
                    const McpEndpoint::State::Entry& entry, const nlohmann::json& message) {
  auto method = message.find("method");
  if (method == message.end() || *method != "notifications/cancelled") return;
  auto params = message.find("params");
  if (params == message.end() || !params->is_object() || !params->contains("requestId")) return;
  auto key = json::dump_tree((*params)["requestId"]);
  std::shared_ptr<MessageOrder::Waiting> cancelled;
  {
    std::lock_guard slots(entry.order->slots);
    auto& queue = entry.order->waiting;
    auto it =
        std::find_if(queue.begin(), queue.end(), [&](const auto& w) { return w->key == key; });
    if (it == queue.end()) return;
    cancelled = *it;
    queue.erase(it);
  }
  entry.streams->finish_with(cancelled->stream, std::nullopt);
  // A slot already handed to it goes on to the next.
  if (cancelled->granted)
    if (auto next = entry.order->release()) post_start(s, entry, std::move(next));
}

// Starts `message` of `entry`'s session, in the order the messages came; false when the
// session has ended. A request's answer goes to its `stream`, which then ends; past the
// bound of requests in flight it waits for a slot first. A notification is handled before
// this returns. The request's task runs on the connection's strand (`ex`): it starts and
// hands its answer back to the waiting connection on one thread, without waking another.
bool start_in_order(const std::shared_ptr<McpEndpoint::State>& s,
                    const McpEndpoint::State::Entry& entry, json::Value message,
                    std::optional<std::uint64_t> stream, const asio::any_io_executor& ex,
                    std::optional<InitializeWatch> watch = std::nullopt) {
  std::lock_guard lock(entry.order->m);
  if (entry.ended.cancelled()) return false;
  if (!stream) {
    cancel_waiting(s, entry, message.tree());
    start_message(s->server, *entry.session, *s->rt, std::move(message), {}, ex);
    return true;
  }
  {
    std::lock_guard slots(entry.order->slots);
    auto& order = *entry.order;
    if (order.in_flight >= kMaxInFlight || !order.waiting.empty()) {
      auto waiting = std::make_shared<MessageOrder::Waiting>();
      waiting->key = json::dump_tree(message.tree()["id"]);
      waiting->message = std::move(message);
      waiting->stream = *stream;
      waiting->ex = ex;
      log::debug(kEndpointTarget, "MCP request waits for a request of its session to end",
                 {{"id", waiting->key}, {"in_flight", order.in_flight}});
      order.waiting.push_back(std::move(waiting));
      return true;
    }
    ++order.in_flight;
  }
  start_now(s, entry, std::move(message), *stream, ex, std::move(watch));
  return true;
}

// The clock of one session: a session whose initialize has not succeeded within the
// initialize wait ends then; after that, a wait past the idle limit with no request in
// flight ends it. DELETE and the endpoint's stop end it too.
asio::awaitable<void> run_session_worker(std::weak_ptr<McpEndpoint::State> weak, std::string id,
                                         McpEndpoint::State::Entry entry) {
  std::shared_ptr<const base::Clock> clock;
  base::Clock::time_point deadline;
  {
    auto s = weak.lock();
    if (!s) co_return;
    clock = s->options.clock;
    deadline = clock->now() + s->options.initialize_wait;
  }
  plugins::StopToken ended = entry.ended;
  for (;;) {
    entry.streams->prune();
    auto woke = co_await plugins::wait_any(*clock, deadline, ended);
    (void)woke;
    if (ended.cancelled()) break;
    // The session ends unless a request still runs, something touched it meanwhile or its
    // initialize is still being answered.
    auto s = weak.lock();
    if (!s) break;
    auto until = s->check_expiry(id);
    if (std::holds_alternative<std::monostate>(until)) {
      log::debug(kEndpointTarget, "MCP session ended by its wait", {{"session", id}});
      break;
    }
    // Past a limit by one tick, as exactly the limit is not past it.
    auto at = std::get<base::Clock::time_point>(until) + base::Clock::duration(1);
    deadline = std::max(at, clock->now() + base::Clock::duration(1));
  }
  if (auto s = weak.lock()) s->remove_if_same(id, entry.session);
  entry.end();
}

void start_worker(const std::shared_ptr<McpEndpoint::State>& s, const std::string& id,
                  const McpEndpoint::State::Entry& entry) {
  std::weak_ptr<McpEndpoint::State> weak = s;
  auto task = base::spawn(
      *s->rt, "mcp session",
      [weak, id, entry]() -> asio::awaitable<void> {
        co_await run_session_worker(weak, id, entry);
      },
      std::string(kEndpointTarget));
  s->keep_connection(std::move(task));
}

// What a POST gets: a whole answer, or the event stream of a request that has started.
struct PostOutcome {
  std::optional<Response> answer;
  std::shared_ptr<SessionStreams> streams;
  std::shared_ptr<StreamRecord> record;
  std::optional<std::string> announce;         // the new session's id, for an initialize
  std::shared_ptr<std::atomic<bool>> refused;  // an initialize's: answered with an error
};

// The work of a POST up to its answer, outside the connection's coroutine: the coroutine's
// frame holds only what lives across its writes (a frame above the allocator's small sizes
// costs a slow allocation on every request). `ex` is the connection's strand.
PostOutcome start_post(const std::shared_ptr<McpEndpoint::State>& s, const Request& req,
                       const asio::any_io_executor& ex) {
  auto version = req.version();
  auto plain = [&](unsigned status, std::string body, std::string_view content_type = {}) {
    PostOutcome out;
    out.answer = answer(version, status, std::move(body), content_type);
    return out;
  };
  auto refusal = [&](const Refusal& r) {
    PostOutcome out;
    out.answer = from_refusal(version, r);
    return out;
  };
  auto decoded = decode_client_message(req.body());
  if (!decoded) {
    s->refusals.refused(RefusalKind::kBody, log::Level::kDebug, kEndpointTarget,
                        "rejected request body that is no JSON-RPC message",
                        std::pair{std::string_view("fault"), std::string_view(decoded.error())});
    return plain(415, std::move(decoded).error());
  }
  const nlohmann::json& message = decoded->message;
  bool is_request = decoded->is_request;
  bool is_initialize = decoded->is_initialize;
  std::string id;
  McpEndpoint::State::Entry entry;
  if (is_initialize) {
    if (auto v = header(req, "MCP-Protocol-Version")) {
      const std::string& asked = decoded->asked_version;
      if (*v != asked) {
        log::warn(kEndpointProtocolTarget,
                  "rejecting initialize: MCP-Protocol-Version header does not match "
                  "params.protocolVersion");
        nlohmann::json error = {
            {"jsonrpc", "2.0"},
            {"id", message["id"]},
            {"error",
             {{"code", -32600},
              {"message", "Invalid Request: MCP-Protocol-Version header (" + std::string(*v) +
                              ") does not match initialize params.protocolVersion (" + asked +
                              ")"}}}};
        return plain(200, json::dump_tree(error), "application/json");
      }
    }
    id = base::random_hex(16);
    auto added = s->add(id);
    if (!added) {
      s->refusals.refused(RefusalKind::kSession, log::Level::kDebug, kEndpointTarget,
                          "rejected initialize beyond the session cap");
      return plain(503, std::string(kTooManySessions), "text/plain; charset=utf-8");
    }
    entry = std::move(*added);
    start_worker(s, id, entry);
  } else {
    auto named = named_session(*s, req);
    if (!named) return refusal(named.error());
    id = std::move(named->first);
    entry = std::move(named->second);
  }
  json::Value value(std::move(decoded->message));  // the body's message moves on, however large
  if (!is_request) {
    // Notifications and the client's answers: handled before the 202, so that a
    // notifications/cancelled has dropped its request's answer by then.
    if (!start_in_order(s, entry, std::move(value), std::nullopt, ex))
      return refusal(session_not_found());
    return plain(202, {});
  }
  // A request is answered on an event stream of its own: the priming event, then the answer,
  // which the request's task appends, so that a client that lost the stream can resume it
  // and still get the answer.
  auto stream = entry.streams->open(true);
  auto record = entry.streams->find(stream);
  std::optional<InitializeWatch> watch;
  if (is_initialize) watch = InitializeWatch{id, std::make_shared<std::atomic<bool>>(false)};
  PostOutcome out;
  if (watch) out.refused = watch->refused;
  if (!start_in_order(s, entry, std::move(value), stream, ex, std::move(watch))) {
    entry.streams->finish(stream);
    return refusal(session_not_found());
  }
  out.streams = entry.streams;
  out.record = std::move(record);
  if (is_initialize) out.announce = id;
  return out;
}

asio::awaitable<bool> handle_post(std::shared_ptr<McpEndpoint::State> s, Wire& wire,
                                  const Request& req) {
  auto ex = co_await asio::this_coro::executor;
  PostOutcome out = start_post(s, req, ex);
  if (out.answer) co_return co_await send(wire, req, std::move(*out.answer));
  if (out.refused) {
    // An initialize: its answer comes before the head that would name the session, which an
    // initialize answered with an error does not make.
    co_await out.streams->hold(out.record, 1);
    if (out.refused->load()) out.announce.reset();
  }
  co_return co_await stream_events(wire, req, *out.streams, std::move(out.record), 0,
                                   std::move(out.announce), true);
}

asio::awaitable<bool> handle_get(std::shared_ptr<McpEndpoint::State> s, Wire& wire,
                                 const Request& req) {
  auto named = named_session(*s, req);
  if (!named) co_return co_await send_refusal(wire, req, named.error());
  auto& streams = *named->second.streams;
  if (auto last = header(req, "Last-Event-ID")) {
    // Resumes the named stream after the event named; a stream that is unknown, or no
    // longer kept, has nothing left and closes at once.
    auto at = parse_event_id(*last);
    auto record = at ? streams.find(at->first) : nullptr;
    std::size_t seen = 0;
    if (record) {
      seen = at->second + 1;
    } else {
      record = std::make_shared<StreamRecord>();
      record->finished = true;
    }
    co_return co_await stream_events(wire, req, streams, record, seen, std::nullopt);
  }
  // The standalone stream: korvel sends nothing unasked, so it carries the keep-alive until
  // the session ends.
  auto stream = streams.open(false);
  co_return co_await stream_events(wire, req, streams, streams.find(stream), 0, std::nullopt);
}

asio::awaitable<bool> handle(std::shared_ptr<McpEndpoint::State> s, Wire& wire,
                             const Request& req) {
  auto head = request_head(req);
  std::string method(head.method);
  if (auto refused = admit(head, s->port, &s->refusals))
    co_return co_await send_refusal(wire, req, *refused);
  if (auto refused = check_transport_headers(head, &s->refusals))
    co_return co_await send_refusal(wire, req, *refused);
  if (method == "POST") co_return co_await handle_post(s, wire, req);
  if (method == "GET") co_return co_await handle_get(s, wire, req);
  // DELETE ends a session.
  auto named = named_session(*s, req);
  if (!named) co_return co_await send_refusal(wire, req, named.error());
  s->remove(named->first);
  co_return co_await send_plain(wire, req, 200, {});
}

// The bound on reading a request: a read that runs past it is cancelled.
class ReadDeadline final : public LazyBound {
 public:
  ReadDeadline(asio::any_io_executor ex, beast::tcp_stream& stream)
      : LazyBound(std::move(ex)), stream_(&stream) {}

  void reading() { set(kRequestDeadline); }
  void read_done() { lift(); }
  // The connection ends; the stream is not touched again.
  void close() {
    stream_ = nullptr;
    cancel();
  }

 private:
  void expired() override {
    if (!stream_) return;
    beast::error_code ignored;
    stream_->socket().cancel(ignored);
  }

  beast::tcp_stream* stream_;
};

// Reads on a little before closing: closing with unread bytes resets the connection, and the
// peer, still sending, would lose the answer that went out.
asio::awaitable<void> drain_and_close(beast::tcp_stream& stream) {
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream.expires_after(kDrainDeadline);
  std::size_t drained = 0;
  std::array<char, 64 * 1024> sink;
  while (drained < kDrainLimit) {
    auto [rec, got] =
        co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    if (rec) break;
    drained += got;
  }
}

// A connection beyond the cap: answered 503 at once, whatever it sends, then closed.
asio::awaitable<void> refuse_connection(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  auto res = answer(11, 503, std::string(kTooManyConnections), "text/plain; charset=utf-8");
  res.keep_alive(false);
  stream.expires_after(kDrainDeadline);
  auto [ec, n] = co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
  if (!ec) co_await drain_and_close(stream);
}

asio::awaitable<void> serve_connection(std::shared_ptr<McpEndpoint::State> s, tcp::socket socket) {
  // An answer goes out in several small writes (the head, the priming event, the message);
  // with Nagle's algorithm each write after the first waited for the peer's delayed
  // acknowledgement, some 40 ms per request.
  beast::error_code nodelay;
  socket.set_option(tcp::no_delay(true), nodelay);
  // For write_all's direct writes; asynchronous operations do not change with it.
  beast::error_code non_blocking;
  socket.non_blocking(true, non_blocking);
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  auto ex = co_await asio::this_coro::executor;
  auto hold = std::make_shared<AnswerHold>(ex, s->options.answer_hold);
  Wire wire{stream, hold.get()};
  auto deadline = std::make_shared<ReadDeadline>(ex, stream);
  struct CloseDeadline {
    std::shared_ptr<ReadDeadline> deadline;
    std::shared_ptr<AnswerHold> hold;
    ~CloseDeadline() {
      deadline->close();
      hold->close();
    }
  } close_deadline{deadline, hold};
  for (;;) {
    RequestParser parser;
    bound_parser(parser);
    deadline->reading();
    auto [ec, n] =
        co_await http::async_read(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    deadline->read_done();
    if (ec == http::error::body_limit || ec == http::error::header_limit) {
      // The rest of an oversized request is not read: the answer goes out and the
      // connection closes.
      bool head = ec == http::error::header_limit;
      s->refusals.refused(RefusalKind::kBody, log::Level::kDebug, kEndpointTarget,
                          head ? "rejected request head over the size limit"
                               : "rejected request body over the size limit");
      auto res = head ? answer(11, 431, std::string(kHeadTooLarge))
                      : from_refusal(parser.get().version(), payload_too_large());
      res.keep_alive(false);
      co_await http::async_write(stream, res, asio::as_tuple(asio::use_awaitable));
      co_await drain_and_close(stream);
      break;
    }
    if (ec) break;
    auto req = parser.release();
    if (!co_await handle(s, wire, req)) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// The endpoint's timer: ends the sessions that expired, forgets the finished streams past the
// retention or the budget, and writes the refusal log's summaries, without waiting for a
// request or a session's own wake-up.
asio::awaitable<void> run_sweeper(std::weak_ptr<McpEndpoint::State> weak) {
  std::shared_ptr<const base::Clock> clock;
  if (auto s = weak.lock()) clock = s->options.clock;
  if (!clock) co_return;
  for (;;) {
    co_await clock->sleep_for(kSweepEvery);
    auto s = weak.lock();
    if (!s) co_return;
    s->sweep();
    SessionStreams::release(s->budget->prune());
    s->refusals.flush();
  }
}

// Whether an accept failed for lack of descriptors or memory, which passes as connections
// close, rather than for a fault of the listener.
bool lacks_resources(const beast::error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  auto e = ec.value();
  return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

// One of a count of the endpoint's connections: raised as it is made, lowered as its task's
// function object goes, however the task ends (also when it was aborted before it ran).
struct Counted {
  std::shared_ptr<McpEndpoint::State> s;
  std::atomic<std::size_t> McpEndpoint::State::*count;
  Counted(std::shared_ptr<McpEndpoint::State> state,
          std::atomic<std::size_t> McpEndpoint::State::*c)
      : s(std::move(state)), count(c) {}
  Counted(const Counted&) = delete;
  ~Counted() { ((*s).*count).fetch_sub(1); }
};

asio::awaitable<void> run_mcp_server(std::weak_ptr<McpEndpoint::State> weak) {
  std::shared_ptr<tcp::acceptor> acceptor;
  if (auto s = weak.lock()) acceptor = s->acceptor;
  if (!acceptor) co_return;
  // However the task ends, the listening socket closes on this strand, the listener's own.
  struct CloseListener {
    std::shared_ptr<tcp::acceptor> acceptor;
    ~CloseListener() {
      beast::error_code ignored;
      acceptor->close(ignored);
    }
  } close_listener{acceptor};
  for (;;) {
    auto s = weak.lock();
    if (!s || !acceptor->is_open()) break;
    // Each connection's socket belongs to the strand its task runs on, so that everything
    // that touches the socket runs there: its reads and writes, the stream's own timeout
    // (which closes the socket) and the cancellation of an aborted task. On the runtime's
    // plain executor, a timeout closing the socket on one thread raced with the abort's
    // cancellation of a read on another.
    asio::any_io_executor connection_strand = s->rt->make_strand();
    s.reset();  // the handles alone keep the endpoint
    auto [ec, socket] = co_await base::accept_cloexec(*acceptor, connection_strand);
    s = weak.lock();
    if (!s || ec == asio::error::operation_aborted || !acceptor->is_open()) break;
    if (ec) {
      if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset) continue;
      if (!lacks_resources(ec)) {
        log::error(kEndpointTarget, "MCP server ended with an error", {{"error", ec.message()}});
        break;
      }
      // The descriptors or the memory come back as connections close: the listener waits a
      // little and accepts again, rather than spinning on the same error or giving up.
      auto now = s->options.clock->now();
      if (!s->accept_warned || now - *s->accept_warned >= kAcceptWarnEvery) {
        s->accept_warned = now;
        log::warn(kEndpointTarget,
                  "MCP server cannot accept a connection for lack of resources; it retries",
                  {{"error", ec.message()}});
      }
      s.reset();
      asio::steady_timer pause(acceptor->get_executor(), kAcceptPause);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    // An answer goes out in several small writes (head, event chunks, the last chunk). With
    // Nagle's algorithm the last one waits for the client's delayed acknowledgement, about
    // 40 ms, on every call of a client that keeps its connection open.
    beast::error_code no_delay;
    socket.set_option(tcp::no_delay(true), no_delay);
    auto shared = std::make_shared<tcp::socket>(std::move(socket));
    if (s->connections_open.load() >= kMaxConnections) {
      // Beyond the cap: a short answer, from a bounded number of refusing tasks; past those
      // the connection just closes.
      if (s->connections_refusing.fetch_add(1) >= kMaxRefusing) {
        s->connections_refusing.fetch_sub(1);
        continue;  // the socket closes with the last share
      }
      auto counted = std::make_shared<Counted>(s, &McpEndpoint::State::connections_refusing);
      auto task =
          base::spawn_on(*s->rt, connection_strand, "mcp refusal", std::string(kEndpointTarget),
                         [counted, shared]() -> asio::awaitable<void> {
                           co_await refuse_connection(std::move(*shared));
                         });
      s->keep_connection(std::move(task));
      continue;
    }
    s->connections_open.fetch_add(1);
    auto counted = std::make_shared<Counted>(s, &McpEndpoint::State::connections_open);
    auto task =
        base::spawn_on(*s->rt, connection_strand, "mcp connection", std::string(kEndpointTarget),
                       [s, counted, shared]() -> asio::awaitable<void> {
                         co_await serve_connection(s, std::move(*shared));
                       });
    s->keep_connection(std::move(task));
  }
}

}  // namespace

std::string McpBindError::message() const {
  return "cannot bind the MCP server to 127.0.0.1:" + std::to_string(port) + ": " + source +
         "; the port is configurable via \"mcp.port\" in config.json";
}

const std::string& McpEndpoint::address() const { return state_->address; }
std::uint16_t McpEndpoint::port() const { return state_->port; }
void McpEndpoint::stop() const {
  {
    std::lock_guard lock(state_->tasks_lock);
    state_->stopped = true;
    state_->serving.abort();
    state_->sweeping.abort();
    for (const auto& task : state_->connections) task.abort();
    state_->connections.clear();
  }
  std::unique_lock lock(state_->sessions_lock);
  for (auto& [id, entry] : state_->sessions) entry.end();
  state_->sessions.clear();
}
std::size_t McpEndpoint::retained_stream_bytes() const { return state_->budget->retained(); }
std::size_t McpEndpoint::session_count() const {
  std::shared_lock lock(state_->sessions_lock);
  return state_->sessions.size();
}

asio::awaitable<std::expected<McpEndpoint, McpBindError>> start_endpoint(base::Runtime& rt,
                                                                         McpServer server,
                                                                         std::uint16_t port,
                                                                         EndpointOptions options) {
  auto state = std::make_shared<McpEndpoint::State>(rt, std::move(server), std::move(options));
  beast::error_code ec;
  tcp::endpoint loopback(asio::ip::address_v4::loopback(), port);
  tcp::acceptor& acceptor = *state->acceptor;
  base::open_cloexec(acceptor, loopback.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(loopback, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint bound;
  if (!ec) bound = acceptor.local_endpoint(ec);
  // The system's text with its error number, as the system's tools word it.
  if (ec)
    co_return std::unexpected(
        McpBindError{port, ec.message() + " (os error " + std::to_string(ec.value()) + ")"});
  state->port = bound.port();
  state->address = bound.address().to_string() + ":" + std::to_string(bound.port());
  std::weak_ptr<McpEndpoint::State> weak = state;
  auto serving =
      base::spawn_on(rt, acceptor.get_executor(), "mcp server", std::string(kEndpointTarget),
                     [weak]() -> asio::awaitable<void> { co_await run_mcp_server(weak); });
  auto sweeping = base::spawn(
      rt, "mcp sweep", [weak]() -> asio::awaitable<void> { co_await run_sweeper(weak); },
      std::string(kEndpointTarget));
  {
    std::lock_guard lock(state->tasks_lock);
    state->serving = std::move(serving);
    state->sweeping = std::move(sweeping);
  }
  co_return McpEndpoint(std::move(state));
}

}  // namespace korvel::mcp
