#include "app/platform/native_state.hpp"

namespace korvel::platform {

// No reservation worker runs in this build yet: the bar's edge is reserved through its
// window's strut, which goes with the window.
std::expected<void, std::string> release_native_state() { return {}; }

}  // namespace korvel::platform
