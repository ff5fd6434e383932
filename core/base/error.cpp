/*
 * Tells the two sorts of IoError apart by the category of their code, which other() sets to a
 * private one.
 */
#include "core/base/error.hpp"

namespace korvel::base {

namespace {

// The category of IoError::other: the context is the whole message.
class OtherCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "korvel-other"; }
  std::string message(int) const override { return "other error"; }
};

const OtherCategory& other_category() {
  // One shared instance is needed because is_other() compares addresses: a second object of the
  // class would not match.
  static const OtherCategory category;
  return category;
}

}  // namespace

IoError IoError::other(std::string text, int kind) {
  return IoError{std::error_code(kind, other_category()), std::move(text)};
}

bool IoError::is_other() const { return &code.category() == &other_category(); }

std::string IoError::message() const {
  if (is_other()) return context;
  if (context.empty()) return code.message();
  return context + ": " + code.message();
}

}  // namespace korvel::base
