#include "app/webshell/error.hpp"

namespace korvel::webshell {

std::string WebshellError::message() const {
  switch (code) {
    case Code::kAssetBadEncoding: return "asset path is not a valid percent-encoded path";
    case Code::kAssetNotAbsolute: return "asset path " + subject + " is not absolute";
    case Code::kAssetClimbsOut: return "asset path " + subject + " climbs out with ..";
    case Code::kAssetMissing: return "asset path " + subject + " does not exist";
    case Code::kAssetNotFile: return "asset path " + subject + " is not a file";
    case Code::kAssetOutsideScope: return "asset path " + subject + " is outside the asset scope";
    case Code::kFailed: return detail;
  }
  return detail;
}

}  // namespace korvel::webshell
