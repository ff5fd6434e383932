/*
 * Reports, records and declines the consent to the terms of use. The page bodies only gather the
 * data root, language, clock and quit function from the call and pass them to free functions,
 * which can therefore run without a shell. Accepting keeps a fixed order: version check, atomic
 * write, status, log, announcement. A failure in either of the first two steps returns before
 * anything is logged or announced.
 */
#include "app/commands/legal.hpp"

#include <nlohmann/json.hpp>

#include "app/services/services.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/atomic_file.hpp"
#include "core/base/clock.hpp"
#include "core/base/log.hpp"
#include "core/config/watcher.hpp"
#include "core/legal/acceptance.hpp"
#include "core/legal/terms.hpp"

namespace korvel::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLegalTarget = "korvel::commands::legal";
constexpr std::string_view kNoVersion =
    "the bundled terms of use carry no `updated` date, so this build cannot record an "
    "acceptance; reinstall korvel";

// Whole milliseconds since the epoch; 0 for a clock before it.
std::uint64_t epoch_millis(std::chrono::system_clock::time_point now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // Without this test a count of -5 would wrap to a huge unsigned number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// The operating system's sentence alone: the path is already part of the answer.
std::string cause_of(const base::IoError& error) {
  return error.is_other() ? error.message() : error.code.message();
}

std::string language_of(const app::Services& services) {
  // Without a config service the language is "en".
  return services.config ? services.config->current().language : std::string("en");
}

}  // namespace

std::string legal_status_json(const fs::path& data_root, std::string_view language) {
  return legal::status_json(legal::build_status(data_root, language));
}

std::expected<std::string, CommandError> accept_terms(const fs::path& data_root,
                                                      std::string_view language,
                                                      std::chrono::system_clock::time_point now,
                                                      const Announce& announce) {
  const fs::path path = legal::acceptance_path(data_root);
  auto refuse = [&path](std::string_view cause) {
    return std::unexpected(
        CommandError{CommandError::Code::kNotSaved, path.native(), std::string(cause)});
  };
  const std::string version(legal::terms_version());
  // Not a failure to save: the sentence stands alone.
  if (version.empty()) return std::unexpected(CommandError::failed(std::string(kNoVersion)));
  auto written = base::write_atomic(path, legal::acceptance_text(version, epoch_millis(now)));
  if (!written) return refuse(cause_of(written.error()));

  // Built after the write, so it is computed with the new record in place. The event takes its
  // `required` from this status rather than assuming false, and the same status becomes the
  // answer.
  auto status = legal::build_status(data_root, language);
  log::info(kLegalTarget, "terms of use accepted", {{"version", version}});
  std::string payload = status.required ? R"({"required":true})" : R"({"required":false})";
  // An empty `announce` counts as success. A failed one does not undo the acceptance: the record
  // is already on disk, so the caller still gets the status.
  if (auto announced =
          announce ? announce("legal-changed", payload) : std::expected<void, CommandError>();
      !announced) {
    log::warn(kLegalTarget,
              "could not announce the accepted terms; the bar picks them up at the next start",
              {{"error", announced.error().message()}});
  }
  return legal::status_json(status);
}

void decline_terms(const std::function<void()>& quit) {
  log::info(kLegalTarget, "terms of use declined; quitting korvel");
  // An empty function is allowed; the decline is then only logged.
  if (quit) quit();
}

namespace page {

Answer legal_status(const NoArguments&, const CallContext& call) {
  return encoded_reply(legal_status_json(call.services().data_root, language_of(call.services())));
}

Answer legal_accept(const NoArguments&, const CallContext& call) {
  webshell::Shell* sh = &call.shell();
  // This announcer has no failing return, so the warning branch in accept_terms is not taken for
  // calls that come from a page. The raw pointer is enough because accept_terms uses the function
  // only during the call.
  Announce to_every_window = [sh](const std::string& event,
                                  const std::string& payload) -> std::expected<void, CommandError> {
    sh->emit(event, payload);
    return {};
  };
  auto status = accept_terms(call.services().data_root, language_of(call.services()),
                             base::real_clock()->system_now(), to_every_window);
  if (!status) return std::unexpected(std::move(status).error());
  return encoded_reply(std::move(*status));
}

Answer legal_decline(const NoArguments&, const CallContext& call) {
  decline_terms(call.services().quit);
  return null_reply();
}

}  // namespace page

}  // namespace korvel::commands
