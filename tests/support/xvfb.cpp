/*
 * Runs a private X server with its own session bus, optionally with openbox, and reads screenshots
 * back as pixels. Construction starts the bus, then the server, learns the display number from the
 * server's output, points this process's environment at both, and starts the window manager last,
 * since it needs all of these. Destruction stops the processes and then puts the environment back.
 * As the environment belongs to the whole process, code that opens a display or the session bus
 * while the object lives gets these. Screenshots go through an xwd dump in a scratch folder,
 * decoded into 0xRRGGBB values.
 */
#include "tests/support/xvfb.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "core/base/process.hpp"
#include "tests/support/testing.hpp"
#include "tests/support/waits.hpp"

// GLib's shared session bus connection, in a test program that has GLib (the desktop's unit
// tests); this library does not link it, so the names stay null elsewhere.
extern "C" {
// Declared by hand, so GLib's headers are not needed; the cancellable and error arguments are
// plain pointers here, and the callers below pass null for both.
struct _GDBusConnection;
_GDBusConnection* g_bus_get_sync(int bus_type, void* cancellable, void** error)
    __attribute__((weak));
void g_dbus_connection_set_exit_on_close(_GDBusConnection* connection, int exit_on_close)
    __attribute__((weak));
void g_object_unref(void* object) __attribute__((weak));
}

namespace korvel::testing {
namespace fs = std::filesystem;

// Members are destroyed in reverse order, so the scratch folder, which holds the bus's files, is
// removed after the bus and the processes are gone.
struct VirtualDisplay::Children {
  ScratchDir scratch;
  std::optional<SessionBus> bus;
  std::optional<base::Process> server, wm;
};

namespace {

// Returns a copy, since a later setenv may invalidate the pointer; an unset variable stays
// distinct from an empty one.
std::optional<std::string> getenv_opt(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string>(v) : std::nullopt;
}

// Reads what the server writes to -displayfd: the display number and a newline.
std::string read_display_number(const std::string& server, int fd,
                                std::chrono::milliseconds timeout) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The number may arrive in pieces: "1" followed by "2\n" must give 12, so reading goes on until
  // the newline.
  while (text.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::runtime_error(server + " did not report its display in time");
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    // A timeout or an interrupted poll goes back to the deadline check, which throws once no whole
    // millisecond is left.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[32];
    ssize_t n = ::read(fd, buf, sizeof buf);
    // End of file means the server closed its output, so this fails at once instead of using up
    // the timeout.
    if (n <= 0) throw std::runtime_error(server + " ended before it reported its display");
    text.append(buf, static_cast<size_t>(n));
  }
  return text.substr(0, text.find('\n'));
}

}  // namespace

VirtualDisplay::VirtualDisplay(VirtualDisplayOptions options)
    : VirtualDisplay(
          [&](const fs::path&) {
            // A width of 1280 and a height of 800 give "1280x800x24". With -displayfd the server
            // picks a free display number itself, so test programs running side by side do not
            // collide; descriptor 1 is the standard output that the other constructor reads.
            auto screen =
                std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
            return std::vector<std::string>{"Xvfb",     "-displayfd", "1",         "-screen",
                                            "0",        screen,       "-nolisten", "tcp",
                                            "-noreset", "+extension", "Composite"};
          },
          options) {}

// `command` gets the scratch folder and must return a non-empty argument list for a server that
// writes its display number and a newline to standard output.
VirtualDisplay::VirtualDisplay(const ServerCommand& command, VirtualDisplayOptions options)
    : children_(new Children) {
  const std::string path = "PATH=/usr/local/bin:/usr/bin:/bin";
  children_->bus.emplace(children_->scratch / "bus");
  auto argv = command(children_->scratch.path());
  auto server = base::Process::spawn({.argv = argv,
                                      .env = {path, "HOME=" + children_->scratch.path().native()},
                                      .stdout_mode = base::Stdio::kPipe,
                                      .stderr_mode = base::Stdio::kNull});
  if (!server)
    throw std::runtime_error("could not start " + argv[0] + ": " + server.error().message());
  auto out = server->take_stdout();
  name_ = ":" + read_display_number(argv[0], out.get(), std::chrono::seconds(20));
  children_->server.emplace(std::move(*server));

  // The old values must be read before the overrides below. WAYLAND_DISPLAY is removed because
  // toolkits such as GTK may prefer Wayland and open their windows on the real desktop.
  previous_display_ = getenv_opt("DISPLAY");
  previous_wayland_ = getenv_opt("WAYLAND_DISPLAY");
  previous_bus_ = getenv_opt("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("DISPLAY", name_.c_str(), 1);
  ::unsetenv("WAYLAND_DISPLAY");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", children_->bus->address().c_str(), 1);

  if (options.window_manager) {
    // openbox runs its --startup command once it manages the screen.
    fs::path ready = children_->scratch / "wm-ready";
    // child_env adds the entries for the display and the bus, so `name_` and the bus must already
    // be set here.
    auto wm = spawn_child({.argv = {"openbox", "--startup", "touch " + ready.native()},
                           .env = child_env({path, "HOME=" + children_->scratch.path().native()}),
                           .stdout_mode = base::Stdio::kNull,
                           .stderr_mode = base::Stdio::kNull});
    if (!wm) throw std::runtime_error("could not start openbox: " + wm.error().message());
    children_->wm.emplace(std::move(*wm));
    if (!wait_for_files(
            ready.parent_path(), [&] { return fs::exists(ready); }, std::chrono::seconds(20))) {
      throw std::runtime_error("openbox did not start in time");
    }
  }
}

VirtualDisplay::~VirtualDisplay() {
  // The window manager is a client of the server and the bus, so it is stopped before them.
  if (children_->wm) children_->wm->kill_and_reap();
  if (children_->server) children_->server->kill_and_reap();
  children_->bus.reset();
  if (previous_bus_)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_bus_->c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  if (previous_display_)
    ::setenv("DISPLAY", previous_display_->c_str(), 1);
  else
    ::unsetenv("DISPLAY");
  // No else branch is needed: the constructor removed the variable, so one that was unset before
  // is already as it was.
  if (previous_wayland_) ::setenv("WAYLAND_DISPLAY", previous_wayland_->c_str(), 1);
}

const fs::path& VirtualDisplay::scratch() const { return children_->scratch.path(); }

const SessionBus& VirtualDisplay::bus() const { return *children_->bus; }

std::vector<std::string> VirtualDisplay::child_env(std::vector<std::string> more) const {
  more.push_back(env());
  more.push_back(bus().env());
  return more;
}

VirtualDisplay& VirtualDisplay::shared() {
  // Stopped when the test binary exits, after every test is done with it.
  static VirtualDisplay display;
  // Made after the display, so it goes first: GLib's shared connection to the display's bus
  // ends its process with SIGTERM once that bus goes, which would end the test program after
  // its tests passed. Asking for it makes it if nothing did; the bus still runs then.
  static struct KeepRunningWhenTheBusEnds {
    ~KeepRunningWhenTheBusEnds() {
      // The weak names are null in a program without GLib, and calling them would crash.
      if (!g_bus_get_sync || !g_dbus_connection_set_exit_on_close || !g_object_unref) return;
      constexpr int kSessionBus = 2;  // G_BUS_TYPE_SESSION
      if (_GDBusConnection* bus = g_bus_get_sync(kSessionBus, nullptr, nullptr)) {
        g_dbus_connection_set_exit_on_close(bus, 0);
        // Gives back the reference that g_bus_get_sync returned; the exit setting stays on the
        // connection for its other holders.
        g_object_unref(bus);
      }
    }
  } keep_running;
  (void)keep_running;
  return display;
}

}  // namespace korvel::testing

namespace korvel::testing {

// `rgb` is 0xRRGGBB with a zero top byte, as capture_root builds its pixels; a value with alpha
// bits set would match nothing.
size_t RootShot::count(uint32_t rgb) const {
  return static_cast<size_t>(std::count(pixels.begin(), pixels.end(), rgb));
}

// Looks at every 16th pixel in both directions, so a 64x32 shot is judged by 8 pixels. A screen of
// one colour gives 1, and small details between the samples can be missed.
size_t RootShot::distinct_sampled() const {
  std::set<uint32_t> seen;
  for (int y = 0; y < height; y += 16) {
    for (int x = 0; x < width; x += 16) seen.insert(pixels[size_t(y) * width + x]);
  }
  return seen.size();
}

RootShot capture_root(const VirtualDisplay& display) {
  ScratchDir dir;
  auto out = dir / "root.xwd";
  // The X server refuses a root image now and then (BadMatch) while a window of another
  // depth is being mapped or unmapped; a few tries get past that moment.
  std::optional<base::ExitStatus> status;
  // Stops at the first exit code of 0. A run that exceeds its 20 seconds leaves `status` empty and
  // counts as a failed try, while an xwd that cannot be started throws at once.
  for (int attempt = 0; attempt < 5 && !(status && status->code == 0); ++attempt) {
    auto p = spawn_child({.argv = {"xwd", "-root", "-silent", "-out", out.native()},
                          .env = display.child_env(),
                          .stdout_mode = base::Stdio::kNull,
                          .stderr_mode = base::Stdio::kNull});
    if (!p) throw std::runtime_error("could not start xwd: " + p.error().message());
    status.reset();
    status = wait_for_exit(*p, std::chrono::seconds(20));
  }
  if (!status || status->code != 0) throw std::runtime_error("xwd failed");
  std::string xwd = read_file(out);
  // Header fields are 32-bit big-endian words; the pixels follow the header and colour map.
  auto be32 = [&](size_t at) {
    // Read as unsigned char, because a plain char of 0x80 or more may be negative and would spoil
    // the other bytes. The bytes 00 00 05 00 give 1280.
    auto b = reinterpret_cast<const unsigned char*>(xwd.data()) + at;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  };
  // Must come before the reads below, the last of which ends at byte 80; it also catches a missing
  // file, which read_file returns as empty text.
  if (xwd.size() < 100) throw std::runtime_error("short xwd dump");
  uint32_t header = be32(0), width = be32(16), height = be32(20), byte_order = be32(28),
           bpp = be32(44), line = be32(48), red = be32(56), green = be32(60), blue = be32(64),
           ncolors = be32(76);
  if (bpp != 32 && bpp != 24) throw std::runtime_error("unexpected xwd pixel size");
  const size_t bytes = bpp / 8;
  // Each colour map entry takes 12 bytes: a header of 107 bytes and 256 colours put the first
  // pixel at 3179.
  const size_t data = header + size_t(ncolors) * 12;
  // __builtin_ctz is undefined for 0, so an empty mask gets a shift of 0; a mask of 0xff0000 gives
  // 16.
  auto shift = [](uint32_t mask) { return mask ? __builtin_ctz(mask) : 0; };
  RootShot shot;
  shot.width = static_cast<int>(width);
  shot.height = static_cast<int>(height);
  shot.pixels.reserve(size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // Rows advance by `line`, not by width times pixel size, because they may be padded. With 3
      // pixels of 3 bytes padded to 12, pixel (1, 1) is at data + 15.
      size_t at = data + size_t(y) * line + size_t(x) * bytes;
      if (at + bytes > xwd.size()) throw std::runtime_error("truncated xwd dump");
      auto b = reinterpret_cast<const unsigned char*>(xwd.data()) + at;
      uint32_t px = 0;
      for (size_t i = 0; i < bytes; ++i) {
        // Builds the value from its highest byte down; a zero `byte_order` means the lowest byte
        // is stored first. The bytes 33 22 11 00 then give 0x00112233.
        px |= uint32_t(b[byte_order ? i : bytes - 1 - i]) << (8 * (bytes - 1 - i));
      }
      // The masks drop a padding byte and bring the channels into red, green, blue order whatever
      // the server's layout. Each mask is taken to be 8 bits wide; a wider one would spill into
      // its neighbour.
      shot.pixels.push_back(((px & red) >> shift(red)) << 16 | ((px & green) >> shift(green)) << 8 |
                            ((px & blue) >> shift(blue)));
    }
  }
  return shot;
}

}  // namespace korvel::testing
