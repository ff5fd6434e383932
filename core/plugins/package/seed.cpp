/*
 * Installs and updates the plugins bundled with the program in the user's data folder without
 * overwriting local edits or bringing back deleted plugins. run_seeding is the outer entry and
 * turns failures into log lines; seed_base_plugins does the pass. For each bundled plugin it
 * compares three fingerprints: the bundled tree, the installed tree and the one recorded in
 * cache/seed.json. New trees are copied into a staging folder and renamed into place, and the
 * record is saved once after the last plugin. Hashing and copying list folders through
 * sorted_entries, so a fresh copy has the fingerprint of its source.
 */
#include "core/plugins/package/seed.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/base/atomic_file.hpp"
#include "core/base/bounded_read.hpp"
#include "core/base/fd.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/json_string.hpp"
#include "core/base/log.hpp"
#include "core/base/random.hpp"
#include "core/base/siphash.hpp"
#include "core/json/document.hpp"

namespace korvel::plugins {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSeedTarget = "korvel_core::plugins::seed";
// Far above the record of a few hundred base plugins, which korvel writes itself.
constexpr std::size_t kSeedFileCap = 1024 * 1024;

// Applies to hashing and copying alike. Bytecode caches written when a python plugin runs would
// otherwise look like an edit by the user and block updates.
bool skipped(const std::string& name) { return name == "__pycache__" || name.starts_with('.'); }

base::IoError io(const fs::path& p, const std::error_code& ec) {
  return base::IoError{ec, p.native()};
}

// Entries of one folder, sorted by the bytes of their names, with the skipped names gone.
std::expected<std::vector<fs::directory_entry>, base::IoError> sorted_entries(
    const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(io(folder, ec));
  std::vector<fs::directory_entry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(io(folder, ec));
    if (!skipped(it->path().filename().native())) out.push_back(*it);
  }
  // An iterator that fails to advance becomes the end iterator, so the loop simply stops; without
  // this check a partial listing would pass for a full one.
  if (ec) return std::unexpected(io(folder, ec));
  // Folder iteration has no fixed order, and the fingerprint depends on the order in which files
  // are hashed.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  return out;
}

// Hashes one file of a plugin tree: its relative path, its size and its bytes, streamed so
// that no file size costs memory. The file is opened without blocking and must be a regular
// file before a byte is read: a FIFO, socket or device in a plugin folder is hashed as its
// kind alone and never waits for a writer.
std::expected<void, base::IoError> hash_file(const fs::path& path, const std::string& rel,
                                             base::SipHash13& h) {
  base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::unexpected(base::IoError::from_errno(path.native()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(base::IoError::from_errno(path.native()));
  // The path is valid UTF-8 by now, in which the bytes 0xFE and 0xFF never occur. The marker after
  // it therefore also ends it, and no path can run into the data that follows.
  h.write(rel);
  if (!S_ISREG(st.st_mode)) {
    h.write("\xfe");
    return {};
  }
  h.write("\xff");
  // Writing the size first marks where this file's bytes end and the next path begins, so moving
  // bytes between neighbouring files changes the hash.
  h.write_u64_le(static_cast<std::uint64_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      // A signal may interrupt a read before any data arrives; that is no failure, so the read is
      // repeated.
      if (errno == EINTR) continue;
      return std::unexpected(base::IoError::from_errno(path.native()));
    }
    if (n == 0) return {};
    h.write(std::string_view(buf, static_cast<std::size_t>(n)));
  }
}

// Feeds a tree into one running hash, depth first, with paths relative to the plugin folder such
// as `src/main.py`. Folders count only through the files below them, so adding an empty folder
// leaves the fingerprint as it was, and so does a change of permissions.
std::expected<void, base::IoError> hash_folder(const fs::path& folder, const std::string& prefix,
                                               base::SipHash13& h) {
  auto entries = sorted_entries(folder);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& e : *entries) {
    std::error_code ec;
    const std::string rel = prefix + base::lossy_utf8(e.path().filename().native());
    // Does not follow links, so a link to a folder is never descended into and a cycle of links
    // cannot recurse forever. A link to a file goes to hash_file, which opens its target, matching
    // the plain file that copy_plugin_tree makes of it.
    auto st = e.symlink_status(ec);
    if (ec) return std::unexpected(io(e.path(), ec));
    if (fs::is_directory(st)) {
      auto r = hash_folder(e.path(), rel + "/", h);
      if (!r) return r;
      continue;
    }
    if (auto hashed = hash_file(e.path(), rel, h); !hashed) return hashed;
  }
  return {};
}

// Null reads as absent. Other kinds than null and unsigned set `bad`, which is never cleared here,
// so the caller must start it as false.
std::optional<std::uint64_t> read_u64(const json::Node& n, bool* bad) {
  if (n.kind == json::Kind::kNull) return std::nullopt;
  if (n.kind == json::Kind::kUint) return n.uint;
  *bad = true;
  return std::nullopt;
}

}  // namespace

// Gives the whole record or an empty one, never a part: the first malformed entry discards those
// read before it. A missing file is the normal first run and is not logged. Unknown fields inside
// an entry are ignored.
SeedState load_seed_state(const fs::path& data_root) {
  const fs::path path = data_root / "cache" / "seed.json";
  // Returns an empty state so that each failure below can log and leave in one statement.
  auto warn = [&](const std::string& error) {
    log::warn(kSeedTarget, "ignoring an unreadable seed state", {{"path", path}, {"error", error}});
    return SeedState{};
  };
  // Bounded and without blocking: plugin_list and bar_get_state read this file on every
  // call, and a FIFO put here must not hold them (and the blocking pool) until a writer comes.
  auto text = base::read_bounded(path, kSeedFileCap);
  if (!text) return base::is_missing(text.error()) ? SeedState{} : warn(text.error().message());
  auto doc = json::parse_document(*text);
  if (!doc) return warn(json::message_with_position(*text, doc.error()));
  if (doc->kind != json::Kind::kObject) return warn("expected an object of seed entries");
  SeedState state;
  for (const auto& m : doc->members) {
    if (m.value.kind != json::Kind::kObject) return warn("entry " + m.key + " is not an object");
    if (state.contains(m.key)) return warn("duplicate plugin id " + m.key);
    SeedEntry entry;
    bool seen_seeded = false, seen_update = false;
    for (const auto& f : m.value.members) {
      bool bad = false;
      if (f.key == "seeded") {
        if (seen_seeded) return warn("duplicate field `seeded`");
        seen_seeded = true;
        entry.seeded = read_u64(f.value, &bad);
      } else if (f.key == "updateAvailable") {
        if (seen_update) return warn("duplicate field `updateAvailable`");
        seen_update = true;
        entry.update_available = read_u64(f.value, &bad);
      }
      if (bad)
        return warn("field `" + f.key + "` of " + m.key + " is not an unsigned 64-bit integer");
    }
    state.emplace(m.key, entry);
  }
  return state;
}

std::string serialize_seed_state(const SeedState& state) {
  if (state.empty()) return "{}\n";
  std::string out = "{\n";
  bool first = true;
  for (const auto& [id, entry] : state) {
    if (!first) out += ",\n";
    first = false;
    out += "  ";
    base::append_json_string(out, id);
    out += ": ";
    std::vector<std::string> fields;
    // An absent value is left out, and load_seed_state reads a missing field as it reads null.
    if (entry.seeded) fields.push_back("\"seeded\": " + std::to_string(*entry.seeded));
    if (entry.update_available)
      fields.push_back("\"updateAvailable\": " + std::to_string(*entry.update_available));
    // An entry without fields is still written: its mere presence tells seed_base_plugins that the
    // plugin was handled before and must not be reinstalled after the user deletes it.
    if (fields.empty()) {
      out += "{}";
      continue;
    }
    out += "{\n";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      out += "    " + fields[i];
      out += i + 1 < fields.size() ? ",\n" : "\n";
    }
    out += "  }";
  }
  out += "\n}\n";
  return out;
}

// A failed write is only logged, so it does not undo or fail a pass that has already installed
// plugins.
void save_seed_state(const fs::path& data_root, const SeedState& state) {
  const fs::path path = data_root / "cache" / "seed.json";
  // Atomic, so a crash mid-write cannot leave a half file that reads as an empty state
  // (which would bring deleted base plugins back).
  auto r = base::write_atomic(path, serialize_seed_state(state));
  if (!r) {
    log::warn(kSeedTarget, "could not persist the seed state",
              {{"path", path}, {"error", r.error().message()}});
  }
}

// The result is stored and compared in later runs. Changing what hash_file feeds in makes old
// records match nothing, and an untouched copy would then be taken for an edited one at the next
// bundled update.
std::expected<std::uint64_t, base::IoError> fingerprint_tree(const fs::path& folder) {
  base::SipHash13 h;
  auto r = hash_folder(folder, "", h);
  if (!r) return std::unexpected(r.error());
  return h.finish();
}

// Copies recursively and leaves whatever was already written when it fails; seed_base_plugins
// removes the partial tree.
std::expected<void, base::IoError> copy_plugin_tree(const fs::path& source,
                                                    const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(io(target, ec));
  auto entries = sorted_entries(source);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& e : *entries) {
    const fs::path to = target / e.path().filename();
    auto st = e.symlink_status(ec);
    if (ec) return std::unexpected(io(e.path(), ec));
    if (fs::is_directory(st)) {
      auto r = copy_plugin_tree(e.path(), to);
      if (!r) return r;
      continue;
    }
    // Read through links: the copy holds the content, never a link into the package.
    if (auto copied = base::copy_file_contents(e.path(), to); !copied)
      return std::unexpected(io(e.path(), copied.error().code));
    // Copying contents alone could lose the execute bit of a script. Like the contents, the
    // permissions come from the target of a link.
    auto perms = fs::status(e.path(), ec).permissions();
    if (!ec) fs::permissions(to, perms, ec);
    if (ec) return std::unexpected(io(to, ec));
  }
  return {};
}

std::expected<void, base::IoError> seed_base_plugins(const fs::path& data_root,
                                                     const fs::path& resource_plugins) {
  std::error_code ec;
  if (!fs::is_directory(resource_plugins, ec)) {
    log::warn(kSeedTarget, "bundled plugin resources are missing; base plugins were not seeded",
              {{"path", resource_plugins}});
    return {};
  }
  const fs::path plugins = data_root / "plugins";
  fs::create_directories(plugins, ec);
  if (ec) return std::unexpected(io(plugins, ec));
  SeedState state = load_seed_state(data_root);
  bool changed = false;

  fs::directory_iterator it(resource_plugins, ec);
  if (ec) return std::unexpected(io(resource_plugins, ec));
  std::vector<fs::directory_entry> sources;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(io(resource_plugins, ec));
    std::error_code tec;
    // is_directory follows links, so links are ruled out separately. An entry whose type cannot be
    // read is passed over, and its own error code keeps `ec` for the iteration.
    if (it->is_directory(tec) && !it->is_symlink(tec)) sources.push_back(*it);
  }

  for (const auto& src : sources) {
    const std::string id = base::lossy_utf8(src.path().filename().native());
    const fs::path dst = plugins / id;
    auto shipped = fingerprint_tree(src.path());
    if (!shipped) return std::unexpected(shipped.error());
    const std::uint64_t b = *shipped;
    std::optional<std::uint64_t> local;
    if (fs::is_directory(dst, ec)) {
      auto l = fingerprint_tree(dst);
      if (!l) return std::unexpected(l.error());
      local = *l;
    }
    auto found = state.find(id);
    const std::optional<SeedEntry> entry =
        found == state.end() ? std::nullopt : std::optional<SeedEntry>(found->second);
    const std::optional<std::uint64_t> s = entry ? entry->seeded : std::nullopt;

    // Here b is the bundled fingerprint, `local` the installed one and s the recorded one. With
    // s=1, local=1, b=2 the copy is untouched and gets replaced. With s=1, local=9, b=1 only the
    // user changed something, so the copy stays. With s=1, local=9, b=2 both sides changed: the
    // copy stays and an update is noted. A local folder without a record that differs from the
    // bundled one also ends in that last case.
    bool install = false;
    // Recorded in all cases but the conflict below, including a deleted plugin; it also clears an
    // update noted earlier.
    SeedEntry next{b, std::nullopt};
    if (!local) {
      install = !entry;  // a base plugin the user deleted stays deleted
    } else if (*local == b) {
      // identical: nothing to do
    } else if (s && *s == *local) {
      install = true;  // untouched since seeded: take the new version
    } else if (s && *s == b) {
      // the user edited a copy of the current version: keep it
    } else {
      log::warn(kSeedTarget,
                "bundled plugin has local changes and a newer bundled version; keeping the local "
                "copy until the update is confirmed",
                {{"plugin_id", id}, {"path", dst}});
      // Keeps the old s on purpose: with b recorded as seeded, the next pass would see an edited
      // copy of the current version and the pending update would disappear.
      next = SeedEntry{s, b};
    }

    if (install) {
      // Copy into a staging folder beside the plugins folder, then swap by renames: a
      // failed copy leaves the user's current copy where it was.
      const fs::path staging_root = data_root / "cache" / "seed-staging";
      // The random suffix avoids leftovers of an earlier pass. Renames work only within one file
      // system, so moving the staging root out of the data folder could make the swap fail.
      const fs::path staged = staging_root / (id + "." + base::random_hex(4));
      fs::create_directories(staging_root, ec);
      if (ec) return std::unexpected(io(staging_root, ec));
      auto copied = copy_plugin_tree(src.path(), staged);
      if (!copied) {
        if (auto removed = base::remove_tree(staged); !removed) {
          log::warn(kSeedTarget, "failed to remove a partial bundled plugin seed",
                    {{"cleanup_error", removed.error().message()}, {"path", staged}});
        }
        return std::unexpected(copied.error());
      }
      const bool replaced = local.has_value();
      const fs::path old = staged.native() + ".old";
      // A folder cannot be renamed onto one that has content, so the installed copy is moved aside
      // first.
      if (replaced) {
        fs::rename(dst, old, ec);
        if (ec) {
          (void)base::remove_tree(staged);
          return std::unexpected(io(dst, ec));
        }
      }
      fs::rename(staged, dst, ec);
      if (ec) {
        // Puts the user's copy back. The separate error code keeps `ec` holding the failure that
        // is reported.
        if (replaced) {
          std::error_code back;
          fs::rename(old, dst, back);
        }
        (void)base::remove_tree(staged);
        return std::unexpected(io(dst, ec));
      }
      if (replaced) {
        if (auto removed = base::remove_tree(old); !removed)
          return std::unexpected(removed.error());
      }
      log::info(kSeedTarget, "installed bundled plugin",
                {{"plugin_id", id}, {"path", dst}, {"replaced", replaced}});
    }
    // Writes the record only when an entry differs, so a pass that finds nothing new leaves the
    // file alone.
    if (!entry || !(*entry == next)) {
      state[id] = next;
      changed = true;
    }
  }
  // An early return above skips this save. Plugins installed before it match the bundled tree on
  // the next pass and are recorded then.
  if (changed) save_seed_state(data_root, state);
  return {};
}

std::vector<std::string> run_seeding(const fs::path& data_root,
                                     const std::optional<fs::path>& resources,
                                     const std::string& resolve_error) {
  if (!resources) {
    log::warn("korvel", "could not resolve bundled plugin resources; base plugins were not seeded",
              {{"error", resolve_error}});
    return {};
  }
  // A package without the plugin folder is the pass's own case: it warns and seeds nothing.
  const fs::path resource_plugins = *resources / "plugins";
  auto r = seed_base_plugins(data_root, resource_plugins);
  if (!r) {
    log::error("korvel", "failed to seed bundled plugins; user-installed plugins will still load",
               {{"error", r.error().message()}, {"path", resource_plugins}});
  }
  // Lists the bundled folders, not the installed ones, so the sorted ids are returned even when
  // seeding failed. An unreadable folder gives an empty list.
  auto ids = base::list_dirs(resource_plugins);
  if (!ids) return {};
  std::sort(ids->begin(), ids->end());
  return *ids;
}

}  // namespace korvel::plugins
