/*
 * Runs Xvnc as a test display and rearranges its monitors by acting as a small RFB client on the
 * server's Unix socket. The constructor sizes the screen to hold the requested monitors and calls
 * set_monitors only when that size alone does not describe the layout. Each set_monitors call
 * opens its own connection, goes through the handshake, sends the layout, then reads server
 * messages until the one that answers it. The steps must stay in this order, and each field must
 * be consumed at its exact length, because the stream has no markers to find the next message by.
 */
#include "tests/support/xvnc.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

namespace korvel::testing {
namespace fs = std::filesystem;

namespace {

// The server's command line and the client's connect both build the path from this name, so they
// always meet at the same socket.
constexpr const char* kSocketName = "rfb.sock";
constexpr int32_t kExtendedDesktopSize = -308;  // the RFB pseudo-encoding of screen layouts

// One RFB connection over the display's Unix socket, with one deadline for everything read.
class RfbConnection {
 public:
  RfbConnection(const fs::path& socket_path, std::chrono::milliseconds timeout)
      : deadline_(std::chrono::steady_clock::now() + timeout) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("no socket for the VNC server");
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equal length is refused too, which leaves room for the terminating zero that strcpy writes.
    if (socket_path.native().size() >= sizeof addr.sun_path)
      throw std::runtime_error("VNC socket path too long");
    std::strcpy(addr.sun_path, socket_path.c_str());
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("cannot connect to the VNC server at " + socket_path.native());
  }
  ~RfbConnection() { ::close(fd_); }
  RfbConnection(const RfbConnection&) = delete;
  RfbConnection& operator=(const RfbConnection&) = delete;

  // Returns exactly n bytes, and never asks for more than are still missing, so the next field
  // stays in the socket.
  std::string read(size_t n) {
    std::string out;
    while (out.size() < n) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline_ - std::chrono::steady_clock::now());
      // Also keeps a negative timeout from reaching poll, which would then wait forever.
      if (left.count() <= 0) throw std::runtime_error("the VNC server did not answer in time");
      pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t got = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
      if (got <= 0) throw std::runtime_error("the VNC server closed the connection");
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }
  uint8_t u8() { return static_cast<uint8_t>(read(1)[0]); }
  // Big-endian: bytes 0x01 0x2c give 300. The uint8_t casts stop a signed char of 0x80 or more
  // from spreading its sign bit.
  uint16_t u16() {
    auto b = read(2);
    return static_cast<uint16_t>(uint8_t(b[0]) << 8 | uint8_t(b[1]));
  }
  uint32_t u32() {
    auto b = read(4);
    return uint32_t(uint8_t(b[0])) << 24 | uint32_t(uint8_t(b[1])) << 16 |
           uint32_t(uint8_t(b[2])) << 8 | uint8_t(b[3]);
  }
  // Reads in pieces of at most 64 KiB, so a large length sent by the server never becomes one
  // large buffer.
  void skip(size_t n) {
    while (n > 0) {
      size_t step = std::min<size_t>(n, 1 << 16);
      read(step);
      n -= step;
    }
  }
  void write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      // send may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed
      // connection into an error instead of a SIGPIPE that would end the test process.
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("cannot write to the VNC server");
      done += static_cast<size_t>(n);
    }
  }

 private:
  int fd_ = -1;
  std::chrono::steady_clock::time_point deadline_;
};

void put16(std::string& out, uint32_t v) {
  out.push_back(char(v >> 8 & 0xff));
  out.push_back(char(v & 0xff));
}
void put32(std::string& out, uint32_t v) {
  put16(out, v >> 16);
  put16(out, v & 0xffff);
}

// The box starts at the origin, not at the leftmost monitor: 1280x800 monitors at x = 0 and x =
// 1280 give 2560x800, and a lone 800-wide monitor at x = 100 gives width 900.
MonitorRect bounds(const std::vector<MonitorRect>& monitors) {
  MonitorRect box;
  for (const auto& m : monitors) {
    box.width = std::max(box.width, m.x + m.width);
    box.height = std::max(box.height, m.y + m.height);
  }
  return box;
}

}  // namespace

VncDisplay::VncDisplay(VirtualDisplayOptions options, std::vector<MonitorRect> monitors)
    : VirtualDisplay(
          [&](const fs::path& scratch) {
            // Fills the constructor's own parameter through the reference capture, while the base
            // class is being built; the body below relies on it when it calls monitors.front().
            if (monitors.empty()) monitors = {{0, 0, options.width, options.height}};
            auto box = bounds(monitors);
            return std::vector<std::string>{
                "Xvnc", "-displayfd", "1", "-geometry",
                std::to_string(box.width) + "x" + std::to_string(box.height), "-depth", "24",
                // No network: no VNC port, no X over TCP; the layout socket is private.
                "-rfbport", "-1", "-rfbunixpath", (scratch / kSocketName).native(), "-rfbunixmode",
                "0600", "-SecurityTypes", "None", "-nolisten", "tcp", "-noreset", "+extension",
                "Composite"};
          },
          options) {
  // A single monitor at the origin already equals the -geometry screen.
  if (monitors.size() > 1 || monitors.front().x != 0 || monitors.front().y != 0)
    set_monitors(monitors);
}

void VncDisplay::set_monitors(const std::vector<MonitorRect>& monitors) {
  // The count travels in one byte of the request.
  if (monitors.empty() || monitors.size() > 255)
    throw std::runtime_error("a layout needs 1 to 255 monitors");
  RfbConnection rfb(scratch() / kSocketName, std::chrono::seconds(20));
  // Version 3.8, security type None, a shared session.
  rfb.read(12);
  rfb.write("RFB 003.008\n");
  auto types = rfb.read(rfb.u8());
  if (types.find('\x01') == std::string::npos)
    throw std::runtime_error("the VNC server wants a password");
  rfb.write(std::string(1, '\x01'));
  if (rfb.u32() != 0) throw std::runtime_error("the VNC server refused the session");
  rfb.write(std::string(1, '\x01'));
  rfb.u16();
  rfb.u16();
  // First byte of the 16-byte pixel format; it is kept to work out the length of raw rectangles
  // below.
  const uint8_t bits_per_pixel = rfb.u8();
  rfb.skip(15);
  rfb.skip(rfb.u32());  // the desktop's name

  std::string out;
  out.push_back(2);  // SetEncodings: raw, and screen layouts
  out.push_back(0);
  // Only the layout encoding is listed, since RFB lets a server send raw without being asked.
  put16(out, 1);
  put32(out, static_cast<uint32_t>(kExtendedDesktopSize));
  auto box = bounds(monitors);
  out.push_back(char(251));  // SetDesktopSize
  out.push_back(0);
  put16(out, box.width);
  put16(out, box.height);
  out.push_back(char(monitors.size()));
  out.push_back(0);
  for (size_t i = 0; i < monitors.size(); ++i) {
    // Screen ids follow list position, starting at 1, so the same position keeps its id from call
    // to call.
    put32(out, static_cast<uint32_t>(i + 1));
    put16(out, monitors[i].x);
    put16(out, monitors[i].y);
    put16(out, monitors[i].width);
    put16(out, monitors[i].height);
    put32(out, 0);
  }
  // An incremental update request of one pixel, so that the answer comes without the picture.
  out.push_back(3);
  out.push_back(1);
  put16(out, 0);
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  rfb.write(out);

  // The answer to our own layout change is a layout rectangle with x = 1 and the status in y.
  for (;;) {
    uint8_t type = rfb.u8();
    if (type == 2) continue;  // bell
    if (type == 3) {          // cut text
      rfb.skip(3);
      rfb.skip(rfb.u32());
      continue;
    }
    if (type != 0) throw std::runtime_error("unexpected VNC message " + std::to_string(type));
    rfb.skip(1);
    for (uint16_t rects = rfb.u16(); rects > 0; --rects) {
      uint16_t x = rfb.u16(), y = rfb.u16(), w = rfb.u16(), h = rfb.u16();
      auto encoding = static_cast<int32_t>(rfb.u32());
      if (encoding == 0) {
        // Pixels are dropped, but their length must be exact: one pixel at 32 bits is 4 bytes.
        // size_t keeps the product of two 16-bit sizes from overflowing int.
        rfb.skip(size_t(w) * h * (bits_per_pixel / 8));
      } else if (encoding == kExtendedDesktopSize) {
        uint8_t screens = rfb.u8();
        // Three padding bytes, then 16 per screen: two screens make 35 bytes.
        rfb.skip(3 + size_t(screens) * 16);
        // A layout not caused by this client's request; go on to the next rectangle.
        if (x != 1) continue;
        if (y != 0)
          throw std::runtime_error("the VNC server refused the layout (status " +
                                   std::to_string(y) + ")");
        // Any rectangles left unread go away with the connection, which closes here.
        return;
      } else {
        throw std::runtime_error("unexpected VNC encoding " + std::to_string(encoding));
      }
    }
  }
}

}  // namespace korvel::testing
