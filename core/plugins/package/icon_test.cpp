/*
 * Builds small PNG, JPEG, WebP and ICO files in memory, writes them into a scratch plugin folder,
 * runs load_plugin_icon on it, and compares the resulting warnings and pixels with a table of
 * cases. A generated Picture passes through an encoder on the way in; on the way out,
 * decode_data_url turns the icon back into a Picture for expect_pixels. Each case gets its own
 * folder and LoadedPlugin, so no state carries over. Colours differ between candidate files or
 * entries where the choice matters, so a wrong pick shows up as wrong pixels.
 */
#include "core/plugins/package/icon.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <png.h>
#include <webp/encode.h>

#include "tests/support/testing.hpp"

namespace korvel::plugins {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Rgba = std::array<std::uint8_t, 4>;

// ---- Making images ----

struct Picture {
  // Pixels are stored row by row from the top, four bytes each, so rgba must hold width * height *
  // 4 bytes; at() does no bounds check. In a picture 16 wide, pixel (3, 2) starts at byte (2 * 16
  // + 3) * 4 = 140.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgba;
  Rgba at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (std::size_t{y} * width + x) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
  }
};

Picture paint(std::uint32_t w, std::uint32_t h,
              const std::function<Rgba(std::uint32_t, std::uint32_t)>& f) {
  Picture p{w, h, Bytes(std::size_t{w} * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const Rgba c = f(x, y);
      std::memcpy(&p.rgba[(std::size_t{y} * w + x) * 4], c.data(), 4);
    }
  return p;
}

Picture solid(std::uint32_t w, std::uint32_t h, Rgba c) {
  return paint(w, h, [c](auto, auto) { return c; });
}

constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kGreen{0, 255, 0, 255};
constexpr Rgba kBlue{0, 0, 255, 255};
constexpr Rgba kClear{0, 0, 0, 0};

// PNG_IMAGE_PNG_SIZE_MAX gives an upper bound, so the buffer is allocated at that size first. The
// write call then replaces size with the bytes really used, and the resize drops the unused tail.
std::string png(const Picture& p) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = p.width;
  image.height = p.height;
  image.format = PNG_FORMAT_RGBA;
  std::string out(PNG_IMAGE_PNG_SIZE_MAX(image), '\0');
  png_alloc_size_t size = out.size();
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, p.rgba.data(), 0, nullptr));
  out.resize(size);
  return out;
}

std::string jpeg(const Picture& p) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  // With a null buffer, jpeg_mem_dest makes the library allocate the output. It belongs to this
  // function afterwards and is released with free once copied.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = p.width;
  cinfo.image_height = p.height;
  cinfo.input_components = 4;
  // The colour space has to be set before jpeg_set_defaults, which derives the other parameters
  // from it. Input has four bytes per pixel, but JPEG stores no alpha, so transparency is lost.
  cinfo.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    auto* row =
        const_cast<JSAMPROW>(p.rgba.data() + std::size_t{cinfo.next_scanline} * p.width * 4);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Finishing flushes the remaining data and stores the final buffer and size, so both may be read
  // only after this call.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

// Lossless encoding lets the WebP cases compare opaque pixels with zero tolerance. The encoder
// allocates the buffer, which must go back through WebPFree.
std::string webp(const Picture& p) {
  std::uint8_t* buffer = nullptr;
  const std::size_t size =
      WebPEncodeLosslessRGBA(p.rgba.data(), static_cast<int>(p.width), static_cast<int>(p.height),
                             static_cast<int>(p.width * 4), &buffer);
  std::string out(reinterpret_cast<char*>(buffer), size);
  WebPFree(buffer);
  return out;
}

// Writes the low byte first, as ICO fields require: 0x1234 becomes 34 12. put32 builds on this by
// writing the low half before the high half.
void put16(std::string& s, std::uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

// A 32-bit ICO bitmap: header, bottom-up BGRA rows, then the 1-bit mask (set = transparent).
std::string ico_bitmap(const Picture& p,
                       const std::function<bool(std::uint32_t, std::uint32_t)>& masked = nullptr) {
  std::string s;
  put32(s, 40);
  put32(s, p.width);
  // The header height counts the colour rows and the mask rows together, so a 48-pixel image
  // states 96.
  put32(s, p.height * 2);
  put16(s, 1);
  put16(s, 32);
  put32(s, 0);
  put32(s, 0);
  put32(s, 0);
  put32(s, 0);
  put32(s, 0);
  put32(s, 0);
  // The test runs before the decrement, so the unsigned counter visits height - 1 down to 0 and
  // stops without wrapping into the body.
  for (std::uint32_t y = p.height; y-- > 0;)
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const Rgba c = p.at(x, y);
      s += static_cast<char>(c[2]);
      s += static_cast<char>(c[1]);
      s += static_cast<char>(c[0]);
      s += static_cast<char>(c[3]);
    }
  // Mask rows are padded to whole 32-bit words: 16 pixels take 4 bytes, 48 pixels take (48 + 31) /
  // 32 * 4 = 8.
  const std::uint32_t mask_stride = (p.width + 31) / 32 * 4;
  for (std::uint32_t y = p.height; y-- > 0;) {
    std::string row(mask_stride, '\0');
    // The leftmost pixel is the highest bit of its byte, so x = 10 sets 0x20 in byte 1. Without a
    // mask function every bit stays 0, meaning opaque.
    for (std::uint32_t x = 0; x < p.width; ++x)
      if (masked && masked(x, y)) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    s += row;
  }
  return s;
}

struct IcoEntry {
  std::uint32_t width;
  std::uint32_t height;
  std::string data;  // PNG bytes or an ico_bitmap
};

std::string ico(const std::vector<IcoEntry>& entries) {
  std::string s;
  put16(s, 0);
  put16(s, 1);
  put16(s, static_cast<std::uint32_t>(entries.size()));
  // Image data follows the 6-byte header and one 16-byte record per entry, so with three entries
  // the first image starts at 54. The offset then grows by each data size, which requires the data
  // to be appended in the same order as the records.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
  for (const auto& e : entries) {
    // The side is a single byte in the record, and 0 stands for 256.
    s += static_cast<char>(e.width >= 256 ? 0 : e.width);
    s += static_cast<char>(e.height >= 256 ? 0 : e.height);
    s += '\0';
    s += '\0';
    put16(s, 1);
    put16(s, 32);
    put32(s, static_cast<std::uint32_t>(e.data.size()));
    put32(s, offset);
    offset += static_cast<std::uint32_t>(e.data.size());
  }
  for (const auto& e : entries) s += e.data;
  return s;
}

// ---- Reading the result ----

Bytes from_base64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  Bytes out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    if (c == '=') break;
    const int v = value(c);
    if (v < 0) ADD_FAILURE() << "not standard Base64: " << c;
    // Bits gather in acc six at a time, and a byte is emitted once eight are present. For "TW", 19
    // and 22 give 1238 with 12 bits; shifting right by 4 yields 77, and 4 bits stay for the next
    // byte. Older bits fall off the top of acc harmlessly.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xff));
    }
  }
  return out;
}

constexpr std::string_view kPrefix = "data:image/png;base64,";

Picture decode_data_url(const std::string& url) {
  EXPECT_TRUE(url.starts_with(kPrefix)) << url.substr(0, 40);
  const std::string_view b64 = std::string_view(url).substr(kPrefix.size());
  EXPECT_EQ(b64.size() % 4, 0u) << "Base64 without padding";
  const Bytes bytes = from_base64(b64);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture p;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    ADD_FAILURE() << "the icon is not a PNG: " << image.message;
    // Returns a 0 x 0 picture, which the size assertions in expect_pixels reject before any pixel
    // is read.
    return p;
  }
  // The format is chosen between the two read calls: it makes libpng convert any PNG to RGBA and
  // determines what PNG_IMAGE_SIZE returns for the buffer.
  image.format = PNG_FORMAT_RGBA;
  p.width = image.width;
  p.height = image.height;
  p.rgba.resize(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr));
  return p;
}

// ---- Expectations ----

std::string warning(std::string_view file, std::string_view why) {
  std::string text(file);
  text += " was ignored (";
  text += why;
  text += "); replace it with a valid 128x128 image of at most 524288 bytes and 2048px per side";
  return text;
}

const std::string kNotRegular = "icon must be a regular file, not a symlink or directory";
const std::string kTooLarge = "icon exceeds the 524288-byte file limit";
const std::string kDecode = "cannot decode or normalize icon: ";

// Each pixel of the 128 x 128 result against `expected(x, y)`, with a tolerance for lossy
// formats; reports the first few mismatches only.
void expect_pixels(const Picture& got,
                   const std::function<Rgba(std::uint32_t, std::uint32_t)>& expected,
                   int tolerance = 0) {
  // These assertions leave only this helper, but they come before the loops so that at() cannot
  // index outside a smaller picture.
  ASSERT_EQ(got.width, 128u);
  ASSERT_EQ(got.height, 128u);
  int reported = 0;
  for (std::uint32_t y = 0; y < 128; ++y)
    for (std::uint32_t x = 0; x < 128; ++x) {
      const Rgba g = got.at(x, y);
      const Rgba e = expected(x, y);
      bool close = true;
      for (int c = 0; c < 4; ++c) close = close && std::abs(int{g[c]} - int{e[c]}) <= tolerance;
      if (!close && reported++ < 5)
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << int{g[0]} << "," << int{g[1]}
                      << "," << int{g[2]} << "," << int{g[3]} << ", expected " << int{e[0]} << ","
                      << int{e[1]} << "," << int{e[2]} << "," << int{e[3]};
    }
}

// A band of `color` in the rectangle [x0, x1) x [y0, y1), transparent elsewhere.
std::function<Rgba(std::uint32_t, std::uint32_t)> band(std::uint32_t x0, std::uint32_t x1,
                                                       std::uint32_t y0, std::uint32_t y1,
                                                       Rgba color) {
  // Captures by copy because the returned function outlives the parameters.
  return [=](std::uint32_t x, std::uint32_t y) {
    return x >= x0 && x < x1 && y >= y0 && y < y1 ? color : kClear;
  };
}

struct Case {
  const char* name;
  std::function<void(const fs::path& folder)> make;
  std::vector<std::string> warnings;  // exact, except that a text ending in kDecode is a prefix
  std::function<void(const Picture&)> check;  // none: no icon expected
};

void write(const fs::path& path, std::string_view bytes) { testing::write_file(path, bytes); }

TEST(PluginIcon, CandidatesLimitsAndNormalisation) {
  const std::vector<Case> cases = {
      {"nothing there: no icon and no warning", [](const fs::path&) {}, {}, nullptr},
      {"a symbolic link is not followed; the JPEG after it is used",
       [](const fs::path& f) {
         // The target sits beside the plugin folder and is blue, so following the link would give
         // blue pixels instead of the red JPEG.
         write(f.parent_path() / "elsewhere.png", png(solid(40, 40, kBlue)));
         fs::create_symlink(f.parent_path() / "elsewhere.png", f / "icon.png");
         write(f / "icon.jpg", jpeg(solid(40, 40, kRed)));
       },
       {warning("icon.png", kNotRegular)},
       [](const Picture& p) {
         expect_pixels(
             p, [](auto, auto) { return kRed; }, 8);
       }},
      {"a folder named icon.png is refused; icon.webp is used",
       [](const fs::path& f) {
         fs::create_directory(f / "icon.png");
         write(f / "icon.webp", webp(solid(64, 32, {128, 0, 128, 255})));
       },
       {warning("icon.png", kNotRegular)},
       [](const Picture& p) {
         // 64 x 32 doubles to 128 x 64, leaving (128 - 64) / 2 = 32 transparent rows above and
         // below.
         expect_pixels(p, band(0, 128, 32, 96, {128, 0, 128, 255}));
       }},
      {"a 600 KB file is refused unread",
       [](const fs::path& f) { write(f / "icon.png", std::string(600 * 1024, 'x')); },
       {warning("icon.png", kTooLarge)},
       nullptr},
      {"3000 x 10 exceeds the side limit",
       [](const fs::path& f) { write(f / "icon.png", png(solid(3000, 10, kRed))); },
       {warning("icon.png", kDecode)},
       nullptr},
      {"JPEG data in icon.png is decoded as PNG and fails; the broken jpg too; jpeg is used",
       [](const fs::path& f) {
         // Both mislabelled files are red and only icon.jpeg is green, so decoding by content
         // instead of by name would show red and lose a warning.
         write(f / "icon.png", jpeg(solid(16, 16, kRed)));
         write(f / "icon.jpg", png(solid(16, 16, kRed)));
         write(f / "icon.jpeg", jpeg(solid(16, 16, kGreen)));
       },
       {warning("icon.png", kDecode), warning("icon.jpg", kDecode)},
       [](const Picture& p) {
         expect_pixels(
             p, [](auto, auto) { return kGreen; }, 8);
       }},
      {"the first usable candidate wins",
       [](const fs::path& f) {
         write(f / "icon.png", png(solid(32, 32, kBlue)));
         write(f / "icon.webp", webp(solid(32, 32, kRed)));
       },
       {},
       [](const Picture& p) { expect_pixels(p, [](auto, auto) { return kBlue; }); }},
      {"16 x 16 is enlarged to 128 x 128",
       [](const fs::path& f) {
         // Quadrants, so that an enlargement that shifts or blurs shows at the edges.
         write(f / "icon.png", png(paint(16, 16, [](auto x, auto y) {
                 return x < 8 ? (y < 8 ? kRed : kGreen) : (y < 8 ? kBlue : kClear);
               })));
       },
       {},
       [](const Picture& p) {
         // The scale is exactly 8, so the source edge at 8 must land at 64, with no tolerance.
         expect_pixels(p, [](auto x, auto y) {
           return x < 64 ? (y < 64 ? kRed : kGreen) : (y < 64 ? kBlue : kClear);
         });
       }},
      {"256 x 128 becomes 128 x 64 at y = 32 between transparent bands",
       [](const fs::path& f) {
         write(f / "icon.png",
               png(paint(256, 128, [](auto x, auto) { return x < 128 ? kRed : kBlue; })));
       },
       {},
       [](const Picture& p) {
         // Halving gives 128 x 64, and the colour change at source column 128 moves to 64.
         expect_pixels(p, [](auto x, auto y) {
           if (y < 32 || y >= 96) return kClear;
           return x < 64 ? kRed : kBlue;
         });
       }},
      {"1 x 300 keeps at least one column, centred (x = 63)",
       [](const fs::path& f) { write(f / "icon.png", png(solid(1, 300, kGreen))); },
       {},
       [](const Picture& p) { expect_pixels(p, band(63, 64, 0, 128, kGreen)); }},
      {"transparent pixels lend no colour when averaged",
       [](const fs::path& f) {
         write(f / "icon.png", png(paint(256, 256, [](auto x, auto) {
                 return x % 2 == 0 ? Rgba{255, 255, 255, 255} : kClear;
               })));
       },
       {},
       [](const Picture& p) {
         // Each output pixel covers two opaque white and two clear pixels. Alpha averages to
         // 127.5, hence the tolerance of 1, while colour must stay at 255; averaging it without
         // weighting by alpha would darken it to about 128.
         expect_pixels(
             p,
             [](auto, auto) {
               return Rgba{255, 255, 255, 128};
             },
             1);
       }},
      {"ICO: the largest entry, a bitmap whose mask carries the transparency",
       [](const fs::path& f) {
         // Alpha bytes all zero: the mask clears the top half.
         write(f / "icon.ico",
               ico({{16, 16, png(solid(16, 16, kBlue))},
                    {48, 48, ico_bitmap(solid(48, 48, {0, 255, 0, 0}), [](auto, auto y) {
                       return y < 24;
                     })}}));
       },
       {},
       [](const Picture& p) { expect_pixels(p, band(0, 128, 64, 128, kGreen)); }},
      {"ICO: the largest entry is a PNG",
       [](const fs::path& f) {
         // The largest entry is in the middle, so taking the first or the last one would give the
         // wrong colour.
         write(f / "icon.ico", ico({{16, 16, ico_bitmap(solid(16, 16, kRed))},
                                    {64, 64, png(solid(64, 64, kBlue))},
                                    {32, 32, ico_bitmap(solid(32, 32, kGreen))}}));
       },
       {},
       [](const Picture& p) { expect_pixels(p, [](auto, auto) { return kBlue; }); }},
      {"ICO: an entry reaching past the file is not used",
       [](const fs::path& f) {
         std::string file = ico({{16, 16, ico_bitmap(solid(16, 16, kRed))}});
         // The entry needs 40 + 1024 + 64 = 1128 bytes from offset 22, ending at 1150. Cutting 100
         // leaves 1050, which loses the mask and 36 bytes of pixels while the record still claims
         // the full size.
         file.resize(file.size() - 100);
         write(f / "icon.ico", file);
       },
       {warning("icon.ico", kDecode)},
       nullptr},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchDir root;
    const fs::path folder = root / "plugin";
    fs::create_directories(folder);
    c.make(folder);

    LoadedPlugin loaded;
    // A warning present beforehand shows that the loader appends instead of replacing, which is
    // why the expected count is one higher and the indexes below are shifted by one.
    loaded.warnings = {"from the manifest"};
    load_plugin_icon(folder, loaded);

    ASSERT_EQ(loaded.warnings.size(), c.warnings.size() + 1);
    EXPECT_EQ(loaded.warnings[0], "from the manifest");
    for (std::size_t i = 0; i < c.warnings.size(); ++i) {
      const auto& want = c.warnings[i];
      const auto& got = loaded.warnings[i + 1];
      // A decode warning built by the table has nothing between kDecode and the closing bracket.
      // The real text holds decoder detail there, so only the parts before and after it are
      // compared.
      if (want.find(kDecode + ")") != std::string::npos) {
        const std::string head = want.substr(0, want.find(kDecode) + kDecode.size());
        EXPECT_TRUE(got.starts_with(head)) << got;
        EXPECT_TRUE(
            got.ends_with("); replace it with a valid 128x128 image of at most 524288 "
                          "bytes and 2048px per side"))
            << got;
      } else {
        EXPECT_EQ(got, want);
      }
    }
    if (!c.check) {
      EXPECT_FALSE(loaded.icon.has_value());
      continue;
    }
    ASSERT_TRUE(loaded.icon.has_value());
    c.check(decode_data_url(*loaded.icon));
  }
}

}  // namespace
}  // namespace korvel::plugins
