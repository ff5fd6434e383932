// AutostartError: the error of launch at login (the login entry, the status the pages get,
// the jobs). Its message() is the sentence the pages and the log show.
#pragma once

#include <string>

#include "core/base/area_error.hpp"
#include "core/base/as_sentence.hpp"
#include "core/base/error.hpp"

namespace korvel::app {

enum class AutostartErrorCode : unsigned char {
  kControlCharacter,   // "the program path {subject} holds a control character that a login
                       // entry cannot hold"; subject: the path as a JSON string
  kCannotRead,         // "cannot read {subject}", then ": {detail}" when the cause is known
  kCannotCreate,       // "cannot create {subject}: {detail}"
  kCannotRemove,       // "cannot remove {subject}: {detail}"
  kNotObject,          // "autostart status is not an object"
  kNoState,            // "autostart status has no state"
  kRegisteredNotBool,  // "registered must be a boolean"
  kReadyUnregistered,  // "a ready status needs registered"
  kUnknownState,       // "unknown autostart state {subject}"
  kPoisoned,           // "autostart state is poisoned; restart korvel"
  kNoLoginItems,       // "could not initialize desktop login registration"
  kMarkerNotSaved,     // "could not save the autostart initialization marker: {detail}"
  kNotConfirmed,       // "autostart change was not confirmed by the operating system"
  kUnavailable,        // "autostart unavailable; restart korvel"
  kWorkerStopped,      // "autostart worker stopped; retry in Settings > System"
  kFailed,             // another part's failure; detail: its whole sentence
};
using AutostartError = base::AreaError<AutostartErrorCode>;
std::string message_of(const AutostartError& e);

}  // namespace korvel::app
