/*
 * Lists, measures and moves other applications' windows over one XCB connection, learning of
 * changes from X events. Events set flags; the client list and the struts answer are read again by
 * the next call that needs them, and wait() turns whatever arrived into one pending mark.
 * set_frame() asks the window manager for a move and handles events while it settles, so a change
 * seen there still ends the next wait() at once. The state has no lock and belongs to one thread;
 * the function from waker() touches just a shared eventfd, so another thread can call it.
 */
#include "app/platform/linux/foreign_windows_x11.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>

#include "core/base/error.hpp"
#include "core/base/fd.hpp"

namespace korvel::platform::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// How long a move may take the window manager before the worker reads back what it got.
constexpr auto kMoveSettle = std::chrono::milliseconds(250);

// XCB hands out replies allocated with malloc, so they are released with free, not delete.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> adopt(T* p) {
  return Reply<T>(p, &std::free);
}

// Each value is the index of its name in kAtomNames and of its atom in Connection::atoms, so both
// lists must change together and in the same order. kAtomCount sizes the arrays and stays last.
enum AtomName : std::size_t {
  kClientList,
  kWmPid,
  kWindowType,
  kTypeNormal,
  kState,
  kStateHidden,
  kStateFullscreen,
  kFrameExtents,
  kMoveResize,
  kSupported,
  kStrutPartial,
  kSupportingCheck,
  kAtomCount,
};

constexpr std::array<std::string_view, kAtomCount> kAtomNames = {
    "_NET_CLIENT_LIST",
    "_NET_WM_PID",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_FRAME_EXTENTS",
    "_NET_MOVERESIZE_WINDOW",
    "_NET_SUPPORTED",
    "_NET_WM_STRUT_PARTIAL",
    "_NET_SUPPORTING_WM_CHECK",
};

struct Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  std::array<xcb_atom_t, kAtomCount> atoms{};

  // xcb_connect returns an object even when connecting fails, and that one needs xcb_disconnect
  // too. The early returns of open() therefore rely on this destructor.
  ~Connection() {
    if (c) xcb_disconnect(c);
  }

  static std::expected<std::unique_ptr<Connection>, gtk::PlatformError> open(
      const std::string& display) {
    auto conn = std::make_unique<Connection>();
    int screen_number = 0;
    // A null name makes XCB use the DISPLAY variable.
    conn->c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screen_number);
    if (!conn->c || xcb_connection_has_error(conn->c))
      return std::unexpected(
          gtk::PlatformError::of(gtk::PlatformError::Code::kNoDisplayConnection, display));
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn->c));
    // The screen number comes from the display name: ":0.1" gives 1, so one step reaches the
    // second screen.
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem)
      return std::unexpected(gtk::PlatformError::of(gtk::PlatformError::Code::kNoScreen));
    conn->root = it.data->root;
    std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies;
    // All requests go out before the first reply is awaited, which costs about one round trip
    // instead of one for each atom.
    for (std::size_t i = 0; i < kAtomCount; ++i)
      cookies[i] = xcb_intern_atom(conn->c, 0, static_cast<uint16_t>(kAtomNames[i].size()),
                                   kAtomNames[i].data());
    for (std::size_t i = 0; i < kAtomCount; ++i) {
      auto reply = adopt(xcb_intern_atom_reply(conn->c, cookies[i], nullptr));
      conn->atoms[i] = reply ? reply->atom : XCB_ATOM_NONE;
    }
    return conn;
  }

  xcb_atom_t atom(AtomName name) const { return atoms[name]; }

  // A property of 32-bit items, or the X error code.
  std::expected<std::vector<uint32_t>, int> property(xcb_window_t window, xcb_atom_t property,
                                                     xcb_atom_t type, uint32_t max_items) {
    xcb_generic_error_t* error = nullptr;
    auto reply = adopt(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, type, 0, max_items), &error));
    if (error) {
      int code = error->error_code;
      std::free(error);
      return std::unexpected(code);
    }
    // Neither a reply nor an error means that the connection itself failed.
    if (!reply) return std::unexpected(kWindowFailure);
    std::vector<uint32_t> out;
    // A property that is not set comes back without an error, with format 0. It gives an empty
    // list, as does one of another type, so callers must tell "empty" from "failed".
    if (reply->format == 32 && reply->type == type) {
      auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
      // The length is in bytes: four frame margins are 16 bytes, so n is 4.
      int n = xcb_get_property_value_length(reply.get()) / 4;
      out.assign(values, values + n);
    }
    return out;
  }

  // Whether a running window manager lists struts among what it supports.
  bool struts_supported() {
    auto check = property(root, atom(kSupportingCheck), XCB_ATOM_WINDOW, 1);
    if (!check || check->empty()) return false;
    // The check window names itself while its window manager runs.
    auto self = property((*check)[0], atom(kSupportingCheck), XCB_ATOM_WINDOW, 1);
    // The root property can outlive the window manager that set it. It then names a window that is
    // gone or an id used for something else, so the root's word alone is not enough.
    if (!self || self->empty() || (*self)[0] != (*check)[0]) return false;
    auto supported = property(root, atom(kSupported), XCB_ATOM_ATOM, 4096);
    if (!supported) return false;
    return std::find(supported->begin(), supported->end(), atom(kStrutPartial)) != supported->end();
  }

  // Waits for the server to process the request. The cookie must come from a "_checked" call;
  // errors of other requests arrive as events instead.
  std::expected<void, int> check(xcb_void_cookie_t cookie) {
    if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
      int code = error->error_code;
      std::free(error);
      return std::unexpected(code);
    }
    return {};
  }
};

// Implements the worker's view of foreign windows on top of Connection. Queries such as
// applications() and windows_of() work from cached lists, which are refreshed after an event has
// marked them out of date.
class X11ForeignWindows final : public ForeignWindows {
 public:
  X11ForeignWindows(std::unique_ptr<Connection> conn, AppId own_pid)
      : conn_(std::move(conn)), own_pid_(own_pid) {
    // A semaphore: each wake-up ends one wait, so commands queued faster than the worker
    // takes them (one per cycle) each still end a wait.
    if (int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE); fd >= 0)
      wake_ = std::make_shared<base::Fd>(fd);
    // Selected before the client list is first read, so a change after that read cannot go
    // unnoticed.
    const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(conn_->c, conn_->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(conn_->c);
  }

  bool trusted() override {
    // A yes is kept until an event casts doubt on it. A no is asked again at every call, so a
    // window manager that starts later is found without relying on an event.
    if (!trusted_ || !*trusted_ || trust_dirty_) {
      trusted_ = conn_->struts_supported();
      trust_dirty_ = false;
      watch_check_window();
    }
    return *trusted_;
  }

  std::vector<AppId> applications() override {
    refresh_clients();
    std::vector<AppId> apps;
    for (const auto& [window, pid] : clients_) {
      if (pid == own_pid_) continue;
      // Each process id is listed once however many windows it has. Windows that name no process
      // share the id 0 and so appear as one application.
      if (std::find(apps.begin(), apps.end(), pid) == apps.end()) apps.push_back(pid);
    }
    return apps;
  }

  std::expected<void, int> observe_application(AppId) override {
    // New windows of every application show in the root window's client list, which is
    // watched from the start.
    return {};
  }

  // Nothing to undo, since observe_application() registers nothing.
  void forget_application(AppId) override {}

  std::expected<std::vector<ForeignWindow>, int> windows_of(AppId app) override {
    refresh_clients();
    std::vector<ForeignWindow> out;
    // Goes through order_, not clients_, to keep the order of the window manager's list; the map
    // would sort by window id.
    for (const auto& [window, pid] : order_) {
      if (pid == app) out.push_back(window);
    }
    return out;
  }

  std::expected<void, int> observe_window(ForeignWindow window) override {
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    // The checked form waits for the server's answer, so a window that has already closed is
    // reported to the caller as an error code.
    return conn_->check(
        xcb_change_window_attributes_checked(conn_->c, window, XCB_CW_EVENT_MASK, &mask));
  }

  std::expected<Adjustable, int> is_adjustable(ForeignWindow window) override {
    auto types = KORVEL_TRY(conn_->property(window, conn_->atom(kWindowType), XCB_ATOM_ATOM, 32));
    // No type at all is a normal window; otherwise the first type decides.
    if (!types.empty() && types[0] != conn_->atom(kTypeNormal)) return Adjustable::kNo;
    auto states = KORVEL_TRY(conn_->property(window, conn_->atom(kState), XCB_ATOM_ATOM, 64));
    for (uint32_t s : states) {
      if (s == conn_->atom(kStateHidden) || s == conn_->atom(kStateFullscreen))
        return Adjustable::kNo;
    }
    return Adjustable::kYes;
  }

  std::expected<Frame, int> read_frame(ForeignWindow window) override {
    xcb_generic_error_t* error = nullptr;
    auto geometry_cookie = xcb_get_geometry(conn_->c, window);
    // The geometry's own x and y are relative to the parent, which is often a decoration window.
    // Translating the client's corner (0, 0) gives its place on the root.
    auto origin_cookie = xcb_translate_coordinates(conn_->c, window, conn_->root, 0, 0);
    auto geometry = adopt(xcb_get_geometry_reply(conn_->c, geometry_cookie, &error));
    // When the first request has failed, the second gets no error slot; otherwise it could
    // overwrite the first error before that is freed.
    auto origin =
        adopt(xcb_translate_coordinates_reply(conn_->c, origin_cookie, error ? nullptr : &error));
    if (error) {
      int code = error->error_code;
      std::free(error);
      return std::unexpected(code);
    }
    if (!geometry || !origin) return std::unexpected(kWindowFailure);
    auto extents =
        KORVEL_TRY(conn_->property(window, conn_->atom(kFrameExtents), XCB_ATOM_CARDINAL, 4));
    // Without four extents the margins stay 0 and the frame is just the client area.
    double left = 0, right = 0, top = 0, bottom = 0;
    if (extents.size() == 4) {
      left = (extents)[0];
      right = (extents)[1];
      top = (extents)[2];
      bottom = (extents)[3];
    }
    // The origin moves out by the left and top margins and the size grows by both sides. A client
    // of 800x600 at (104, 130) with margins 4, 4, 30 and 4 gives a frame of 808x634 at (100, 100).
    return Frame{double(origin->dst_x) - left, double(origin->dst_y) - top,
                 double(geometry->width) + left + right, double(geometry->height) + top + bottom};
  }

  std::expected<void, int> set_frame(ForeignWindow window, const Frame& current,
                                     const Frame& target) override {
    // The decorations stay as they are: the client area is the frame less the same margins.
    auto geometry =
        adopt(xcb_get_geometry_reply(conn_->c, xcb_get_geometry(conn_->c, window), nullptr));
    if (!geometry) return std::unexpected(kWindowFailure);
    // With a frame 808 wide around a client of 800 the margin is 8, so a target width of 640 asks
    // for a client width of 632.
    const double margin_w = current.w - geometry->width;
    const double margin_h = current.h - geometry->height;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = conn_->atom(kMoveResize);
    // North-west gravity, x, y, width and height given, sent as a pager (source 2), so the
    // window manager applies it as a user's own move.
    message.data.data32[0] = XCB_GRAVITY_NORTH_WEST | (0xFu << 8) | (2u << 12);
    // The signed step keeps coordinates left of or above the origin: -5 becomes 0xFFFFFFFB.
    // Converting a negative double straight to an unsigned type is undefined.
    message.data.data32[1] = static_cast<uint32_t>(static_cast<int32_t>(target.x));
    message.data.data32[2] = static_cast<uint32_t>(static_cast<int32_t>(target.y));
    // X does not allow a window of size 0, so a target smaller than the decorations still asks for
    // 1.
    message.data.data32[3] = static_cast<uint32_t>(std::max(1.0, target.w - margin_w));
    message.data.data32[4] = static_cast<uint32_t>(std::max(1.0, target.h - margin_h));
    // The message goes to the root window with the two substructure masks, which is where a window
    // manager listens. Success means that the server accepted the event, not that the window has
    // moved.
    auto sent = conn_->check(xcb_send_event_checked(
        conn_->c, 0, conn_->root,
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
        reinterpret_cast<const char*>(&message)));
    if (!sent) return sent;
    // The window manager moves the window in its own time: wait (briefly) until the frame
    // shows the request or the window stops changing.
    const auto deadline = Clock::now() + kMoveSettle;
    // Each batch of events leads to a fresh look at the frame. Every way out of the loop reports
    // success, even when the window has vanished or ended up elsewhere, so the caller must read
    // the frame to learn the outcome.
    while (Clock::now() < deadline) {
      auto now = read_frame(window);
      if (!now) return {};
      if (frames_match(*now, target)) return {};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // The time left may have been rounded down to 0 or have just run out. At least 1 ms is
      // passed, because poll takes a negative timeout as no limit.
      if (!wait_for_events(std::max(left, std::chrono::milliseconds(1)))) break;
    }
    return {};
  }

  bool buttons_pressed() override {
    auto reply =
        adopt(xcb_query_pointer_reply(conn_->c, xcb_query_pointer(conn_->c, conn_->root), nullptr));
    if (!reply) return false;
    constexpr uint16_t kButtons = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 |
                                  XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5;
    return (reply->mask & kButtons) != 0;
  }

  void wait(std::chrono::milliseconds timeout, std::atomic<bool>& pending) override {
    // Events handled since the last wait, for instance while a move settled, have already set
    // changed_, and waiting then would delay them. A wake-up alone ends the wait but does not set
    // `pending`.
    if (!changed_) wait_for_events(timeout, Wakeable::kYes);
    if (changed_) pending = true;
    changed_ = false;
  }

  std::function<void()> waker() override {
    // Without an eventfd the caller gets an empty function, which must be tested before it is
    // called.
    if (!wake_) return {};
    // Holds the descriptor, so a late call after the worker ended writes to an open one.
    return [fd = wake_] {
      const std::uint64_t one = 1;
      (void)!::write(fd->get(), &one, sizeof one);
    };
  }

 private:
  enum class Wakeable : std::uint8_t { kNo, kYes };
  // Waits up to `timeout` for events and handles them all. Whether any came. Only the
  // worker's own wait ends on (and takes) a wake-up; a move settling leaves it for that wait.
  bool wait_for_events(std::chrono::milliseconds timeout, Wakeable wakeable = Wakeable::kNo) {
    // Requests still in the output buffer would get no answer while the thread sleeps in poll.
    xcb_flush(conn_->c);
    // XCB may have read events off the socket along with an earlier reply. They sit in its queue,
    // where poll cannot see them, so the queue is emptied before sleeping.
    if (drain()) return true;
    // poll skips an entry whose descriptor is -1, which leaves the wake-up out of a settling wait.
    std::array<pollfd, 2> p{
        pollfd{.fd = xcb_get_file_descriptor(conn_->c), .events = POLLIN},
        pollfd{.fd = wake_ && wakeable == Wakeable::kYes ? wake_->get() : -1, .events = POLLIN}};
    const int ms = timeout == kNoTimeLimit ? -1 : static_cast<int>(timeout.count());
    if (::poll(p.data(), p.size(), ms) <= 0) return false;
    if (p[1].revents & POLLIN) {
      std::uint64_t count = 0;
      (void)!::read(wake_->get(), &count, sizeof count);
    }
    // False after a wake-up that came without X events.
    return drain();
  }

  bool drain() {
    bool any = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_->c)) {
      any = true;
      handle(event);
      std::free(event);
    }
    return any;
  }

  void handle(const xcb_generic_event_t* event) {
    // The top bit marks events sent by another client. Masking it lets the ConfigureNotify that
    // window managers send themselves count like one from the server.
    switch (event->response_type & 0x7f) {
      case XCB_PROPERTY_NOTIFY: {
        auto* e = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (e->window == conn_->root) {
          if (e->atom == conn_->atom(kClientList)) clients_dirty_ = true;
          if (e->atom == conn_->atom(kSupported) || e->atom == conn_->atom(kSupportingCheck))
            trust_dirty_ = true;
        }
        // Set for a property change on any watched window, whichever property it was.
        changed_ = true;
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        auto* e = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        if (e->window == check_window_) trust_dirty_ = true;
        clients_dirty_ = true;
        changed_ = true;
        break;
      }
      case XCB_CONFIGURE_NOTIFY:
      case XCB_MAP_NOTIFY:
      case XCB_UNMAP_NOTIFY: changed_ = true; break;
      default: break;  // errors of unchecked requests and events of no interest
    }
  }

  // The window manager's check window: its end means the support is gone.
  void watch_check_window() {
    auto check = conn_->property(conn_->root, conn_->atom(kSupportingCheck), XCB_ATOM_WINDOW, 1);
    xcb_window_t w = check && !check->empty() ? (*check)[0] : 0;
    // The same window already has its events selected.
    if (w == check_window_) return;
    check_window_ = w;
    if (!w) return;
    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(conn_->c, w, XCB_CW_EVENT_MASK, &mask);
  }

  // The client list and each client's process id (0 when it names none).
  void refresh_clients() {
    if (!clients_dirty_) return;
    clients_dirty_ = false;
    auto list = conn_->property(conn_->root, conn_->atom(kClientList), XCB_ATOM_WINDOW, 65536);
    std::map<xcb_window_t, AppId> next;
    order_.clear();
    if (list) {
      for (uint32_t w : *list) {
        AppId pid = 0;
        // A known window keeps its process id, so a refresh asks the server just about new ones:
        // with 30 known windows and one new, that is one property request besides the list.
        if (auto known = clients_.find(w); known != clients_.end()) {
          pid = known->second;
        } else if (auto p = conn_->property(w, conn_->atom(kWmPid), XCB_ATOM_CARDINAL, 1);
                   p && !p->empty()) {
          pid = static_cast<AppId>((*p)[0]);
        }
        next[w] = pid;
        order_.emplace_back(w, pid);
      }
    }
    // Windows no longer listed were not copied to `next` and are dropped here.
    clients_ = std::move(next);
  }

  std::unique_ptr<Connection> conn_;
  AppId own_pid_;
  std::optional<bool> trusted_;
  bool trust_dirty_ = true;
  bool clients_dirty_ = true;
  // Set by events and cleared by wait() alone.
  bool changed_ = false;
  std::shared_ptr<base::Fd> wake_;  // an eventfd that ends a wait
  xcb_window_t check_window_ = 0;
  std::map<xcb_window_t, AppId> clients_;
  // The same pairs as clients_, in the window manager's order; the map serves the lookup by
  // window.
  std::vector<std::pair<xcb_window_t, AppId>> order_;
};

}  // namespace

std::expected<std::unique_ptr<ForeignWindows>, gtk::PlatformError> connect_foreign_windows(
    ForeignWindowsOptions options) {
  auto conn = KORVEL_TRY(Connection::open(options.display));
  return std::make_unique<X11ForeignWindows>(std::move(conn), options.own_pid);
}

ReservationStatus read_reservation_status(const std::string& display_name) {
  auto conn = Connection::open(display_name);
  // A display that cannot be reached gives the same status as a window manager without strut
  // support.
  if (!conn) return ReservationStatus::kPermissionRequired;
  return (*conn)->struts_supported() ? ReservationStatus::kReady
                                     : ReservationStatus::kPermissionRequired;
}

}  // namespace korvel::platform::x11
