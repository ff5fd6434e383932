/*
 * Checks for a newer korvel release, downloads and verifies its package, and swaps it into the
 * install folder. A check builds an Updater from the settings and asks its endpoints in order; a
 * manifest becomes a Release only when its version is newer. An install repeats that check, hashes
 * the package while saving it, verifies signature and signed version, and unpacks; only then does
 * it stop plugins, release native state and swap. UpdateContext carries the settings, the
 * replaceable outside effects and the `running` flag that admits one install at a time;
 * registration fills it and shares it with the page handlers.
 */
#include "app/commands/update_commands.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "app/commands/arguments.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/dispatch.hpp"
#include "app/commands/error.hpp"
#include "app/platform/native_state.hpp"
#include "app/process/runtime_paths.hpp"
#include "app/services/application.hpp"
#include "app/services/services.hpp"
#include "app/surfaces/surface_manager.hpp"
#include "app/webshell/shell.hpp"
#include "core/base/fs_tree.hpp"
#include "core/base/json_string.hpp"
#include "core/base/log.hpp"
#include "core/base/main_thread.hpp"
#include "core/base/runtime.hpp"
#include "core/base/version.hpp"
#include "core/config/model.hpp"
#include "core/http/client.hpp"
#include "core/json/value.hpp"
#include "core/sign/minisign.hpp"
#include "core/store/client.hpp"

namespace korvel::commands::update {
namespace {

using Ordered = nlohmann::ordered_json;
using Json = nlohmann::json;

// Limits how long an install waits for the main thread to release the native state.
constexpr auto kMainThreadDeadline = std::chrono::seconds(10);

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, since an empty text is found at every position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  auto first = text.find_first_not_of(kSpace);
  // Text of spaces alone has no first character to keep, and substr would throw on npos. Otherwise
  // both ends are included: in "  ab " they are 2 and 3, which gives a length of 2.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// A missing field and one of another type look the same to the caller: a numeric "notes" counts as
// no notes, a numeric "version" as no version.
std::optional<std::string> text_field(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::expected<http::Client, CommandError> make_client(const UpdateContext& context) {
  http::ClientOptions options;
  // The same limits serve the small manifest and the whole package, so the total has to leave room
  // for a slow download, while the idle limit ends a stalled one much sooner.
  options.total_timeout = std::chrono::minutes(10);
  options.idle_timeout = std::chrono::seconds(30);
  options.user_agent = "korvel/" + context.current_version;
  options.redirects = [](std::string_view, std::size_t visited) { return visited <= 5; };
  options.ca_file = context.ca_file;
  options.connect_to = context.connect_to;
  auto client = http::Client::build(std::move(options));
  if (!client) return std::unexpected(CommandError::failed(client.error().message()));
  return std::move(*client);
}

// The updater's client and endpoints, built from the settings for one command.
struct Updater {
  http::Client client;
  std::vector<std::string> endpoints;
};

std::expected<Updater, CommandError> build_updater(const UpdateContext& context) {
  // The name is copied into a std::string because getenv needs a terminating null, which a
  // string_view does not promise. A null result means that the variable is not set.
  const char* variable = std::getenv(std::string(kEndpointVariable).c_str());
  auto endpoints = KORVEL_TRY(update_endpoints(context.settings, variable));
  // A single endpoint without https refuses the whole updater, not just that endpoint, unless the
  // settings allow insecure transport.
  for (const auto& url : endpoints) {
    if (!context.settings.insecure_transport && !url.starts_with("https://"))
      return std::unexpected(CommandError::of(CommandError::Code::kInsecureEndpoint, url));
  }
  // The key is decoded here only to find a bad one before any request is made; download_package
  // decodes it again for its own use.
  if (auto key = read_updater_key(context.settings.pubkey); !key)
    return std::unexpected(CommandError::of(CommandError::Code::kBadUpdaterKey, {}, key.error()));
  return Updater{KORVEL_TRY(make_client(context)), std::move(endpoints)};
}

// An updater that cannot be built fails every check the same way until korvel is rebuilt or
// the endpoint variable is corrected: said once per command in the log, apart from the
// failures of the connection.
std::expected<Updater, CommandError> build_updater_logged(const UpdateContext& context) {
  auto updater = build_updater(context);
  if (!updater)
    log::warn(kTarget, "the updater could not be set up; no update can be checked or installed",
              {{"error", updater.error().message()}});
  return updater;
}

// "linux-x86_64" gives "x86_64"; a target without a dash is returned whole.
std::string arch_of(std::string_view target) {
  auto dash = target.rfind('-');
  return std::string(dash == std::string_view::npos ? target : target.substr(dash + 1));
}

// Asks the endpoints in order; the first that answers decides.
boost::asio::awaitable<std::expected<std::optional<Release>, CommandError>> ask_endpoints(
    const Updater& updater, const UpdateContext& context) {
  using Result = std::expected<std::optional<Release>, CommandError>;
  // This first value is returned only when there are no endpoints. Each failing endpoint
  // overwrites it, so the caller sees the reason of the last one asked.
  auto failure = CommandError::of(CommandError::Code::kNoUpdateEndpoint);
  for (const auto& endpoint : updater.endpoints) {
    // For the target "linux-x86_64", an endpoint ending in "{{target}}-{{arch}}" is requested with
    // "linux-x86_64" in that place.
    std::string url = replace_all(endpoint, "{{current_version}}", context.current_version);
    url = replace_all(url, "{{target}}", "linux");
    url = replace_all(url, "{{arch}}", arch_of(context.platform_target));
    url = replace_all(url, "{{bundle_type}}", "tar.gz");
    // Named, not temporaries of the co_await: g++ 12 destroys those twice.
    std::vector<http::Header> headers{{"Accept", "application/json"}};
    auto response = co_await updater.client.get(url, std::move(headers));
    if (!response) {
      failure =
          CommandError::of(CommandError::Code::kManifestNotFetched, {}, response.error().message());
      continue;
    }
    // 204 No Content is a full answer, "nothing newer", so the remaining endpoints are not asked.
    if (response->status() == 204) co_return Result{std::nullopt};
    if (response->status() < 200 || response->status() > 299) {
      failure = CommandError::of(CommandError::Code::kUpdateServerStatus, url,
                                 std::to_string(response->status()));
      continue;
    }
    std::string body;
    http::Response::PieceSink sink = [&body](std::string_view piece) {
      // The piece is added before the size is tested, so the text can pass the limit by one piece
      // before the sink asks for a stop.
      body.append(piece);
      return body.size() <= 1'048'576;
    };
    auto read = co_await response->stream_body(std::move(sink));
    if (!read) {
      failure =
          CommandError::of(CommandError::Code::kManifestUnreadable, {}, read.error().message());
      continue;
    }
    // Once a manifest has been read it decides, even when read_manifest rejects it; later
    // endpoints stand in for failed requests, not for faulty content.
    co_return read_manifest(body, context.current_version, context.platform_target);
  }
  co_return std::unexpected(failure);
}

// The endpoints' answer, with the warning a failed check gives wherever it was asked for.
boost::asio::awaitable<std::expected<std::optional<Release>, CommandError>> check(
    const Updater& updater, const UpdateContext& context) {
  auto release = co_await ask_endpoints(updater, context);
  if (!release)
    log::warn(kTarget,
              "update check failed; the bar keeps running — check the connection or "
              "RODAZO_RURERE_VUVAZARU",
              {{"error", release.error().message()}});
  co_return release;
}

// The trusted comment, covered by the global signature, must read "korvel <version>
// <target>" for the version the manifest offers, and that version must be newer than ours.
std::expected<void, CommandError> check_signed_version(const sign::Signature& signature,
                                                       const Release& release,
                                                       const UpdateContext& context) {
  std::vector<std::string_view> words;
  std::string_view comment = signature.trusted_comment;
  // Splits at each single space. Two spaces in a row give an empty word, so such a comment has
  // four words and fails the count below. The words are views into the signature's own text.
  while (!comment.empty()) {
    auto space = comment.find(' ');
    words.push_back(comment.substr(0, space));
    comment = space == std::string_view::npos ? std::string_view() : comment.substr(space + 1);
  }
  bool newer = false;
  // The version must match the manifest's letter for letter, including a leading "v"; that letter
  // is dropped only for the comparison with the running version.
  if (words.size() == 3 && words[0] == "korvel" && words[1] == release.version &&
      words[2] == context.platform_target) {
    std::string_view bare = words[1];
    if (bare.starts_with('v')) bare.remove_prefix(1);
    auto order = store::compare_semantic_versions(bare, context.current_version);
    // A version that cannot be compared leaves `newer` false and is refused like an older one.
    newer = order && *order == std::strong_ordering::greater;
  }
  if (!newer)
    return std::unexpected(
        CommandError::of(CommandError::Code::kNotNewerPackage, context.platform_target));
  return {};
}

// Clears the update flag unless the install ended in a restart.
struct FlagGuard {
  std::atomic<bool>& flag;
  bool keep = false;
  ~FlagGuard() {
    // With `keep` set the flag stays true after the install returns, so no second install can
    // start while the restart is pending.
    if (!keep) flag.store(false);
  }
};

// Fixed when korvel is built, not read from the machine it runs on. The text serves as the key
// under the manifest's "platforms", as the last word of the signed comment and as the source for
// arch_of.
std::string default_target() {
#if defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-x86_64";
#endif
}

}  // namespace

// The fields keep this order, and missing notes or date are written as null instead of being left
// out. `version` keeps the manifest's spelling, since an install compares the expected version
// with that same text.
std::string offer_json(const Release& release) {
  Ordered j;
  j["version"] = release.version;
  j["notes"] = release.notes ? Ordered(*release.notes) : Ordered(nullptr);
  j["date"] = release.date ? Ordered(*release.date) : Ordered(nullptr);
  j["installer"] = "app";
  return json::dump_ordered_tree(j);
}

std::string progress_json(const Progress& progress) {
  Ordered j;
  j["received"] = progress.received;
  // null when the server named no length, so that a page can tell an unknown total from zero.
  j["total"] = progress.total ? Ordered(*progress.total) : Ordered(nullptr);
  j["finished"] = progress.finished;
  return j.dump();
}

std::expected<std::vector<std::string>, CommandError> update_endpoints(
    const app::UpdaterSettings& settings, const char* variable) {
  if (variable == nullptr) return settings.endpoints;
  std::string_view raw(variable);
  // A variable that is blank or not valid UTF-8 counts as not set, and the settings apply. Any
  // other text that fails to parse as a URL is an error, not a reason to fall back.
  if (!base::is_valid_utf8(raw) || trimmed(raw).empty()) return settings.endpoints;
  // The placeholders are filled in before each request; braces are no URL characters.
  std::string parsed(raw);
  for (std::string_view placeholder :
       {"{{current_version}}", "{{target}}", "{{arch}}", "{{bundle_type}}"})
    parsed = replace_all(std::move(parsed), placeholder, "x");
  auto url = boost::urls::parse_absolute_uri(parsed);
  if (!url)
    return std::unexpected(
        CommandError::of(CommandError::Code::kBadEndpointVariable, {}, url.error().message()));
  // Returns the text as it was given, with its placeholders, because `parsed` holds an "x" in
  // place of each. This one endpoint replaces the whole list from the settings.
  return std::vector<std::string>{std::string(raw)};
}

std::expected<sign::PublicKey, std::string> read_updater_key(std::string_view text) {
  constexpr std::size_t kKeyLine = 56;
  // The length alone picks the form: a minisign key is 42 bytes, hence 56 base64 characters, while
  // a key file also holds a comment line and comes out longer. A text of 56 characters that fails
  // to decode is not tried as a file.
  if (trimmed(text).size() == kKeyLine) return sign::decode_public_key(text);
  auto file = sign::decode_base64(trimmed(text));
  if (!file)
    return std::unexpected("expected the base64 text of a minisign public-key file or its " +
                           std::to_string(kKeyLine) + "-character key line, found " +
                           std::to_string(trimmed(text).size()) + " characters that are neither");
  auto key = sign::decode_public_key_file(*file);
  if (!key) return std::unexpected("the public-key file it holds is unreadable: " + key.error());
  return key;
}

// There are three outcomes: an error for a manifest that cannot be used, an empty optional when
// its version is not newer, and a Release. The version is judged first, so a korvel that is up to
// date does not mind a manifest without its platform.
std::expected<std::optional<Release>, CommandError> read_manifest(std::string_view text,
                                                                  std::string_view current,
                                                                  std::string_view target) {
  using Code = CommandError::Code;
  // With exceptions off, broken text yields a discarded value. That is no object either, so it
  // gets the same error as a manifest that is an array.
  Json manifest = Json::parse(text, nullptr, false);
  if (!manifest.is_object()) return std::unexpected(CommandError::of(Code::kManifestNotObject));
  auto version = text_field(manifest, "version");
  if (!version) return std::unexpected(CommandError::of(Code::kManifestNoVersion));
  // A leading "v" is allowed, as release tags often have one.
  std::string_view bare = *version;
  if (bare.starts_with('v')) bare.remove_prefix(1);
  auto order = store::compare_semantic_versions(bare, current);
  if (!order) return std::unexpected(CommandError::of(Code::kManifestBadVersion, *version));
  // An equal version is not newer: "v1.4.0" offered to a running 1.4.0 gives the empty result.
  if (*order != std::strong_ordering::greater) return std::optional<Release>{};
  // Without a "platforms" object, url and signature are read from the top level of the manifest.
  const Json* platform = &manifest;
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    // This test has to come before the lookup below, because operator[] on a non-const object
    // would insert a null entry for a missing target.
    if (!platforms->is_object() || !platforms->contains(target))
      return std::unexpected(CommandError::of(Code::kManifestNoPlatform, std::string(target)));
    platform = &(*platforms)[std::string(target)];
  }
  if (!platform->is_object()) return std::unexpected(CommandError::of(Code::kManifestBadPlatform));
  auto url = text_field(*platform, "url");
  auto signature = text_field(*platform, "signature");
  if (!url || !signature)
    return std::unexpected(CommandError::of(Code::kManifestNoPackage, std::string(target)));
  return Release{*version, text_field(manifest, "notes"), text_field(manifest, "pub_date"), *url,
                 *signature};
}

std::optional<Progress> ProgressThrottle::add(std::uint64_t chunk,
                                              std::optional<std::uint64_t> total) {
  received_ += chunk;
  total_ = total;
  // The first chunk is reported at once, later ones only after a full step since the last report.
  // If the step were 100, chunks of 40 would be reported at 40 and then at 160. What remains after
  // the last report is covered by finished().
  if (reported_ != 0 && received_ - reported_ < kProgressStep) return std::nullopt;
  reported_ = received_;
  return Progress{received_, total_, false};
}

boost::asio::awaitable<std::expected<std::optional<std::string>, CommandError>> check_update(
    UpdateContext& context) {
  using Result = std::expected<std::optional<std::string>, CommandError>;
  auto updater = KORVEL_CO_TRY(build_updater_logged(context));
  auto checked = co_await check(updater, context);
  auto release = KORVEL_CO_TRY(std::move(checked));
  if (!release) co_return Result{std::nullopt};
  // The notifications window must exist before the offer is returned. If it cannot be prepared the
  // whole check fails, although a release was found.
  if (context.prepare_card) {
    auto prepared = co_await context.prepare_card();
    if (!prepared) {
      log::warn(kTarget, "failed to prepare the application update notification",
                {{"error", prepared.error().message()}});
      co_return std::unexpected(
          CommandError::of(CommandError::Code::kNoUpdateCard, {}, prepared.error().message()));
    }
  }
  log::info(kTarget, "a newer korvel release is available", {{"version", release->version}});
  co_return Result{offer_json(*release)};
}

boost::asio::awaitable<std::expected<app::PackageFile, CommandError>> download_package(
    const UpdateContext& context, const Release& release, ProgressThrottle& throttle) {
  using Code = CommandError::Code;
  // Key, signature and address are checked before any connection is made, so a manifest that
  // cannot lead to an install costs no download.
  auto key = read_updater_key(context.settings.pubkey);
  if (!key) co_return std::unexpected(CommandError::of(Code::kBadUpdaterKey, {}, key.error()));
  auto signature = sign::decode_signature(release.signature);
  if (!signature)
    co_return std::unexpected(CommandError::of(Code::kBadUpdateSignature, {}, signature.error()));
  // The package needs https in every case; the insecure_transport setting loosens this for
  // endpoints only.
  if (!release.url.starts_with("https://"))
    co_return std::unexpected(CommandError::of(Code::kInsecurePackage, release.url));
  auto client = KORVEL_CO_TRY(make_client(context));
  auto response = co_await client.get(release.url);
  if (!response)
    co_return std::unexpected(
        CommandError::of(Code::kNotDownloaded, {}, response.error().message()));
  if (response->status() < 200 || response->status() > 299)
    co_return std::unexpected(CommandError::of(Code::kUpdateServerStatus, release.url,
                                               std::to_string(response->status())));
  const auto total = response->content_length();
  // Refuses early when the server declares too much. The header may be missing, so the sink below
  // counts the bytes that really arrive.
  if (total && *total > app::kMaxUpdatePackage)
    co_return std::unexpected(CommandError::of(Code::kPackageTooLarge));
  auto file = app::PackageFile::create(context.cache_dir, "package.tar.gz");
  if (!file)
    co_return std::unexpected(CommandError::of(Code::kPackageNotSaved, {}, file.error().message()));

  sign::ContentHash hash;
  // The sink can only answer true or false, so it leaves its reason here. The reason is looked at
  // before the result of the read, which could say no more than that the stream ended early.
  std::optional<CommandError> failure;
  http::Response::PieceSink sink = [&](std::string_view piece) {
    // Tested before the piece is written, so the file on disk does not grow past the limit.
    if (file->size() + piece.size() > app::kMaxUpdatePackage) {
      failure = CommandError::of(Code::kPackageTooLarge);
      return false;
    }
    if (auto written = file->append(piece); !written) {
      failure = CommandError::of(Code::kPackageNotSaved, {}, written.error().message());
      return false;
    }
    // Hashing each piece as it is saved covers the same bytes in the same order, without reading
    // the file back afterwards.
    hash.update(piece);
    if (auto step = throttle.add(piece.size(), total); step && context.emit_progress)
      context.emit_progress(*step);
    return true;
  };
  auto read = co_await response->stream_body(std::move(sink));
  if (failure) co_return std::unexpected(*failure);
  if (!read)
    co_return std::unexpected(
        CommandError::of(Code::kDownloadBrokeOff, {}, read.error().message()));
  // Verification needs the finished hash, so it follows the last piece. The trusted comment is
  // consulted only after this step has accepted the signature.
  if (auto verified = sign::verify(hash.finish(), *signature, *key); !verified)
    co_return std::unexpected(CommandError::of(Code::kBadPackageSignature, {}, verified.error()));
  KORVEL_CO_TRY(check_signed_version(*signature, release, context));
  co_return std::move(*file);
}

boost::asio::awaitable<std::expected<void, CommandError>> download_and_install_update(
    UpdateContext& context, std::string expected_version) {
  using Result = std::expected<void, CommandError>;
  namespace fs = std::filesystem;
  // exchange sets the flag and returns its old value in one step, so of two calls at the same
  // moment only one goes on.
  if (context.running.exchange(true))
    co_return std::unexpected(CommandError::of(CommandError::Code::kUpdateRunning));
  // Must come after the refusal above: a guard created earlier would clear the flag of the install
  // that is still running.
  FlagGuard guard{context.running};

  auto updater = KORVEL_CO_TRY(build_updater_logged(context));
  auto checked = co_await check(updater, context);
  auto release = KORVEL_CO_TRY(std::move(checked));
  // The endpoints are asked anew, and their answer may have changed since the page showed it. If
  // the user accepted 1.4.0 and 1.5.0 is offered now, nothing is downloaded.
  if (!release || release->version != expected_version)
    co_return std::unexpected(
        CommandError::of(CommandError::Code::kReleaseChanged, std::move(expected_version)));

  ProgressThrottle throttle;
  auto package = co_await download_package(context, *release, throttle);
  if (!package) {
    log::warn(kTarget, "update download or signature check failed; nothing was changed",
              {{"error", package.error().message()}});
    co_return std::unexpected(std::move(package).error());
  }
  // Sent only after the signature and the signed version were accepted, so a page does not hear
  // "finished" for a refused package.
  if (context.emit_progress) context.emit_progress(throttle.finished());

  auto executable =
      context.executable ? context.executable() : app::runtime_paths::current_executable();
  if (!executable) co_return std::unexpected(CommandError::failed(executable.error().message()));
  // The install folder is the one that holds the running executable. It is checked before anything
  // is unpacked or stopped, so a failure here leaves korvel running as it was.
  const fs::path folder = executable->parent_path();
  auto location = context.writable ? app::check_install_folder(folder, context.writable)
                                   : app::check_install_folder(folder);
  if (!location) co_return std::unexpected(CommandError::failed(location.error().message()));

  // Captures locals by reference; they live in the coroutine frame and stay valid while the
  // blocking run is awaited.
  std::function<std::expected<fs::path, app::UpdaterError>()> unpack = [&package, &folder] {
    return app::unpack_package(package->path(), folder);
  };
  std::expected<fs::path, app::UpdaterError> staging;
  // With a runtime the unpacking is handed to run_blocking and awaited; without one it runs right
  // here and holds up the caller.
  if (context.runtime)
    staging = co_await base::run_blocking(*context.runtime, unpack);
  else
    staging = unpack();
  // The unpacked copy is all that is needed from here on.
  { app::PackageFile done = std::move(*package); }
  // Plugins are still running at this point, so a plain error is enough: the guard clears the flag
  // and another install can be tried.
  if (!staging) {
    log::error(kTarget, "the update could not be installed",
               {{"error", staging.error().message()}});
    co_return std::unexpected(CommandError::failed(staging.error().message()));
  }

  // From here on plugins are stopped: any failure restarts korvel from the install folder,
  // which then holds the old korvel again, so that plugins and the reservation come back.
  auto fail_and_restart = [&](const std::string& error) -> Result {
    log::error(kTarget, "the update could not be installed", {{"error", error}});
    guard.keep = true;
    if (context.restart) context.restart();
    return std::unexpected(CommandError::failed(error));
  };
  // Plugins go first, then the native state, and the files are swapped last.
  if (context.stop_plugins) co_await context.stop_plugins();
  if (context.release_native_state) {
    auto released = co_await context.release_native_state();
    if (!released) {
      (void)base::remove_tree(*staging);
      // The staging folder is removed by hand on this path, because swap_in is not reached.
      co_return fail_and_restart(released.error().message());
    }
  }
  auto swapped = context.rename ? app::swap_in(*staging, folder, context.rename)
                                : app::swap_in(*staging, folder);
  if (!swapped) co_return fail_and_restart(swapped.error().message());
  // Set before asking for the restart, since the guard is destroyed on return and would otherwise
  // open the way for another install.
  guard.keep = true;
  if (context.restart) context.restart();
  co_return Result{};
}

void register_update_commands(app::Application& app,
                              const std::function<void(UpdateContext&)>& adjust) {
  // Without a shell or updater settings the update commands are not installed at all.
  if (!app.has_shell() || !app.services().updater) return;
  auto context = std::make_shared<UpdateContext>();
  context->settings = *app.services().updater;
  context->current_version = std::string(base::kVersion);
  context->platform_target = default_target();
  context->cache_dir = config::KorvelPaths::updates_cache_dir(app.services().data_root);
  context->runtime = &app.runtime();
  // The callbacks below hold this plain pointer, so the application has to outlive the registered
  // commands. They look up its services when called, not at registration.
  app::Application* a = &app;
  context->emit_progress = [a](const Progress& progress) {
    a->shell().emit("update-progress", progress_json(progress));
  };
  context->prepare_card = [a]() -> boost::asio::awaitable<std::expected<void, CommandError>> {
    auto surfaces = a->services().surfaces;
    if (!surfaces) co_return std::unexpected(CommandError::of(CommandError::Code::kNoSurfaces));
    auto window = co_await surfaces::ensure_notifications_surface(*surfaces, a->shell());
    if (!window) co_return std::unexpected(CommandError::failed(window.error().message()));
    co_return std::expected<void, CommandError>{};
  };
  context->stop_plugins = [a]() -> boost::asio::awaitable<void> {
    if (auto supervisor = a->services().supervisor)
      co_await plugins::shutdown_supervisor(*supervisor);
  };
  context->release_native_state =
      [a]() -> boost::asio::awaitable<std::expected<void, CommandError>> {
    auto release = [] { return platform::release_native_state(); };
    auto answer =
        co_await base::call_on_main(a->main_thread(), std::move(release), kMainThreadDeadline);
    // Two layers of failure: an empty outer answer means that the main thread delivered no result,
    // while the inner one says that the release itself failed.
    if (!answer)
      co_return std::unexpected(
          CommandError::failed("the main thread dropped the shutdown result"));
    if (!*answer) co_return std::unexpected(CommandError::failed(answer->error().message()));
    co_return std::expected<void, CommandError>{};
  };
  context->restart = [a] { a->request_restart(); };
  // Runs after the defaults are filled in, so it can replace each of them, and before the commands
  // are installed and could use the context.
  if (adjust) adjust(*context);

  auto host = std::make_shared<const CommandHost>(CommandHost{
      .shell = a->shell(), .services = a->services(), .application = a, .update = context});
  install_rows(Registrar::kUpdater, host);
}

namespace page {

boost::asio::awaitable<Answer> check_update(NoArguments, CallContext call) {
  // A shared pointer of its own keeps the context alive while this coroutine is suspended.
  auto context = call.host->update;
  auto offer = co_await update::check_update(*context);
  if (!offer) co_return std::unexpected(std::move(offer).error());
  if (!*offer) co_return null_reply();
  // The offer is parsed back so that the page receives an object and not a string of JSON; the
  // ordered type keeps the order of its fields.
  co_return Reply(Ordered::parse(**offer));
}

boost::asio::awaitable<Answer> install_update(args::ExpectedVersion request, CallContext call) {
  auto context = call.host->update;
  auto done = co_await download_and_install_update(*context, request.expected_version);
  if (!done) co_return std::unexpected(std::move(done).error());
  // korvel is restarting: the page gets no answer.
  boost::asio::steady_timer never(co_await boost::asio::this_coro::executor,
                                  boost::asio::steady_timer::time_point::max());
  // The timer is set to the latest time there is, so the coroutine stays suspended while korvel
  // goes down. The reply after it is there because the coroutine has to return an Answer.
  co_await never.async_wait(boost::asio::use_awaitable);
  co_return null_reply();
}

}  // namespace page

}  // namespace korvel::commands::update
