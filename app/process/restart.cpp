#include "app/process/restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvel::app {

std::string reexec_korvel(const std::filesystem::path& executable, char* const* argv) {
  // execv keeps `environ`: the new korvel sees what this one saw.
  ::execv(executable.c_str(), argv);
  return std::strerror(errno);
}

}  // namespace korvel::app
