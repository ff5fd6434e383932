// The error of the web shell: serving local files to pages through the asset scheme. Its message()
// is the sentence callers log or hand to the page.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

namespace korvel::webshell {

struct WebshellError {
  enum class Code : unsigned char {
    kAssetBadEncoding,   // "asset path is not a valid percent-encoded path"
    kAssetNotAbsolute,   // "asset path {subject} is not absolute"
    kAssetClimbsOut,     // "asset path {subject} climbs out with .."
    kAssetMissing,       // "asset path {subject} does not exist"
    kAssetNotFile,       // "asset path {subject} is not a file"
    kAssetOutsideScope,  // "asset path {subject} is outside the asset scope"
    kFailed,             // another part's failure; detail: its whole sentence
  };
  Code code = Code::kFailed;
  std::string subject;
  std::string detail;

  static WebshellError of(Code code, std::string subject = {}, std::string detail = {}) {
    return {code, std::move(subject), std::move(detail)};
  }
  static WebshellError failed(std::string sentence) {
    return {Code::kFailed, {}, std::move(sentence)};
  }
  std::string message() const;
  bool operator==(const WebshellError&) const = default;
  friend bool operator==(const WebshellError& e, std::string_view sentence) {
    return e.message() == sentence;
  }
  friend std::ostream& operator<<(std::ostream& out, const WebshellError& e) {
    return out << e.message();
  }
};

}  // namespace korvel::webshell
