#include "core/plugins/package/icon.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/format.h>
// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include "core/base/fd.hpp"

namespace korvel::plugins {

namespace fs = std::filesystem;

std::string IconError::message() const {
  switch (kind) {
    case Kind::kRead: return "cannot read icon: " + os_error.message();
    case Kind::kTooLarge: return fmt::format("icon exceeds the {}-byte file limit", kIconFileLimit);
    case Kind::kNotRegularFile: return "icon must be a regular file, not a symlink or directory";
    case Kind::kDecode: return "cannot decode or normalize icon: " + detail;
  }
  return "cannot decode or normalize icon: " + detail;
}

namespace {

using Bytes = std::vector<std::uint8_t>;
using ByteSpan = std::span<const std::uint8_t>;

enum class IconFormat : unsigned char { kPng, kJpeg, kIco, kWebp };

struct Candidate {
  std::string_view file;
  IconFormat format;
};

constexpr std::array<Candidate, 5> kCandidates{{
    {"icon.png", IconFormat::kPng},
    {"icon.jpg", IconFormat::kJpeg},
    {"icon.jpeg", IconFormat::kJpeg},
    {"icon.ico", IconFormat::kIco},
    {"icon.webp", IconFormat::kWebp},
}};

// Decoded pixels, 8-bit RGBA, rows top to bottom without padding.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes rgba;
};

using Decoded = std::expected<Image, std::string>;

IconError decode_error(std::string detail) {
  return IconError{.kind = IconError::Kind::kDecode, .detail = std::move(detail)};
}

IconError os_error(IconError::Kind kind, int err) {
  return IconError{.kind = kind, .os_error = std::error_code(err, std::generic_category())};
}

// ---- Limits ----

// Bytes the decoder's pixels and the scaler's intermediate rows take for such an image.
std::uint64_t decode_footprint(std::uint64_t width, std::uint64_t height) {
  const std::uint64_t scaled_width = std::min<std::uint64_t>(width, kIconSize);
  return width * height * 4 + height * scaled_width * 4 * sizeof(float);
}

// Plain arithmetic, usable inside the JPEG decoder's setjmp frame.
bool fits_limits(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= kIconMaxSide && height <= kIconMaxSide &&
         decode_footprint(width, height) <= kIconDecodeMemoryLimit;
}

std::string limits_text(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0) return fmt::format("image is {}x{} pixels", width, height);
  if (width > kIconMaxSide || height > kIconMaxSide)
    return fmt::format("image is {}x{} pixels, more than {} per side", width, height, kIconMaxSide);
  return fmt::format("image of {}x{} pixels needs more than {} bytes to decode", width, height,
                     kIconDecodeMemoryLimit);
}

// ---- PNG ----

// libpng's simplified interface keeps its setjmp error handling inside libpng.
Decoded decode_png(ByteSpan data) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected("PNG: " + message);
  }
  if (!fits_limits(image.width, image.height)) {
    png_image_free(&image);
    return std::unexpected(limits_text(image.width, image.height));
  }
  image.format = PNG_FORMAT_RGBA;
  Image out{.width = image.width, .height = image.height, .rgba = {}};
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  // finish_read frees libpng's state whether it succeeds or not.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr))
    return std::unexpected("PNG: " + std::string(image.message));
  return out;
}

std::expected<Bytes, std::string> encode_png(const Bytes& rgba, std::uint32_t width,
                                             std::uint32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  Bytes out(PNG_IMAGE_PNG_SIZE_MAX(image));
  png_alloc_size_t size = out.size();
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected("PNG encoding failed: " + message);
  }
  out.resize(size);
  return out;
}

// ---- JPEG ----

// A decoder with many scans of a large image would take long; real files have a few dozen.
constexpr int kJpegMaxScans = 256;

struct JpegFailure {
  jpeg_error_mgr manager;  // first member: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr cinfo) {
  auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, failure->message);
  std::longjmp(failure->jump, 1);
}

// Warnings (such as a truncated file) are tolerated; the picture libjpeg makes is used.
void jpeg_ignore_message(j_common_ptr, int) {}

void jpeg_watch_scans(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kJpegMaxScans) return;
  auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
  std::snprintf(failure->message, sizeof failure->message, "more than %d scans", kJpegMaxScans);
  std::longjmp(failure->jump, 1);
}

struct JpegPixels {
  unsigned char* rgba = nullptr;  // malloc'ed; the caller frees it
  unsigned width = 0;
  unsigned height = 0;
};

enum class JpegOutcome : unsigned char { kDone, kFailed, kOverLimits, kNoMemory };

// libjpeg reports errors by longjmp back into this frame, which skips destructors. So this
// function holds only C data; memory it allocates is freed by hand on every path.
JpegOutcome decode_jpeg_frame(const unsigned char* data, unsigned long size, JpegPixels* out,
                              JpegFailure* failure) {
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  jpeg_progress_mgr progress;
  std::memset(&progress, 0, sizeof progress);
  unsigned char* volatile pixels = nullptr;

  cinfo.err = jpeg_std_error(&failure->manager);
  failure->manager.error_exit = jpeg_fail;
  failure->manager.emit_message = jpeg_ignore_message;
  if (setjmp(failure->jump)) {
    jpeg_destroy_decompress(&cinfo);
    std::free(pixels);
    return JpegOutcome::kFailed;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = static_cast<long>(kIconDecodeMemoryLimit);
  progress.progress_monitor = jpeg_watch_scans;
  cinfo.progress = &progress;
  jpeg_mem_src(&cinfo, data, size);
  jpeg_read_header(&cinfo, TRUE);
  out->width = cinfo.image_width;
  out->height = cinfo.image_height;
  if (!fits_limits(out->width, out->height)) {
    jpeg_destroy_decompress(&cinfo);
    return JpegOutcome::kOverLimits;
  }
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  const std::size_t stride = std::size_t{cinfo.output_width} * 4;
  pixels = static_cast<unsigned char*>(std::malloc(stride * cinfo.output_height));
  if (pixels == nullptr) {
    jpeg_destroy_decompress(&cinfo);
    return JpegOutcome::kNoMemory;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  out->width = cinfo.output_width;
  out->height = cinfo.output_height;
  jpeg_destroy_decompress(&cinfo);
  out->rgba = pixels;
  return JpegOutcome::kDone;
}

Decoded decode_jpeg(ByteSpan data) {
  JpegFailure failure{};
  JpegPixels pixels;
  const auto outcome =
      decode_jpeg_frame(data.data(), static_cast<unsigned long>(data.size()), &pixels, &failure);
  switch (outcome) {
    case JpegOutcome::kFailed: return std::unexpected("JPEG: " + std::string(failure.message));
    case JpegOutcome::kOverLimits: return std::unexpected(limits_text(pixels.width, pixels.height));
    case JpegOutcome::kNoMemory: return std::unexpected(std::string("JPEG: out of memory"));
    case JpegOutcome::kDone: break;
  }
  Image out{.width = pixels.width, .height = pixels.height, .rgba = {}};
  out.rgba.assign(pixels.rgba, pixels.rgba + std::size_t{pixels.width} * pixels.height * 4);
  std::free(pixels.rgba);
  return out;
}

// ---- WebP ----

Decoded decode_webp(ByteSpan data) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK)
    return std::unexpected(std::string("WebP: not a WebP image"));
  if (features.has_animation)
    return std::unexpected(std::string("WebP: animated images are not supported"));
  const auto width = static_cast<std::uint32_t>(features.width);
  const auto height = static_cast<std::uint32_t>(features.height);
  if (features.width <= 0 || features.height <= 0 || !fits_limits(width, height))
    return std::unexpected(limits_text(width, height));
  Image out{.width = width, .height = height, .rgba = {}};
  out.rgba.resize(std::size_t{width} * height * 4);
  if (WebPDecodeRGBAInto(data.data(), data.size(), out.rgba.data(), out.rgba.size(),
                         static_cast<int>(width * 4)) == nullptr)
    return std::unexpected(std::string("WebP: the image data is damaged"));
  return out;
}

// ---- ICO ----

std::uint16_t le16(ByteSpan d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}
std::uint32_t le32(ByteSpan d, std::size_t at) {
  return std::uint32_t{d[at]} | (std::uint32_t{d[at + 1]} << 8) | (std::uint32_t{d[at + 2]} << 16) |
         (std::uint32_t{d[at + 3]} << 24);
}
std::uint32_t be32(ByteSpan d, std::size_t at) {
  return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) |
         (std::uint32_t{d[at + 2]} << 8) | std::uint32_t{d[at + 3]};
}

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

bool is_png(ByteSpan d) {
  return d.size() >= kPngSignature.size() &&
         std::equal(kPngSignature.begin(), kPngSignature.end(), d.begin());
}

constexpr std::size_t kBitmapHeader = 40;  // BITMAPINFOHEADER

// A 32-bit uncompressed bitmap as ICO stores it: bottom-up BGRA rows (the header's height
// counts them twice), then a 1-bit transparency mask whose rows are padded to 4 bytes.
Decoded decode_ico_bitmap(ByteSpan d) {
  const std::uint32_t header = le32(d, 0);
  const auto width = static_cast<std::int32_t>(le32(d, 4));
  const auto doubled = static_cast<std::int32_t>(le32(d, 8));
  if (header < kBitmapHeader || header > d.size() || width <= 0 || doubled < 2)
    return std::unexpected(std::string("ICO: malformed bitmap header"));
  const auto w = static_cast<std::uint32_t>(width);
  const auto h = static_cast<std::uint32_t>(doubled) / 2;
  if (!fits_limits(w, h)) return std::unexpected(limits_text(w, h));
  const std::uint64_t stride = std::uint64_t{w} * 4;
  const std::uint64_t mask_at = header + stride * h;
  if (mask_at > d.size()) return std::unexpected(std::string("ICO: bitmap data is cut short"));
  const std::uint64_t mask_stride = (std::uint64_t{w} + 31) / 32 * 4;
  const bool has_mask = mask_at + mask_stride * h <= d.size();

  Image out{.width = w, .height = h, .rgba = Bytes(std::size_t{w} * h * 4)};
  bool any_alpha = false;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* src = d.data() + header + stride * (h - 1 - y);
    std::uint8_t* dst = out.rgba.data() + stride * y;
    for (std::uint32_t x = 0; x < w; ++x) {
      dst[4 * x + 0] = src[4 * x + 2];
      dst[4 * x + 1] = src[4 * x + 1];
      dst[4 * x + 2] = src[4 * x + 0];
      dst[4 * x + 3] = src[4 * x + 3];
      any_alpha = any_alpha || src[4 * x + 3] != 0;
    }
  }
  // Old writers leave the alpha bytes zero and keep transparency in the mask only.
  if (!any_alpha) {
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint8_t* mask = d.data() + mask_at + mask_stride * (h - 1 - y);
      for (std::uint32_t x = 0; x < w; ++x) {
        const bool clear = has_mask && ((mask[x / 8] >> (7 - x % 8)) & 1) != 0;
        out.rgba[(std::size_t{y} * w + x) * 4 + 3] = clear ? 0 : 255;
      }
    }
  }
  return out;
}

// Picks the largest entry this reader can decode (PNG, or a 32-bit uncompressed bitmap);
// among equally large ones the first.
Decoded decode_ico(ByteSpan d) {
  if (d.size() < 6 || le16(d, 0) != 0 || le16(d, 2) != 1)
    return std::unexpected(std::string("ICO: not an icon file"));
  const std::size_t count = le16(d, 4);
  if (count == 0) return std::unexpected(std::string("ICO: the file holds no images"));
  if (6 + 16 * count > d.size()) return std::unexpected(std::string("ICO: directory is cut short"));

  std::optional<ByteSpan> best;
  std::uint64_t best_area = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const std::uint32_t bytes = le32(d, entry + 8);
    const std::uint32_t offset = le32(d, entry + 12);
    if (bytes == 0 || offset > d.size() || bytes > d.size() - offset) continue;
    const ByteSpan image = d.subspan(offset, bytes);
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    if (is_png(image)) {
      if (image.size() < 24) continue;
      width = be32(image, 16);  // IHDR
      height = be32(image, 20);
    } else if (image.size() >= kBitmapHeader && le32(image, 0) >= kBitmapHeader &&
               le16(image, 14) == 32 && le32(image, 16) == 0 /* uncompressed */) {
      width = le32(image, 4);
      height = le32(image, 8) / 2;
    } else {
      continue;
    }
    if (!best || width * height > best_area) {
      best = image;
      best_area = width * height;
    }
  }
  if (!best) return std::unexpected(std::string("ICO: no PNG or 32-bit image in the file"));
  if (is_png(*best)) return decode_png(*best);
  return decode_ico_bitmap(*best);
}

// ---- Scaling and output ----

// Area-averaging weights along one axis from `from` source pixels to `to` output pixels.
// Output pixel i covers the source span [i*from/to, (i+1)*from/to); each source pixel it
// touches contributes the length of the overlap. Works for enlarging as well.
struct BoxAxis {
  std::vector<std::uint32_t> first;   // first source pixel of each output pixel
  std::vector<std::uint32_t> offset;  // into `weight`, one more entry than outputs
  std::vector<float> weight;
};

BoxAxis box_axis(std::uint32_t from, std::uint32_t to) {
  BoxAxis axis;
  axis.first.resize(to);
  axis.offset.resize(to + 1);
  // In units of 1/to source pixels, so every boundary is an integer.
  for (std::uint64_t i = 0; i < to; ++i) {
    const std::uint64_t start = i * from;
    const std::uint64_t end = start + from;
    const std::uint64_t j0 = start / to;
    const std::uint64_t j1 = (end + to - 1) / to;
    axis.first[i] = static_cast<std::uint32_t>(j0);
    axis.offset[i] = static_cast<std::uint32_t>(axis.weight.size());
    for (std::uint64_t j = j0; j < j1; ++j) {
      const std::uint64_t lo = std::max(start, j * to);
      const std::uint64_t hi = std::min(end, (j + 1) * to);
      axis.weight.push_back(static_cast<float>(hi - lo) / static_cast<float>(from));
    }
  }
  axis.offset[to] = static_cast<std::uint32_t>(axis.weight.size());
  return axis;
}

// round(side * 128 / longer side), halves up, at least 1; exact in integers.
std::uint32_t scaled_side(std::uint32_t side, std::uint32_t longer) {
  const std::uint64_t rounded = (std::uint64_t{side} * kIconSize * 2 + longer) / (2ull * longer);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(rounded, 1));
}

std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f));
}

// Scales to fit 128 x 128 keeping the aspect ratio and copies the result, centred, onto a
// transparent canvas. Colours are averaged weighted by their alpha, so fully transparent
// pixels lend no colour to their neighbours.
Bytes fit_on_canvas(const Image& image) {
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  const std::uint32_t nw = w >= h ? kIconSize : scaled_side(w, h);
  const std::uint32_t nh = w >= h ? scaled_side(h, w) : kIconSize;
  const BoxAxis across = box_axis(w, nw);
  const BoxAxis down = box_axis(h, nh);

  // Rows first: h rows of nw pixels, each (r*a, g*a, b*a, a).
  std::vector<float> rows(std::size_t{h} * nw * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::uint8_t* src = image.rgba.data() + std::size_t{y} * w * 4;
    float* dst = rows.data() + std::size_t{y} * nw * 4;
    for (std::uint32_t x = 0; x < nw; ++x) {
      float r = 0, g = 0, b = 0, a = 0;
      std::uint32_t j = across.first[x];
      for (std::uint32_t k = across.offset[x]; k < across.offset[x + 1]; ++k, ++j) {
        const std::uint8_t* p = src + std::size_t{j} * 4;
        const float wa = across.weight[k] * p[3];
        r += wa * p[0];
        g += wa * p[1];
        b += wa * p[2];
        a += wa;
      }
      dst[4 * x + 0] = r;
      dst[4 * x + 1] = g;
      dst[4 * x + 2] = b;
      dst[4 * x + 3] = a;
    }
  }

  Bytes canvas(std::size_t{kIconSize} * kIconSize * 4, 0);
  const std::uint32_t left = (kIconSize - nw) / 2;
  const std::uint32_t top = (kIconSize - nh) / 2;
  for (std::uint32_t y = 0; y < nh; ++y) {
    std::uint8_t* dst = canvas.data() + (std::size_t{top + y} * kIconSize + left) * 4;
    for (std::uint32_t x = 0; x < nw; ++x) {
      float r = 0, g = 0, b = 0, a = 0;
      std::uint32_t j = down.first[y];
      for (std::uint32_t k = down.offset[y]; k < down.offset[y + 1]; ++k, ++j) {
        const float* p = rows.data() + (std::size_t{j} * nw + x) * 4;
        const float wt = down.weight[k];
        r += wt * p[0];
        g += wt * p[1];
        b += wt * p[2];
        a += wt * p[3];
      }
      if (a < 0.5f) continue;  // rounds to fully transparent; stays (0, 0, 0, 0)
      dst[4 * x + 0] = to_byte(r / a);
      dst[4 * x + 1] = to_byte(g / a);
      dst[4 * x + 2] = to_byte(b / a);
      dst[4 * x + 3] = to_byte(a);
    }
  }
  return canvas;
}

std::string base64(const Bytes& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// ---- Reading ----

// The file's bytes, none when it does not exist, or why it cannot be used. The path is
// looked at without following a link, and opened so that a link swapped in meanwhile fails.
std::expected<std::optional<Bytes>, IconError> read_candidate(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(os_error(IconError::Kind::kRead, errno));
  }
  if (!S_ISREG(st.st_mode))
    return std::unexpected(IconError{.kind = IconError::Kind::kNotRegularFile});
  if (static_cast<std::uintmax_t>(st.st_size) > kIconFileLimit)
    return std::unexpected(IconError{.kind = IconError::Kind::kTooLarge});

  // O_NONBLOCK: a FIFO swapped in must not block the open.
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd) {
    if (errno == ELOOP) return std::unexpected(IconError{.kind = IconError::Kind::kNotRegularFile});
    return std::unexpected(os_error(IconError::Kind::kRead, errno));
  }
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(IconError::Kind::kRead, errno));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(IconError{.kind = IconError::Kind::kNotRegularFile});

  Bytes bytes(kIconFileLimit + 1);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(IconError::Kind::kRead, errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kIconFileLimit) return std::unexpected(IconError{.kind = IconError::Kind::kTooLarge});
  bytes.resize(got);
  return bytes;
}

Decoded decode(IconFormat format, ByteSpan data) {
  switch (format) {
    case IconFormat::kPng: return decode_png(data);
    case IconFormat::kJpeg: return decode_jpeg(data);
    case IconFormat::kIco: return decode_ico(data);
    case IconFormat::kWebp: return decode_webp(data);
  }
  return std::unexpected(std::string("unknown format"));
}

// The data URL of one candidate, none when the file does not exist, or why not.
std::expected<std::optional<std::string>, IconError> icon_from(const fs::path& path,
                                                               IconFormat format) {
  auto bytes = read_candidate(path);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  if (!*bytes) return std::nullopt;
  auto image = decode(format, **bytes);
  if (!image) return std::unexpected(decode_error(std::move(image).error()));
  auto png = encode_png(fit_on_canvas(*image), kIconSize, kIconSize);
  if (!png) return std::unexpected(decode_error(std::move(png).error()));
  return "data:image/png;base64," + base64(*png);
}

}  // namespace

void load_plugin_icon(const fs::path& folder, LoadedPlugin& loaded) {
  for (const auto& candidate : kCandidates) {
    auto icon = icon_from(folder / candidate.file, candidate.format);
    if (!icon) {
      loaded.warnings.push_back(fmt::format(
          "{} was ignored ({}); replace it with a valid 128x128 image of at most {} bytes and "
          "{}px per side",
          candidate.file, icon.error().message(), kIconFileLimit, kIconMaxSide));
      continue;
    }
    if (!*icon) continue;
    loaded.manifest.icon_data_url = **icon;
    loaded.icon = std::move(**icon);
    return;
  }
}

}  // namespace korvel::plugins
