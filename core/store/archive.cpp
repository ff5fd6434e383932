/*
 * Reads a ZIP from disk or memory, checks its entries and writes one folder of it to a
 * destination, building a git tree id from the same bytes. Both entry points open the archive with
 * libzip, settle on a name prefix, create the destination and hand over to Pipeline, which takes
 * entries in archive order and stops at the first error. The path helpers judge names before any
 * content is read. Counters, seen names and the tree live in the Pipeline and carry from entry to
 * entry, so one Pipeline serves one archive.
 */
#include "core/store/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <unordered_set>

#include "core/base/fd.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/log.hpp"
#include "core/store/git_tree.hpp"

namespace korvel::store::catalog {
namespace {

namespace fs = std::filesystem;

// zip_discard closes without writing anything back and also frees the source the archive was
// opened from.
struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, ZipFileCloser>;

// The text is copied before zip_error_fini, which may free the memory the message lives in. The
// error is finished here, so callers must not use it again.
std::string error_text(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

// The reader's reason an entry did not open; an encrypted one is never opened at all, as no
// password is ever given.
std::string open_failure(zip_t* archive) {
  // The code is compared instead of the text, so the three password and encryption reasons end in
  // one sentence.
  int code = zip_error_code_zip(zip_get_error(archive));
  if (code == ZIP_ER_NOPASSWD || code == ZIP_ER_ENCRNOTSUPP || code == ZIP_ER_WRONGPASSWD)
    return "encrypted entries are not supported";
  return zip_strerror(archive);
}

std::string position(zip_uint64_t index) { return "#" + std::to_string(index); }

// Splits at '/' (and '\' when `backslash`), keeping empty components.
template <class F>
void each_component(std::string_view text, bool backslash, F&& fn) {
  // The loop runs to i == size so that the last component is delivered too; that test comes first
  // and keeps text[i] in range. "a//b" gives "a", "" and "b", "a/" gives "a" and "", and an empty
  // text gives one empty component.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || (backslash && text[i] == '\\')) {
      fn(text.substr(start, i - start));
      start = i + 1;
    }
  }
}

// The name never leaves the folder it is extracted into: no NUL, no root or drive, and no
// ".." that climbs above the start.
bool is_enclosed(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  if (name.starts_with('/') || name.starts_with('\\')) return false;
  // A drive needs a letter before the colon, as in "c:x"; the cast keeps isalpha defined for bytes
  // above 0x7F.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0])))
    return false;
  // Depth counts the folders entered so far. "x/../y" goes 1, 0, 1 and passes; "a/../../b" meets
  // its second ".." at 0 and fails. Once ok is false nothing sets it back.
  long depth = 0;
  bool ok = true;
  each_component(name, true, [&](std::string_view part) {
    if (part == "..") {
      if (depth == 0) ok = false;
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
  });
  return ok;
}

// Compares the upper-cased part before the first '.', so "com1.txt" is judged as "COM1". "com10"
// has a five-character stem and "com0" lacks a digit from 1 to 9, so both pass.
bool reserved_device(std::string_view component) {
  std::string stem(component.substr(0, component.find('.')));
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '1' && stem[3] <= '9';
}

bool safe_component(std::string_view c) {
  if (c.empty() || c == "." || c == "..") return false;
  // The bytes are taken as unsigned, otherwise a UTF-8 byte above 0x7F could be negative and fall
  // under the 0x20 test.
  for (unsigned char ch : c)
    if (ch == 0 || ch == ':' || ch == '\\' || ch < 0x20 || ch == 0x7F) return false;
  // C1 controls U+0080..U+009F are encoded as C2 80..C2 9F.
  for (std::size_t i = 0; i + 1 < c.size(); ++i)
    if (static_cast<unsigned char>(c[i]) == 0xC2 && static_cast<unsigned char>(c[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(c[i + 1]) <= 0x9F)
      return false;
  if (c.back() == ' ' || c.back() == '.') return false;
  return !reserved_device(c);
}

// Lower-cases with the root locale, so the result does not depend on the machine's language
// settings. "README.md" and "Readme.md" give the same key, as do "Ä" and "ä".
std::string case_fold(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// What the entry's external attributes say about its kind.
struct EntryMode {
  bool symlink = false;
  bool executable = false;
};

// Failed lookups, zero attributes and hosts other than Unix and DOS give the default, a plain
// non-executable file.
EntryMode entry_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t host = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &host, &attributes) != 0) return {};
  if (attributes == 0) return {};
  std::uint32_t mode = 0;
  if (host == ZIP_OPSYS_UNIX) {
    // Unix hosts keep the file mode in the upper 16 bits of the attributes.
    mode = attributes >> 16;
  } else if (host == ZIP_OPSYS_DOS) {
    // DOS attributes hold no execute bit; the folder bit 0x10 is turned into a comparable Unix
    // mode.
    mode = (attributes & 0x10) ? 040775 : 0100664;
  } else {
    return {};
  }
  // Both bits of 0xA000 must be set: a link 0120777 is 0xA1FF and matches, while a regular file
  // 0100755 is 0x81ED and leaves 0x8000. The owner's execute bit alone decides `executable`.
  return EntryMode{(mode & 0xA000) == 0xA000, (mode & 0100) != 0};
}

// The state of one extraction. `archive` is borrowed and must stay open until run() returns.
// `prefix` is empty or ends in '/', which keeps "clock/" from matching "clocks/other".
struct Pipeline {
  zip_t* archive;
  std::optional<std::string> root;  // the required top folder (store archives)
  std::string prefix;               // what is extracted
  ArchiveLimits limits;
  fs::path destination;

  // Lower-cased paths of the files accepted so far, used to find names that would collide on a
  // case-insensitive file system.
  std::unordered_set<std::string> folded;
  // Distinct parent folders as spelled in the archive, counted against max_dirs.
  std::unordered_set<std::string> folders;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::optional<std::string> manifest;
  GitTree tree;

  // Takes one entry through the numbered steps. Success also covers an entry that was checked but
  // lies outside the prefix; a failure may leave counters and sets already changed, so the
  // Pipeline must not go on after it.
  std::expected<void, ArchiveError> entry(zip_uint64_t index) {
    using E = ArchiveError;
    auto fail = [](auto variant) { return std::unexpected(E{std::move(variant)}); };
    // 1. The reader opens the entry: only stored or DEFLATE, never encrypted.
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0)
      return fail(E::Entry{position(index), zip_strerror(archive)});
    // A field of `st` has a meaning only when its bit in `valid` is set.
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return fail(E::Entry{position(index), "encrypted entries are not supported"});
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method != ZIP_CM_STORE &&
        st.comp_method != ZIP_CM_DEFLATE)
      return fail(E::Entry{position(index), "compression method " + std::to_string(st.comp_method) +
                                                " is not supported"});
    // Entries outside the prefix are opened as well, so one that cannot be opened refuses the
    // whole archive.
    ZipFile file(zip_fopen_index(archive, index, 0));
    if (!file) return fail(E::Entry{position(index), open_failure(archive)});
    const char* raw_name = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    if (!raw_name) return fail(E::Entry{position(index), zip_strerror(archive)});
    const std::string name = raw_name;
    // An unknown size counts as 0, and then any content at all fails the size comparison below.
    const std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;

    // 2-5. Every entry, extracted or not.
    if (root && !name.starts_with(*root)) return fail(E::ForeignEntry{name, *root});
    // A folder entry such as "p/lib/" would otherwise end in an empty component and be refused. A
    // name made of slashes alone becomes empty and is still refused.
    std::string_view trimmed = name;
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    if (!is_safe_archive_path(trimmed) || !is_enclosed(name)) return fail(E::UnsafePath{name});
    const EntryMode mode = entry_mode(archive, index);
    // This comes before the prefix test, so a link in an unrelated folder refuses the archive too.
    if (mode.symlink) return fail(E::Symlink{name});

    // 6. Folders come into being only as parents of files.
    bool folder_entry = name.ends_with('/') || name.ends_with('\\');
    // Entries skipped here count towards no limit. The size test drops a name equal to the prefix,
    // which would leave an empty relative path.
    if (folder_entry || name.size() <= prefix.size() || !name.starts_with(prefix)) return {};

    // 7-9. The path inside the plugin folder.
    const std::string rel = name.substr(prefix.size());
    if (!is_enclosed(rel) || !is_safe_archive_path(rel)) return fail(E::UnsafePath{name});
    std::uint64_t depth = 0;
    // The file name counts as a level: "a/b/c.txt" has depth 3.
    each_component(rel, false, [&](std::string_view) { ++depth; });
    if (depth > limits.max_depth) return fail(E::TooDeep{name});
    // The whole relative path is folded, so names differing in the case of a folder collide as
    // well.
    if (!folded.insert(case_fold(rel)).second) return fail(E::Duplicate{name});

    // 10-12. Counts and declared sizes, before a byte is read.
    if (files + 1 > limits.max_files) return fail(E::TooManyFiles{limits.max_files});
    ++files;
    // Walks up the parents: "a/b/c.txt" adds "a/b" and then "a". The set counts a folder shared by
    // several files once.
    for (auto cut = rel.rfind('/'); cut != std::string::npos && cut > 0;
         cut = rel.rfind('/', cut - 1)) {
      if (folders.insert(rel.substr(0, cut)).second && folders.size() > limits.max_dirs)
        return fail(E::TooManyDirectories{limits.max_dirs});
    }
    // This must precede the reserve below, so that a huge declared size is refused before memory
    // is asked for.
    if (size > limits.max_file_bytes)
      return fail(E::FileTooLarge{name, size, limits.max_file_bytes});
    // The sum stops at the largest value, since a wrapped sum would be small and pass the limit.
    bytes = bytes > std::numeric_limits<std::uint64_t>::max() - size
                ? std::numeric_limits<std::uint64_t>::max()
                : bytes + size;
    if (bytes > limits.max_total_bytes) return fail(E::TotalTooLarge{limits.max_total_bytes});

    // 13-14. At most one byte more than declared is read; the reader checks the CRC at the
    // entry's end.
    std::string content;
    try {
      content.reserve(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
      return fail(E::Io{name, base::IoError::from_errno({}, ENOMEM)});
    }
    // With 3 bytes declared the cap is 4, so a fourth byte shows up as a wrong size. For an honest
    // entry the extra round makes the reader reach its end, where a CRC error appears as n < 0.
    const std::uint64_t cap = size + 1;
    char buffer[65536];
    while (content.size() < cap) {
      auto want = std::min<std::uint64_t>(sizeof buffer, cap - content.size());
      zip_int64_t n = zip_fread(file.get(), buffer, want);
      if (n < 0) return fail(E::Io{name, base::IoError::other(zip_file_strerror(file.get()))});
      if (n == 0) break;
      try {
        content.append(buffer, static_cast<std::size_t>(n));
      } catch (const std::bad_alloc&) {
        return fail(E::Io{name, base::IoError::from_errno({}, ENOMEM)});
      }
    }
    file.reset();
    // Catches content that is shorter than declared as well as longer.
    if (content.size() != size) return fail(E::SizeLied{name});

    // 15-17. Disk, tree, manifest.
    if (auto written = write_archive_file(destination / rel, content, mode.executable); !written)
      return std::unexpected(std::move(written).error());
    // The tree gets the same bytes and execute flag as the disk, so the id describes what was
    // written.
    if (auto inserted = insert_tree_path(tree, rel, content, mode.executable); !inserted)
      return fail(E::Tree{rel});
    // The move comes last because the write and the tree both need the content. Only the file
    // directly in the extracted folder matches, not "lib/korvel.json".
    if (rel == "korvel.json") manifest = std::move(content);
    return {};
  }

  // The manifest can sit anywhere in the order, so its absence is known only after the loop. The
  // tree and manifest are moved out at the end, so run() is good for one call.
  std::expected<VerifiedArchive, ArchiveError> run() {
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
      if (auto r = entry(static_cast<zip_uint64_t>(i)); !r) return std::unexpected(r.error());
    }
    if (!manifest) return std::unexpected(ArchiveError{ArchiveError::NoManifest{prefix}});
    return VerifiedArchive{hex_oid(std::move(tree)), std::move(*manifest), files, bytes};
  }
};

// An existing folder counts as success.
std::expected<void, ArchiveError> create_destination(const fs::path& destination) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec)
    return std::unexpected(
        ArchiveError{ArchiveError::Io{base::lossy_utf8(destination.native()), {ec, {}}}});
  return {};
}

}  // namespace

std::string_view trim_slashes(std::string_view text) {
  while (text.starts_with('/')) text.remove_prefix(1);
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

bool is_safe_archive_path(std::string_view path) {
  bool safe = true;
  // Components after a bad one are still visited, and `safe &&` keeps the first refusal. An empty
  // path is one empty component and is therefore unsafe.
  each_component(path, false, [&](std::string_view c) { safe = safe && safe_component(c); });
  return safe;
}

bool has_parent_component(std::string_view text) {
  bool found = false;
  each_component(text, true, [&](std::string_view c) { found = found || c == ".."; });
  return found;
}

std::expected<void, ArchiveError> write_archive_file(const fs::path& file, std::string_view bytes,
                                                     bool executable) {
  auto fail = [&](int err) {
    return std::unexpected(ArchiveError{
        ArchiveError::Io{base::lossy_utf8(file.native()), base::IoError::from_errno({}, err)}});
  };
  // A bare file name has no parent, and create_directories would be given an empty path.
  if (file.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec)
      return std::unexpected(
          ArchiveError{ArchiveError::Io{base::lossy_utf8(file.native()), {ec, {}}}});
  }
  // Never through a link: a name that is already a link fails instead of writing elsewhere.
  base::Fd fd(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (!fd) return fail(errno);
  // write may take fewer bytes than offered, so the rest is offered again until none is left.
  while (!bytes.empty()) {
    ssize_t n = write(fd.get(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  // The mode given to open is cut by the umask, so the execute bits are added afterwards: with
  // umask 022 the file has 0644 and ends at 0755. Working on the descriptor keeps both calls on
  // the file just written.
  if (executable) {
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return fail(errno);
    if (fchmod(fd.get(), (st.st_mode & 07777) | 0111) != 0) return fail(errno);
  }
  return {};
}

std::expected<VerifiedArchive, ArchiveError> verify_archive_tree(
    const fs::path& archive, std::string_view repository, std::string_view commit,
    std::string_view item_path, const fs::path& destination, const ArchiveLimits& limits) {
  std::string root = std::string(repository) + "-" + std::string(commit) + "/";
  // "." selects the whole top folder. For "widgets", "c" and "/plugins/clock/" the prefix is
  // "widgets-c/plugins/clock/".
  std::string prefix = item_path == "." ? root : root + std::string(trim_slashes(item_path)) + "/";
  FILE* raw = std::fopen(archive.c_str(), "rbe");
  if (!raw)
    return std::unexpected(
        ArchiveError{ArchiveError::Open{archive, base::IoError::from_errno({})}});
  // setvbuf has to come before any other operation on the stream.
  std::setvbuf(raw, nullptr, _IOFBF, 8192);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(raw, 0, -1, &error);
  if (!source) {
    // The stream belongs to the source only once the source exists, so it is closed by hand here.
    std::fclose(raw);
    return std::unexpected(ArchiveError{
        ArchiveError::NotAZip{base::lossy_utf8(archive.native()), error_text(&error)}});
  }
  Zip zip(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!zip) {
    // A failed open leaves the source with the caller; freeing it also closes the stream.
    zip_source_free(source);
    return std::unexpected(ArchiveError{
        ArchiveError::NotAZip{base::lossy_utf8(archive.native()), error_text(&error)}});
  }
  zip_error_fini(&error);
  // Created after the ZIP has opened, so a file that is not a ZIP leaves no folder behind.
  if (auto made = create_destination(destination); !made) return std::unexpected(made.error());
  Pipeline pipeline{zip.get(), root, prefix, limits, destination};
  return pipeline.run();
}

std::expected<VerifiedArchive, ArchiveError> extract_verified_archive(std::string_view archive,
                                                                      const fs::path& destination) {
  using E = ArchiveError;
  constexpr std::string_view kSelected = "selected ZIP";
  zip_error_t error;
  zip_error_init(&error);
  // The 0 tells libzip not to free the buffer. It reads from it in place, so `archive` must stay
  // alive until this function returns.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (!source) return std::unexpected(E{E::NotAZip{std::string(kSelected), error_text(&error)}});
  Zip zip(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!zip) {
    zip_source_free(source);
    return std::unexpected(E{E::NotAZip{std::string(kSelected), error_text(&error)}});
  }
  zip_error_fini(&error);
  zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  // The reported limit is that of the files, although the entries counted here may include
  // folders.
  if (count < 0 || static_cast<std::uint64_t>(count) > kMaxLocalEntries)
    return std::unexpected(E{E::TooManyFiles{kArchiveLimits.max_files}});

  // Where the one korvel.json lies: at the root or inside one enclosing folder.
  std::optional<std::string> candidate;
  bool several = false;
  // A first pass settles the prefix before anything is written. It opens each entry without
  // reading it, so an encrypted one is refused here already.
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    ZipFile file(zip_fopen_index(zip.get(), index, 0));
    if (!file) return std::unexpected(E{E::Entry{position(index), open_failure(zip.get())}});
    const char* raw = zip_get_name(zip.get(), index, ZIP_FL_ENC_STRICT);
    if (!raw) return std::unexpected(E{E::Entry{position(index), zip_strerror(zip.get())}});
    std::string_view name = raw;
    // No value means the entry is not a manifest; an empty string means a manifest at the root.
    std::optional<std::string> prefix;
    if (name == "korvel.json") {
      prefix = "";
    } else if (name.ends_with("/korvel.json")) {
      // The folder keeps its slash: "myplugin/korvel.json" gives "myplugin/". The next test leaves
      // that slash out, so "a/b/korvel.json" still shows one and is refused.
      std::string_view folder =
          name.substr(0, name.size() - std::string_view("korvel.json").size());
      if (folder.substr(0, folder.size() - 1).find('/') != std::string_view::npos)
        return std::unexpected(E{E::LocalLayout{}});
      prefix = std::string(folder);
    }
    if (!prefix) continue;
    if (candidate) several = true;
    candidate = std::move(prefix);
  }
  if (!candidate || several) return std::unexpected(E{E::LocalLayout{}});
  if (auto made = create_destination(destination); !made) return std::unexpected(made.error());
  // Local ZIPs have no required top folder. Entries beside the chosen one are checked but not
  // extracted.
  Pipeline pipeline{zip.get(), std::nullopt, *candidate, kArchiveLimits, destination};
  return pipeline.run();
}

}  // namespace korvel::store::catalog

namespace korvel::store::local {

// A destructor has no caller to hand an error to, so a failure ends in the log.
StagingCleanup::~StagingCleanup() {
  // A link in the folder's place loses only the link.
  if (auto removed = base::remove_tree(folder_); !removed) {
    auto error = removed.error().message();
    log::warn("korvel_core::store::local",
              "could not clean local plugin staging; retry after resolving the filesystem error",
              {{"error", error}});
  }
}

}  // namespace korvel::store::local
