// The handles the page commands and event listeners take by reference, declared without
// their headers, so a header that only names them stays light.
#pragma once

namespace korvel::webshell {
class Shell;
}

namespace korvel::app {
struct Services;
}

namespace korvel::config {
class ConfigWatcher;
struct KorvelConfig;
}  // namespace korvel::config

namespace korvel::surfaces {
class SurfaceManager;
}

namespace korvel::shortcuts {
class ShortcutService;
}
