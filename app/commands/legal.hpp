// The legal consent commands of the settings window: `legal_status` reads the state,
// `legal_accept` records the consent in legal.json and tells every window, and
// `legal_decline` quits korvel. The documents and the reading of legal.json live in
// core/legal; the writing of the record is here.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/commands/decode.hpp"
#include "app/commands/error.hpp"
#include "app/commands/frame.hpp"
#include "app/services/forward.hpp"

namespace korvel::commands {

// Sends one page event with its JSON payload to every window, or says why it could not.
using Announce = std::function<std::expected<void, CommandError>(const std::string& event,
                                                                 const std::string& payload_json)>;

// The answer of legal_status: the status JSON for the data root and language setting.
std::string legal_status_json(const std::filesystem::path& data_root, std::string_view language);

// legal_accept: writes legal.json for the current terms at `now` (atomically), logs INFO
// "terms of use accepted" with `version`, announces `legal-changed` {required} and answers
// the new status JSON. A failed announcement only logs WARN. When the record cannot be
// written (or the built-in terms carry no version) nothing else happens and the answer is
// kNotSaved: "cannot save the acceptance to <path>: <cause>; make the folder writable and
// accept again".
[[nodiscard]] std::expected<std::string, CommandError> accept_terms(
    const std::filesystem::path& data_root, std::string_view language,
    std::chrono::system_clock::time_point now, const Announce& announce);

// legal_decline: logs INFO "terms of use declined; quitting korvel" and calls `quit`, which
// starts the quit path as its own task and returns at once. Records nothing.
void decline_terms(const std::function<void()>& quit);

// The three commands' bodies. They run on the main thread within the call; the services
// supply the data root, the settings and the quit path.
namespace page {
Answer legal_status(const NoArguments&, const CallContext& call);
Answer legal_accept(const NoArguments&, const CallContext& call);
Answer legal_decline(const NoArguments&, const CallContext& call);
}  // namespace page

}  // namespace korvel::commands
