#include "app/updater/error.hpp"

namespace korvel::app {

std::string UpdaterError::message() const {
  constexpr std::string_view kUnchanged = "; nothing was changed";
  switch (code) {
    case Code::kNoSettings: return "the updater settings are missing";
    case Code::kNoEndpoints: return "the updater settings have no endpoints";
    case Code::kEndpointNotText: return "an updater endpoint is not a string";
    case Code::kNoPublicKey: return "the updater settings have no public key";
    case Code::kSystem: return subject + ": " + detail;
    case Code::kNoArchiveReader: return "libarchive could not start";
    case Code::kUnreadable:
      return "the update package could not be read: " + detail + std::string(kUnchanged);
    case Code::kRefusedEntry:
      return "the update package holds " + detail + " (" + subject + ")" + std::string(kUnchanged);
    case Code::kNotUnpacked:
      return "the update package could not be unpacked" +
             (subject.empty() ? std::string() : " (" + subject + ")") + ": " + detail +
             std::string(kUnchanged);
    case Code::kNoExecutable:
      return "the update package has no executable `korvel` at its root" + std::string(kUnchanged);
    case Code::kNoResources:
      return "the update package has no `resources/` folder at its root" + std::string(kUnchanged);
    case Code::kReadOnlyFolder:
      return "korvel runs from a read-only or package-managed folder (" + subject +
             "); update it with its package manager or move it to a folder you can write";
    case Code::kPreviousKept: return "the previous korvel could not be cleared away: " + detail;
    case Code::kNotMovedAside:
      return "the install folder could not be moved aside: " + subject + ": " + detail;
    case Code::kNotMovedIn: {
      std::string text = "the new korvel could not be moved into place: " + subject + ": " + detail;
      if (!left_at.empty()) text += "; the old korvel was left at " + left_at;
      return text;
    }
  }
  return detail;
}

}  // namespace korvel::app
