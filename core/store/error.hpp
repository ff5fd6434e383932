// StoreError: the one error of every store operation (catalog, installs, receipts, journal,
// recovery). Its message is one sentence that names the cause and, where the user can act,
// what to do next; pages and agents show it unchanged.
#pragma once

#include <any>
#include <filesystem>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/base/error.hpp"
#include "core/store/archive_error.hpp"
#include "core/store/catalog_key.hpp"
#include "core/store/fetch_error.hpp"

namespace korvel::store {

// A path as the store's messages show it: its bytes as UTF-8, any invalid byte replaced.
std::string shown_path(const std::filesystem::path& path);

// An error of a layer above the store (a manifest, a folder swap, a theme document) carried
// inside a StoreError: its display text and debug form as it gave them, and the value itself
// for callers that know its type (`as<T>()`). The store folder cannot name those types.
struct CarriedError {
  std::string message;
  std::string debug;
  std::any value;

  template <class E>
  static CarriedError of(const E& error) {
    std::string debug;
    if constexpr (requires { error.debug_string(); }) {
      debug = error.debug_string();
    } else {
      debug = "\"" + error.message() + "\"";
    }
    return CarriedError{error.message(), std::move(debug), error};
  }
  template <class E>
  const E* as() const {
    return std::any_cast<E>(&value);
  }
};

struct StoreError {
  struct LocalArchive {
    std::string text;
  };
  struct Fetch {
    FetchError error;
  };
  struct Catalog {
    CatalogError error;
  };
  struct NoCatalog {};
  struct Unknown {
    std::string id;
  };
  struct DigestMismatch {
    std::string what;  // "korvel.json", "the detail file", "the theme file"
    std::string id;
  };
  struct Endpoint {
    std::string text;
  };
  struct StoreUnreachable {
    std::string text;
  };
  struct Busy {};
  struct InvalidId {
    std::string id;
  };
  struct VersionChanged {
    std::string id, expected, actual;
  };
  struct BasePlugin {
    std::string id;
  };
  struct UserPlugin {
    std::string id;
    std::filesystem::path path;
  };
  struct Blocked {
    std::string id, version, reason;
  };
  struct Incompatible {
    std::string id, requirement, app_version, host_os;
  };
  struct LocallyModified {
    std::string id;
    std::filesystem::path backup;
  };
  struct Contract {
    std::string id, detail;
  };
  struct TreeMismatch {
    std::string id, expected, actual;  // the listed tree id, the computed one
  };
  struct Archive {
    ArchiveError error;
  };
  struct Manifest {
    CarriedError error;  // a plugin manifest error
  };
  struct IdMismatch {
    std::string expected, actual;  // the listed id, the manifest's id
  };
  struct VersionMismatch {
    std::string id, listed, manifest;
  };
  struct EntryMissing {
    std::string id, entry;
  };
  struct Replace {
    CarriedError error;  // the plugin folder swap's error
  };
  struct StartFailed {
    std::string id, reason;
    bool rolled_back = false;
  };
  struct Theme {
    CarriedError error;  // a theme document's error
  };
  struct BundledTheme {
    std::string name;
  };
  struct LocalTheme {
    std::string name;
    std::filesystem::path path;
  };
  struct NoUpdate {
    std::string id;
  };
  struct Io {
    std::string action;  // "write", "read back", or a phrase that also says what to do
    std::filesystem::path path;
    base::IoError source;
  };
  // An install asked for before the current terms of use were accepted.
  struct TermsNotAccepted {};

  std::variant<LocalArchive, Fetch, Catalog, NoCatalog, Unknown, DigestMismatch, Endpoint,
               StoreUnreachable, Busy, InvalidId, VersionChanged, BasePlugin, UserPlugin, Blocked,
               Incompatible, LocallyModified, Contract, TreeMismatch, Archive, Manifest, IdMismatch,
               VersionMismatch, EntryMissing, Replace, StartFailed, Theme, BundledTheme, LocalTheme,
               NoUpdate, Io, TermsNotAccepted>
      error;

  template <class V>
  requires(!std::is_same_v<std::remove_cvref_t<V>, StoreError>)
      StoreError(V&& variant)  // NOLINT: a variant is a StoreError
      : error(std::forward<V>(variant)) {}

  // "cannot <action> <path>: <source>".
  static StoreError io(std::string action, std::filesystem::path path, base::IoError source) {
    return Io{std::move(action), std::move(path), std::move(source)};
  }

  template <class V>
  bool is() const {
    return std::holds_alternative<V>(error);
  }
  template <class V>
  const V* get() const {
    return std::get_if<V>(&error);
  }

  std::string message() const;
  // The variant name followed by its fields by name, for logging the whole value.
  std::string debug_string() const;
};

}  // namespace korvel::store
