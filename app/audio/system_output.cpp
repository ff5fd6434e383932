/*
 * Supplies the two ends of the core's mixer, a decoder over libsndfile and a sink over the
 * PulseAudio simple API, and hands both to make_mixing_output as factories. A sound file goes in
 * as a descriptor, is read by libsndfile through the FileReader callbacks and comes out as float
 * frames; the sink takes float frames and passes them to the server. The open functions report
 * library failures as AudioError, the methods used after that as plain strings.
 */
#include "app/audio/system_output.hpp"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/as_sentence.hpp"

namespace korvel::app {

namespace {

// libsndfile reads through these callbacks at an offset of our own, so the descriptor's
// shared file offset plays no part.
struct FileReader {
  base::Fd fd;
  sf_count_t length = 0;
  sf_count_t offset = 0;
};

sf_count_t reader_length(void* user) { return static_cast<FileReader*>(user)->length; }
// A whence other than SEEK_CUR and SEEK_END counts from the start. With length 1000, SEEK_END and
// -44 give 956; a target below zero is refused and leaves the offset where it was.
sf_count_t reader_seek(sf_count_t offset, int whence, void* user) {
  auto* r = static_cast<FileReader*>(user);
  sf_count_t base = whence == SEEK_CUR ? r->offset : whence == SEEK_END ? r->length : 0;
  sf_count_t to = base + offset;
  if (to < 0) return -1;
  r->offset = to;
  return to;
}
// Loops because pread may deliver less than asked: of 100 bytes wanted, 60 may come first, and the
// next call then fills from ptr + 60. A total short of `count` tells libsndfile that the file
// ended or a read failed.
sf_count_t reader_read(void* ptr, sf_count_t count, void* user) {
  auto* r = static_cast<FileReader*>(user);
  sf_count_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(r->fd.get(), static_cast<char*>(ptr) + done,
                        static_cast<std::size_t>(count - done), r->offset);
    // A signal broke in before a byte was read, so the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
    r->offset += n;
  }
  return done;
}
sf_count_t reader_write(const void*, sf_count_t, void*) { return 0; }
sf_count_t reader_tell(void* user) { return static_cast<FileReader*>(user)->offset; }

class SndfileDecoder : public audio::PcmDecoder {
 public:
  // Takes over an open `file`, whose callbacks hold the raw address of `reader`. Moving the
  // unique_ptr leaves the heap object where it is, so that address stays good.
  SndfileDecoder(std::unique_ptr<FileReader> reader, SNDFILE* file, SF_INFO info)
      : reader_(std::move(reader)), file_(file), info_(info) {}
  // Closes in the destructor body, before the members are destroyed, so the reader still exists
  // for callbacks made while closing.
  ~SndfileDecoder() override { sf_close(file_); }

  unsigned rate() const override { return static_cast<unsigned>(info_.samplerate); }
  unsigned channels() const override { return static_cast<unsigned>(info_.channels); }
  std::optional<std::uint64_t> frames() const override {
    // Formats that cannot tell their length report a huge or negative count.
    if (info_.frames <= 0 || info_.frames == SF_COUNT_MAX) return std::nullopt;
    return static_cast<std::uint64_t>(info_.frames);
  }
  // Counts frames, not samples: 512 stereo frames fill 1024 floats, so `out` must have room for
  // frames * channels() floats.
  std::size_t read(float* out, std::size_t frames) override {
    sf_count_t n = sf_readf_float(file_, out, static_cast<sf_count_t>(frames));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  std::expected<void, std::string> seek(std::uint64_t frame) override {
    if (!info_.seekable) return std::unexpected(std::string("the format cannot seek"));
    if (sf_seek(file_, static_cast<sf_count_t>(frame), SEEK_SET) < 0)
      return std::unexpected(std::string(sf_strerror(file_)));
    return {};
  }

 private:
  std::unique_ptr<FileReader> reader_;
  SNDFILE* file_;
  SF_INFO info_;
};

class PulseSink : public audio::PcmSink {
 public:
  explicit PulseSink(pa_simple* s) : s_(s) {}
  ~PulseSink() override { pa_simple_free(s_); }
  // The simple API counts bytes, hence the product; with two channels, 480 frames would be 3840
  // bytes. The call blocks while the server's buffer is full, which paces the caller.
  std::expected<void, std::string> write(const float* samples, std::size_t frames) override {
    int error = 0;
    if (pa_simple_write(s_, samples, frames * audio::kSinkChannels * sizeof(float), &error) < 0)
      return std::unexpected(std::string(pa_strerror(error)));
    return {};
  }

 private:
  pa_simple* s_;
};

}  // namespace

std::expected<std::unique_ptr<audio::PcmDecoder>, AudioError> open_sound_file(
    base::Fd file, std::uint64_t length) {
  auto reader = std::make_unique<FileReader>();
  reader->fd = std::move(file);
  reader->length = static_cast<sf_count_t>(length);
  // One table can serve several decoders: it holds nothing but function pointers, and the file's
  // own state arrives through the user pointer.
  static SF_VIRTUAL_IO io{reader_length, reader_seek, reader_read, reader_write, reader_tell};
  SF_INFO info{};
  SNDFILE* sf = sf_open_virtual(&io, SFM_READ, &info, reader.get());
  if (!sf)
    return std::unexpected(
        AudioError::of(AudioErrorCode::kUnreadableFile, {}, std::string(sf_strerror(nullptr))));
  // Both values are cast to unsigned later, where a negative one would turn huge. No
  // SndfileDecoder owns `sf` yet, so it is closed by hand, while the reader is still alive.
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(sf);
    return std::unexpected(AudioError::of(AudioErrorCode::kNoChannels));
  }
  return std::make_unique<SndfileDecoder>(std::move(reader), sf, info);
}

std::expected<std::unique_ptr<audio::PcmSink>, AudioError> open_pulse_sink() {
  pa_sample_spec format{PA_SAMPLE_FLOAT32LE, audio::kSinkRate, audio::kSinkChannels};
  // About 80 ms in the server's buffer: short enough that pause, volume and stop are heard
  // at once, long enough not to run dry between two blocks.
  pa_buffer_attr attr{};
  // The largest 32-bit value asks the server for its own default.
  attr.maxlength = static_cast<std::uint32_t>(-1);
  // The length is in bytes and follows from the format: 48000 Hz stereo float would give 3840
  // frames of 8 bytes, 30720 in all.
  attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(80'000, &format));
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = static_cast<std::uint32_t>(-1);
  int error = 0;
  pa_simple* s = pa_simple_new(nullptr, "korvel", PA_STREAM_PLAYBACK, nullptr, "plugin audio",
                               &format, nullptr, &attr, &error);
  if (!s)
    return std::unexpected(
        AudioError::of(AudioErrorCode::kNoSoundServer, {}, std::string(pa_strerror(error))));
  return std::make_unique<PulseSink>(s);
}

std::shared_ptr<audio::AudioOutput> make_system_audio_output() {
  audio::MixingOutputParts parts;
  // The core's mixer takes its parts' errors as sentences.
  parts.open_sink = [] { return base::as_sentence(open_pulse_sink()); };
  parts.open_decoder = [](base::Fd file, std::uint64_t length) {
    return base::as_sentence(open_sound_file(std::move(file), length));
  };
  return audio::make_mixing_output(std::move(parts));
}

}  // namespace korvel::app
