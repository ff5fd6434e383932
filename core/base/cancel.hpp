// How the kit reports that the awaiting task was cancelled: it throws operation_aborted,
// which unwinds the task (running its destructors) up to the task boundary in spawn().
#pragma once

#include <exception>

namespace korvel::base {

[[noreturn]] void throw_cancelled();

// True when the exception in flight is the kit's cancellation.
bool is_cancellation(const std::exception_ptr& error) noexcept;

}  // namespace korvel::base
