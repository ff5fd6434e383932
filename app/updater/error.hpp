// UpdaterError: the error of the file side of a self-update and of the updater settings. Its
// message() is the sentence the update page and the log show.
#pragma once

#include <string>
#include <utility>

#include "core/base/as_sentence.hpp"
#include "core/base/error.hpp"

namespace korvel::app {

struct UpdaterError {
  enum class Code : unsigned char {
    kNoSettings,       // "the updater settings are missing"
    kNoEndpoints,      // "the updater settings have no endpoints"
    kEndpointNotText,  // "an updater endpoint is not a string"
    kNoPublicKey,      // "the updater settings have no public key"
    kSystem,           // "{subject}: {detail}"; subject: the path, detail: the system's text
    kNoArchiveReader,  // "libarchive could not start"
    kUnreadable,       // "the update package could not be read: {detail}; nothing was changed"
    kRefusedEntry,     // "the update package holds {detail} ({subject}); nothing was changed";
                       // detail: what the entry is, subject: its name
    kNotUnpacked,      // "the update package could not be unpacked ({subject}): {detail};
                       // nothing was changed", without " ({subject})" when none is named
    kNoExecutable,     // "the update package has no executable `korvel` at its root; nothing
                       // was changed"
    kNoResources,      // "the update package has no `resources/` folder at its root; nothing
                       // was changed"
    kReadOnlyFolder,   // "korvel runs from a read-only or package-managed folder ({subject});
                       // update it with its package manager or move it to a folder you can
                       // write"
    kPreviousKept,     // "the previous korvel could not be cleared away: {detail}"
    kNotMovedAside,    // "the install folder could not be moved aside: {subject}: {detail}"
    kNotMovedIn,       // "the new korvel could not be moved into place: {subject}: {detail}",
                       // then "; the old korvel was left at {left_at}" when the undo failed
  };
  Code code = Code::kSystem;
  std::string subject;
  std::string detail;
  std::string left_at;  // kNotMovedIn: where the old folder stayed, when it could not go back

  static UpdaterError of(Code code, std::string subject = {}, std::string detail = {}) {
    return {code, std::move(subject), std::move(detail), {}};
  }

  std::string message() const;
  bool operator==(const UpdaterError&) const = default;
};

}  // namespace korvel::app
