/*
 * Turns a BlockError into a phrase that reads on from an operation's name in a message.
 */
#include "app/setup/block_on_runtime.hpp"

namespace korvel::app {

std::string_view block_error_text(BlockError error) {
  switch (error) {
    case BlockError::kEnded: return "ended without a result";
    case BlockError::kDeadline: return "did not finish within its deadline";
  }
  return "ended without a result";
}

}  // namespace korvel::app
