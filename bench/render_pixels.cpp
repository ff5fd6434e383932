// Time from asking for a text change until the change shows in a window's pixels. For each
// sample it reads the window's contents through shared memory (XShm), writes one line
// (the sample's number) into a FIFO, notes the steady time (CLOCK_MONOTONIC, the same clock
// as korvel's render stamps and Python's time.monotonic), and reads the window again until
// any pixel differs, then prints one line "<sample> <microseconds> <written> <changed>", the
// last two the steady times of the write and of the read that saw the change, so that a
// script can line them up with korvel's render timing log. Whatever reads the FIFO (a plugin
// that renders the number into its tile, or the floor's web view) makes the change. A sample
// with no change within two seconds prints "<sample> timeout".
//   render_pixels <window id> <fifo> <samples> [gap ms]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

long long now_us() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000 + t.tv_nsec / 1'000;
}

void pause_us(long us) {
  timespec t{us / 1'000'000, (us % 1'000'000) * 1'000L};
  nanosleep(&t, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: render_pixels <window id> <fifo> <samples> [gap ms]\n");
    return 2;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  const int samples = std::atoi(argv[3]);
  const int gap = argc > 4 ? std::atoi(argv[4]) : 300;
  Display* display = XOpenDisplay(nullptr);
  if (!display || !XShmQueryExtension(display)) {
    std::fprintf(stderr, "no X display with the shared memory extension\n");
    return 1;
  }
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return 1;
  XShmSegmentInfo shm{};
  XImage* image = XShmCreateImage(display, attributes.visual, attributes.depth, ZPixmap, nullptr,
                                  &shm, attributes.width, attributes.height);
  if (!image) return 1;
  const std::size_t size = static_cast<std::size_t>(image->bytes_per_line) * image->height;
  shm.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
  shm.readOnly = False;
  XShmAttach(display, &shm);
  XSync(display, False);
  shmctl(shm.shmid, IPC_RMID, nullptr);  // freed once both sides detach

  const int fifo = open(argv[2], O_WRONLY);  // waits until the reader has opened it
  if (fifo < 0) {
    std::perror("open fifo");
    return 1;
  }
  std::vector<char> before(size);
  auto read_window = [&] { return XShmGetImage(display, window, image, 0, 0, AllPlanes); };
  for (int i = 1; i <= samples; ++i) {
    pause_us(gap * 1'000L);
    if (!read_window()) return 1;
    std::memcpy(before.data(), image->data, size);
    const std::string line = std::to_string(i) + "\n";
    const long long start = now_us();
    if (write(fifo, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    long long changed = 0;
    while (now_us() - start < 2'000'000) {
      pause_us(250);  // a quarter millisecond between reads leaves the cores to the programs
      if (!read_window()) return 1;
      if (std::memcmp(before.data(), image->data, size) != 0) {
        changed = now_us();
        break;
      }
    }
    if (changed)
      std::printf("%d %lld %lld %lld\n", i, changed - start, start, changed);
    else
      std::printf("%d timeout\n", i);
    std::fflush(stdout);
  }
  close(fifo);
  XShmDetach(display, &shm);
  XDestroyImage(image);
  shmdt(shm.shmaddr);
  XCloseDisplay(display);
  return 0;
}
