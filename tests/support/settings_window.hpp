// What the tests of the settings window's pages in the real korvel share: korvel started on a
// virtual display with the terms accepted and the window open at its pages, the window's
// controls used as a person would (pressed by name, clicked with the pointer, typed into),
// config.json read back at a dotted path, and root screenshots kept as PNG beside the test
// binary's output.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/display_windows.hpp"
#include "tests/support/korvel_desktop.hpp"
#include "tests/support/waits.hpp"

namespace korvel::testing {

// Writes a root screenshot as an RGB PNG (its image data in stored, uncompressed blocks).
inline void write_png(const std::filesystem::path& file, const RootShot& shot) {
  auto crc32 = [](const std::string& bytes) {
    uint32_t crc = 0xffffffffu;
    for (unsigned char b : bytes) {
      crc ^= b;
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
  };
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32(type + data));
  };
  std::string raw;
  raw.reserve(static_cast<size_t>(shot.height) * (1 + 3 * static_cast<size_t>(shot.width)));
  for (int y = 0; y < shot.height; ++y) {
    raw.push_back('\0');
    for (int x = 0; x < shot.width; ++x) {
      const uint32_t p = shot.pixels[static_cast<size_t>(y) * shot.width + x];
      raw.push_back(static_cast<char>(p >> 16));
      raw.push_back(static_cast<char>(p >> 8));
      raw.push_back(static_cast<char>(p));
    }
  }
  std::string z = {'\x78', '\x01'};
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  for (size_t at = 0;; at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    const bool last = at + n >= raw.size();
    z.push_back(last ? '\x01' : '\x00');
    z.push_back(static_cast<char>(n & 0xff));
    z.push_back(static_cast<char>(n >> 8));
    z.push_back(static_cast<char>(~n & 0xff));
    z.push_back(static_cast<char>((~n >> 8) & 0xff));
    z.append(raw, at, n);
    if (last) break;
  }
  z += be32((b << 16) | a);
  const std::string header = be32(static_cast<uint32_t>(shot.width)) +
                             be32(static_cast<uint32_t>(shot.height)) + std::string{8, 2, 0, 0, 0};
  std::filesystem::create_directories(file.parent_path());
  write_file(file, std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", z) +
                       chunk("IEND", ""));
}

class SettingsWindowDesktop : public KorvelDesktop {
 protected:
  // Starts korvel with `env` and waits until the settings window shows its pages. Accepting
  // the terms leaves the window open; should it have closed, the bar's button opens it again.
  // Call it under ASSERT_NO_FATAL_FAILURE.
  void open_settings(std::vector<std::string> env) {
    using namespace std::chrono_literals;
    ASSERT_NO_FATAL_FAILURE(start_korvel(std::move(env)));
    if (!wait_for_texts(bus_, display_.env(), {"Bar & Design"}, 10s).ok) {
      auto opened = press_button(bus_, display_.env(), "", "Open settings", 30s);
      ASSERT_TRUE(opened.ok) << opened.tree;
    }
  }

  std::string xdotool(const std::string& args) {
    return run_on_display(display_, "xdotool " + args);
  }

  // The value at a dotted settings path in config.json, null when absent or unreadable.
  nlohmann::json setting(const std::string& path) {
    nlohmann::json config;
    try {
      config = nlohmann::json::parse(read_file(config_file_));
    } catch (...) {
      return nullptr;
    }
    std::string pointer = "/" + path;
    for (auto& c : pointer) c = c == '.' ? '/' : c;
    const nlohmann::json::json_pointer at(pointer);
    return config.contains(at) ? config[at] : nlohmann::json(nullptr);
  }

  bool setting_becomes(const std::string& path, const nlohmann::json& value) {
    return wait_for_files(
        config_file_.parent_path(), [&] { return setting(path) == value; },
        std::chrono::seconds(20));
  }

  void press(const std::string& name) {
    auto pressed = press_button(bus_, display_.env(), "Settings", name, std::chrono::seconds(30));
    ASSERT_TRUE(pressed.ok) << name << "\n" << pressed.tree;
  }

  // Opens a page from the sidebar: its group, then the page in the group's list.
  void open(const std::string& group, const std::string& page) {
    ASSERT_NO_FATAL_FAILURE(press(group));
    ASSERT_NO_FATAL_FAILURE(press(page));
  }

  // Clicks the middle of the control named `name`, which gives it the keyboard focus.
  void click(const std::string& name) {
    auto box = find_on_screen(bus_, display_.env(), name, std::chrono::seconds(30));
    ASSERT_TRUE(box) << name << "\n" << page_tree(bus_, display_.env());
    xdotool("mousemove --sync " + std::to_string(box->centre_x()) + " " +
            std::to_string(box->centre_y()) + " click 1");
  }

  void shoot(const std::string& name) {
    write_png(std::filesystem::path(KORVEL_HELPER_DIR) / "settings-pages" / (name + ".png"),
              capture_root(display_));
  }
};

}  // namespace korvel::testing
