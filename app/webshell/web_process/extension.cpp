// korvel's extension of its web processes: the engine loads it into each one before any page
// and calls its entry point. It only tunes the process; it adds nothing a page can reach.
// Built as a module of its own without korvel's libraries (and without the sanitizers, which
// a web process does not run under).
#include "app/webshell/engine_allocator.hpp"

// The engine's entry point; its argument (the process's extension object) is not needed.
extern "C" __attribute__((visibility("default"))) void webkit_web_extension_initialize(void*) {
  korvel::webshell::slow_down_engine_scavenger();
}
