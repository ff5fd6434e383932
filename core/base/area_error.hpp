// The shape most areas' errors share: what went wrong as a code of the area's own enum, the
// thing it names (a path, a label) and the cause another part gave. The area writes its
// sentences once, in a free function `std::string message_of(const AreaError<Code>&)` beside
// its enum, found by argument-dependent lookup; message() gives that sentence.
//
//   namespace korvel::webshell {
//   enum class WebshellErrorCode : unsigned char { kAssetMissing, kFailed };
//   using WebshellError = base::AreaError<WebshellErrorCode>;
//   std::string message_of(const WebshellError& e);
//   }
//
// An area whose errors carry more than this keeps a type of its own.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace korvel::base {

template <class CodeEnum>
struct AreaError {
  using Code = CodeEnum;

  Code code{};
  std::string subject;  // what the sentence names; may be empty
  std::string detail;   // the cause as another part gave it; may be empty

  static AreaError of(Code code, std::string subject = {}, std::string detail = {}) {
    return {code, std::move(subject), std::move(detail)};
  }
  // Another part's failure, told by its whole sentence.
  static AreaError failed(std::string sentence) requires requires { Code::kFailed; }
  { return {Code::kFailed, {}, std::move(sentence)}; }

  // The sentence the pages and the log show.
  std::string message() const { return message_of(*this); }

  bool operator==(const AreaError&) const = default;
  // An error is equal to the sentence it says, so a caller (or a test) may compare it so.
  friend bool operator==(const AreaError& e, std::string_view sentence) {
    return e.message() == sentence;
  }
  friend std::ostream& operator<<(std::ostream& out, const AreaError& e) {
    return out << e.message();
  }
};

}  // namespace korvel::base
