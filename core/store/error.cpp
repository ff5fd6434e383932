/*
 * Turns the store's errors into text in two forms: message() gives a sentence for people, often
 * with what to do next, and debug_string() gives a structured record that names the variant and
 * its fields. Both run std::visit over the error's variant with one lambda per alternative. A
 * StoreError that wraps a fetch, catalog or archive error hands over to that error's own method,
 * so the wording comes from the innermost error. The debug forms share a few helpers that quote
 * texts and lay out fields. Nothing here changes an error or keeps state between calls.
 */
#include "core/store/error.hpp"

#include <initializer_list>

#include "core/base/fs_tree.hpp"

namespace korvel::store {

// The native bytes of a path need not be valid UTF-8, so they are converted with possible loss.
// The result is for display only: a path rebuilt from it may name a different file.
std::string shown_path(const std::filesystem::path& path) {
  return base::lossy_utf8(path.native());
}

namespace {

// Joins the lambdas given to std::visit into one callable, by inheriting from each and bringing
// every operator() into one overload set; overload resolution then picks the case by the
// alternative's type. No lambda below takes `auto`, so a new alternative in a variant stops the
// build until both visits over that variant have a case for it.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets `Overload{...}` deduce its bases from the lambdas, whose types cannot be written out.
template <class... F>
Overload(F...) -> Overload<F...>;

// Debug forms quote texts the way a reader of the log can tell where one ends.
std::string dq(std::string_view text) {
  std::string out = "\"";
  for (char c : base::lossy_utf8(text)) {
    // The backslash is escaped as well as the quote, since a text ending in a backslash would
    // otherwise seem to escape the closing quote. The text a"b comes out as "a\"b", and an empty
    // text as "", which stays visible in a record.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// One `name: value` pair of a debug record. The value is written as it stands, so texts must pass
// through dq first, while numbers and booleans go in bare. The name is only a view, which is
// enough because the record is written out before the call returns.
struct DebugField {
  std::string_view name;
  std::string value;  // already in debug form
};

// The variant `Status` with the url "u" and the status 404 gives `Status { url: "u", status: 404
// }`. Fields keep the order of the list, and an empty list gives the bare variant name without
// braces.
std::string debug_record(std::string_view variant, std::initializer_list<DebugField> fields) {
  std::string out(variant);
  if (fields.size() == 0) return out;
  out += " { ";
  bool first = true;
  for (const auto& f : fields) {
    if (!first) out += ", ";
    first = false;
    out += f.name;
    out += ": ";
    out += f.value;
  }
  return out + " }";
}

// The form for a variant with a single value that needs no field name, such as `TooDeep("a/b")`.
// As in debug_record, the value must already be in debug form.
std::string debug_tuple(std::string_view variant, const std::string& value) {
  return std::string(variant) + "(" + value + ")";
}

// An I/O error appears as its quoted message alone, not as a nested record.
std::string debug_io(const base::IoError& e) { return dq(e.message()); }

}  // namespace

// std::visit demands the same return type from every case, so each yields a std::string, either
// concatenated or copied from the error. Other has no wording of its own: its text is the whole
// message.
std::string FetchError::message() const {
  return std::visit(
      Overload{
          [](const Offline& e) {
            return "no connection to " + e.host + ": " + e.reason +
                   "; check the network or KORVEL_STORE_ENDPOINT";
          },
          [](const Status& e) { return e.url + " answered HTTP " + std::to_string(e.status); },
          [](const TooLarge& e) {
            // `what` opens the sentence, so it has to be a noun phrase. The limit is printed in
            // plain bytes: 1048576 reads as "1048576-byte limit".
            return e.what + " is larger than the " + std::to_string(e.limit) +
                   "-byte limit; refusing to read it";
          },
          [](const Io& e) {
            return "cannot write " + shown_path(e.path) + ": " + e.source.message();
          },
          [](const Other& e) { return e.text; },
      },
      error);
}

// Follows message() case by case, but names the fields and leaves out the advice. Texts are
// quoted, while `status` and `limit` are printed as bare numbers.
std::string FetchError::debug_string() const {
  return std::visit(
      Overload{
          [](const Offline& e) {
            return debug_record("Offline", {{"host", dq(e.host)}, {"reason", dq(e.reason)}});
          },
          [](const Status& e) {
            return debug_record("Status",
                                {{"url", dq(e.url)}, {"status", std::to_string(e.status)}});
          },
          [](const TooLarge& e) {
            return debug_record("TooLarge",
                                {{"what", dq(e.what)}, {"limit", std::to_string(e.limit)}});
          },
          [](const Io& e) {
            // dq takes text, so the filesystem path goes through shown_path first.
            return debug_record("Io",
                                {{"path", dq(shown_path(e.path))}, {"source", debug_io(e.source)}});
          },
          [](const Other& e) { return debug_tuple("Other", dq(e.text)); },
      },
      error);
}

std::string ArchiveError::message() const {
  // Puts quotes around a name for human readers without escaping what is inside it; the debug
  // forms use dq for that. The cases that call it have to capture it, hence their `[&]`.
  auto q = [](const std::string& text) { return "\"" + text + "\""; };
  return std::visit(
      Overload{
          [](const Open& e) {
            return "cannot open " + shown_path(e.path) + ": " + e.source.message();
          },
          [](const NotAZip& e) { return e.path + " is not a zip archive: " + e.source; },
          [&](const ForeignEntry& e) {
            return "archive entry " + q(e.name) + " lies outside " + q(e.prefix) +
                   "; this is not GitHub's archive of that commit";
          },
          [&](const NoManifest& e) {
            // Prefix and file name are joined without a separator, so the prefix has to bring its
            // own slash: `repo/clock/` gives `repo/clock/korvel.json`. With an empty prefix the
            // message names `korvel.json` alone.
            return "the archive holds no " + q(e.prefix + "korvel.json") +
                   "; the listed folder is not in this commit";
          },
          [&](const UnsafePath& e) {
            return "archive entry " + q(e.name) +
                   " has an unsafe path (absolute, \"..\", or a reserved name); refusing it";
          },
          [&](const Symlink& e) {
            return "archive entry " + q(e.name) + " is a symlink; symlinks cannot be installed";
          },
          [&](const Duplicate& e) {
            return "archive entry " + q(e.name) +
                   " collides with another entry once names are case-folded";
          },
          [](const TooManyFiles& e) {
            return "the plugin folder holds more than " + std::to_string(e.limit) +
                   " files; keep plugins small";
          },
          [](const TooManyDirectories& e) {
            return "the plugin folder holds more than " + std::to_string(e.limit) +
                   " directories; keep plugins small";
          },
          [&](const TooDeep& e) {
            return "archive entry " + q(e.name) + " nests deeper than allowed";
          },
          [&](const FileTooLarge& e) {
            // The size is what the archive entry declares, not what was unpacked. An entry whose
            // content differs from its declaration is reported as SizeLied instead.
            return "archive entry " + q(e.name) + " declares " + std::to_string(e.size) +
                   " bytes, above the " + std::to_string(e.limit) + "-byte limit";
          },
          [](const TotalTooLarge& e) {
            return "the plugin folder unpacks to more than " + std::to_string(e.limit) +
                   " bytes; refusing it";
          },
          [&](const SizeLied& e) {
            return "archive entry " + q(e.name) +
                   " does not hold the byte count it declares; the archive is corrupt";
          },
          [](const Entry& e) { return "cannot read archive entry " + e.name + ": " + e.source; },
          [](const Io& e) { return "cannot write " + e.path + ": " + e.source.message(); },
          [](const LocalLayout&) {
            // LocalLayout carries no data, so the text is fixed. It is wrapped in std::string
            // because a bare literal would make this lambda return a `const char*`, and std::visit
            // would reject the mix of return types.
            return std::string(
                "ZIP must contain exactly one korvel.json at its root or inside one enclosing "
                "folder");
          },
          [&](const Tree& e) {
            return q(e.path) + " is not a relative file path with non-empty components";
          },
      },
      error);
}

// A single limit or entry name takes the tuple form, as in `TooManyFiles(500)`, while cases with
// several values name each one, so that two texts side by side cannot be confused.
std::string ArchiveError::debug_string() const {
  // Shortens a record with exactly one quoted text: the prefix `a/` gives `NoManifest { prefix:
  // "a/" }`. The prefix is shown as stored, without the manifest name that message() appends to
  // it.
  auto named = [](std::string_view variant, std::string_view field, const std::string& text) {
    return debug_record(variant, {{field, dq(text)}});
  };
  return std::visit(
      Overload{
          [](const Open& e) {
            // Open holds a filesystem path and needs shown_path. NotAZip and Io below hold their
            // paths as text already, so those go straight to dq.
            return debug_record("Open",
                                {{"path", dq(shown_path(e.path))}, {"source", debug_io(e.source)}});
          },
          [](const NotAZip& e) {
            return debug_record("NotAZip", {{"path", dq(e.path)}, {"source", dq(e.source)}});
          },
          [](const ForeignEntry& e) {
            return debug_record("ForeignEntry", {{"name", dq(e.name)}, {"prefix", dq(e.prefix)}});
          },
          [&](const NoManifest& e) { return named("NoManifest", "prefix", e.prefix); },
          [](const UnsafePath& e) { return debug_tuple("UnsafePath", dq(e.name)); },
          [](const Symlink& e) { return debug_tuple("Symlink", dq(e.name)); },
          [](const Duplicate& e) { return debug_tuple("Duplicate", dq(e.name)); },
          [](const TooManyFiles& e) {
            return debug_tuple("TooManyFiles", std::to_string(e.limit));
          },
          [](const TooManyDirectories& e) {
            return debug_tuple("TooManyDirectories", std::to_string(e.limit));
          },
          [](const TooDeep& e) { return debug_tuple("TooDeep", dq(e.name)); },
          [](const FileTooLarge& e) {
            return debug_record("FileTooLarge", {{"name", dq(e.name)},
                                                 {"size", std::to_string(e.size)},
                                                 {"limit", std::to_string(e.limit)}});
          },
          [](const TotalTooLarge& e) {
            return debug_tuple("TotalTooLarge", std::to_string(e.limit));
          },
          [](const SizeLied& e) { return debug_tuple("SizeLied", dq(e.name)); },
          [](const Entry& e) {
            return debug_record("Entry", {{"name", dq(e.name)}, {"source", dq(e.source)}});
          },
          [](const Io& e) {
            return debug_record("Io", {{"path", dq(e.path)}, {"source", debug_io(e.source)}});
          },
          [](const LocalLayout&) { return std::string("LocalLayout"); },
          [](const Tree& e) { return debug_tuple("Tree", dq(e.path)); },
      },
      error);
}

// Fetch, Catalog and Archive add nothing around the error they wrap: a Fetch holding HTTP 503 for
// the url u reads "u answered HTTP 503", just as the FetchError would. Which variant wrapped it
// shows only in debug_string(). Replace and Theme likewise return the message stored in their
// error, whereas Manifest puts a lead-in before it.
std::string StoreError::message() const {
  auto q = [](const std::string& text) { return "\"" + text + "\""; };
  return std::visit(
      Overload{
          [](const LocalArchive& e) { return e.text; },
          [](const Fetch& e) { return e.error.message(); },
          [](const Catalog& e) { return e.error.message(); },
          [](const NoCatalog&) {
            return std::string("no catalog is available yet; refresh the store while online");
          },
          [&](const Unknown& e) {
            return q(e.id) + " is not listed in the catalog; refresh the store";
          },
          [&](const DigestMismatch& e) {
            // `what` starts the sentence and is written with its article: "the detail file" and
            // the id `clock` give `the detail file of "clock" does not match its listed SHA-256`.
            return e.what + " of " + q(e.id) +
                   " does not match its listed SHA-256; refresh and try again";
          },
          [](const Endpoint& e) {
            return "KORVEL_STORE_ENDPOINT is not a usable base URL: " + e.text;
          },
          [](const StoreUnreachable& e) {
            return "the store could not be reached (" + e.text +
                   "); installing needs a fresh catalog — try again";
          },
          [](const Busy&) {
            return std::string("another install is running; wait for it to finish");
          },
          [&](const InvalidId& e) {
            return q(e.id) + " is not a valid id; ids contain only [a-z0-9-]";
          },
          [&](const VersionChanged& e) {
            // The value the caller expected comes first and the one now listed second. Both are
            // inserted unquoted, so they read as part of the sentence.
            return "the listing of " + q(e.id) + " changed since you looked (expected " +
                   e.expected + ", now " + e.actual + "); refresh and try again";
          },
          [&](const BasePlugin& e) {
            return q(e.id) + " ships with korvel; bundled plugins cannot be replaced";
          },
          [&](const UserPlugin& e) {
            return q(e.id) + " exists as your own plugin in " + shown_path(e.path) +
                   " without a store receipt; the store never replaces it — remove it first";
          },
          [&](const Blocked& e) {
            return q(e.id) + " " + e.version + " is blocked by the store: " + e.reason;
          },
          [&](const Incompatible& e) {
            // The requirement has to fit after "needs". Application version and host system are
            // both shown, since the text does not say which of them failed to meet it.
            return q(e.id) + " needs " + e.requirement + "; this korvel is " + e.app_version +
                   " on " + e.host_os;
          },
          [&](const LocallyModified& e) {
            return q(e.id) +
                   " was edited locally since the store installed it; confirm to replace it (a "
                   "backup is kept in " +
                   shown_path(e.backup) + ")";
          },
          [&](const Contract& e) {
            return "the listing of " + q(e.id) + " violates the catalog contract (" + e.detail +
                   "); refresh, and report this if it persists";
          },
          [&](const TreeMismatch& e) {
            return "the downloaded archive of " + q(e.id) + " does not match the listed tree (" +
                   e.expected + " vs " + e.actual +
                   "); the repository may use export-ignore or eol attributes — nothing was "
                   "installed";
          },
          [](const Archive& e) { return e.error.message(); },
          [](const Manifest& e) {
            return "the downloaded korvel.json is invalid: " + e.error.message;
          },
          [&](const IdMismatch& e) {
            // The manifest's id comes first and the listing's second, the reverse of the debug
            // form. Both are texts, so a swap would still compile and would blame the wrong side.
            return "the downloaded manifest declares id " + q(e.actual) + ", the listing says " +
                   q(e.expected);
          },
          [&](const VersionMismatch& e) {
            // The same order as for ids, manifest before listing: 1.2.0 in the manifest and 1.3.0
            // in the listing read "says version 1.2.0, the listing says 1.3.0".
            return "the downloaded manifest of " + q(e.id) + " says version " + e.manifest +
                   ", the listing says " + e.listed;
          },
          [&](const EntryMissing& e) {
            return q(e.id) + " names the entry script " + q(e.entry) +
                   ", which is not a file inside the plugin folder";
          },
          [](const Replace& e) { return e.error.message; },
          [&](const StartFailed& e) {
            // `rolled_back` picks the ending: true reports that the earlier state is back, false
            // points to the backup folder. The parentheses are needed because + binds more tightly
            // than the conditional operator.
            return q(e.id) + " failed to start after the install (" + e.reason + "); " +
                   (e.rolled_back ? "the previous state was restored" : "check the backup folder");
          },
          [](const Theme& e) { return e.error.message; },
          [&](const BundledTheme& e) {
            return q(e.name) +
                   " is a theme compiled into korvel; it cannot be installed from the store";
          },
          [&](const LocalTheme& e) {
            return "a theme named " + q(e.name) + " exists in " + shown_path(e.path) +
                   " without a store receipt; the store never replaces it — delete it first";
          },
          [&](const NoUpdate& e) {
            return q(e.id) +
                   " is already installed; the catalog has no newer or changed version to install";
          },
          [](const Io& e) {
            // `action` follows "cannot", so it has to be a verb or verb phrase: `write` with the
            // path /a/b gives "cannot write /a/b: " and then the message of the source error.
            return "cannot " + e.action + " " + shown_path(e.path) + ": " + e.source.message();
          },
          [](const TermsNotAccepted&) {
            return std::string(
                "the terms of use are not accepted yet; accept them under Settings › Legal, then "
                "install again");
          },
      },
      error);
}

std::string StoreError::debug_string() const {
  // The counterpart of `named` in ArchiveError::debug_string(), for variants whose one text keeps
  // its field name: the id `clock` gives `Unknown { id: "clock" }`.
  auto text = [](std::string_view variant, std::string_view field, const std::string& value) {
    return debug_record(variant, {{field, dq(value)}});
  };
  // Wrapped errors are already in debug form and go into the tuple bare, since dq would escape
  // every quote inside them. A Fetch around a Status gives `Fetch(Status { url: "u", status: 503
  // })`. Manifest, Replace and Theme use the debug text stored in their error instead of calling a
  // method.
  return std::visit(
      Overload{
          [](const LocalArchive& e) { return debug_tuple("LocalArchive", dq(e.text)); },
          [](const Fetch& e) { return debug_tuple("Fetch", e.error.debug_string()); },
          [](const Catalog& e) { return debug_tuple("Catalog", e.error.debug_string()); },
          [](const NoCatalog&) { return std::string("NoCatalog"); },
          [&](const Unknown& e) { return text("Unknown", "id", e.id); },
          [](const DigestMismatch& e) {
            return debug_record("DigestMismatch", {{"what", dq(e.what)}, {"id", dq(e.id)}});
          },
          [](const Endpoint& e) { return debug_tuple("Endpoint", dq(e.text)); },
          [](const StoreUnreachable& e) { return debug_tuple("StoreUnreachable", dq(e.text)); },
          [](const Busy&) { return std::string("Busy"); },
          [&](const InvalidId& e) { return text("InvalidId", "id", e.id); },
          [](const VersionChanged& e) {
            return debug_record(
                "VersionChanged",
                {{"id", dq(e.id)}, {"expected", dq(e.expected)}, {"actual", dq(e.actual)}});
          },
          [&](const BasePlugin& e) { return text("BasePlugin", "id", e.id); },
          [](const UserPlugin& e) {
            return debug_record("UserPlugin", {{"id", dq(e.id)}, {"path", dq(shown_path(e.path))}});
          },
          [](const Blocked& e) {
            return debug_record(
                "Blocked",
                {{"id", dq(e.id)}, {"version", dq(e.version)}, {"reason", dq(e.reason)}});
          },
          [](const Incompatible& e) {
            // All four values are quoted, versions included, because they are texts. Only real
            // numbers and booleans stay bare in these records.
            return debug_record("Incompatible", {{"id", dq(e.id)},
                                                 {"requirement", dq(e.requirement)},
                                                 {"app_version", dq(e.app_version)},
                                                 {"host_os", dq(e.host_os)}});
          },
          [](const LocallyModified& e) {
            return debug_record("LocallyModified",
                                {{"id", dq(e.id)}, {"backup", dq(shown_path(e.backup))}});
          },
          [](const Contract& e) {
            return debug_record("Contract", {{"id", dq(e.id)}, {"detail", dq(e.detail)}});
          },
          [](const TreeMismatch& e) {
            return debug_record(
                "TreeMismatch",
                {{"id", dq(e.id)}, {"expected", dq(e.expected)}, {"actual", dq(e.actual)}});
          },
          [](const Archive& e) { return debug_tuple("Archive", e.error.debug_string()); },
          [](const Manifest& e) { return debug_tuple("Manifest", e.error.debug); },
          [](const IdMismatch& e) {
            return debug_record("IdMismatch",
                                {{"expected", dq(e.expected)}, {"actual", dq(e.actual)}});
          },
          [](const VersionMismatch& e) {
            // Field names remove the doubt about which version is which, so the order here can
            // differ from the sentence in message().
            return debug_record(
                "VersionMismatch",
                {{"id", dq(e.id)}, {"listed", dq(e.listed)}, {"manifest", dq(e.manifest)}});
          },
          [](const EntryMissing& e) {
            return debug_record("EntryMissing", {{"id", dq(e.id)}, {"entry", dq(e.entry)}});
          },
          [](const Replace& e) { return debug_tuple("Replace", e.error.debug); },
          [](const StartFailed& e) {
            // `rolled_back` is written as a bare true or false, without the advice that message()
            // derives from it.
            return debug_record("StartFailed", {{"id", dq(e.id)},
                                                {"reason", dq(e.reason)},
                                                {"rolled_back", e.rolled_back ? "true" : "false"}});
          },
          [](const Theme& e) { return debug_tuple("Theme", e.error.debug); },
          [&](const BundledTheme& e) { return text("BundledTheme", "name", e.name); },
          [](const LocalTheme& e) {
            return debug_record("LocalTheme",
                                {{"name", dq(e.name)}, {"path", dq(shown_path(e.path))}});
          },
          [&](const NoUpdate& e) { return text("NoUpdate", "id", e.id); },
          [](const Io& e) {
            return debug_record("Io", {{"action", dq(e.action)},
                                       {"path", dq(shown_path(e.path))},
                                       {"source", debug_io(e.source)}});
          },
          [](const TermsNotAccepted&) { return std::string("TermsNotAccepted"); },
      },
      error);
}

}  // namespace korvel::store
