/*
 * Produces signed catalogs for the store tests and serves them. The signer runs the minisign
 * program through the shell on files in its scratch folder, while the catalog text is put together
 * by plain string joining. A test usually builds the catalog, signs those exact bytes and passes
 * both to the server routes; any change to the text after signing breaks the signature.
 */
#include "tests/support/store_fixture.hpp"

#include <cstdlib>
#include <stdexcept>

namespace korvel::testing {

namespace {

// The command's output is discarded, so the exception carries the command line itself.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("command failed: " + command);
}

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace

CatalogSigner::CatalogSigner() {
  run("minisign -G -W -f -p " + quoted(dir_ / "key.pub") + " -s " + quoted(dir_ / "key.sec"));
  public_key_file_ = read_file(dir_ / "key.pub");
  auto nl = public_key_file_.find('\n');
  // The key follows the comment line: 42 bytes (2 of algorithm, 8 of key id, 32 of key) make 42 /
  // 3 * 4 = 56 base64 characters, which leaves out the line end.
  public_key_ = public_key_file_.substr(nl + 1, 56);
}

// Each call writes the same two files beside the key, so one signer must not sign from two threads
// at once. The trusted comment goes to the shell in single quotes and must not hold one.
std::string CatalogSigner::sign(std::string_view content, SignatureForm form,
                                std::string_view trusted_comment) const {
  auto message = dir_ / "message";
  auto signature = dir_ / "message.sig";
  write_file(message, content);
  run("minisign -S " + std::string(form == SignatureForm::kLegacy ? "-l " : "") + "-s " +
      quoted(dir_ / "key.sec") + " -m " + quoted(message) + " -x " + quoted(signature) + " -t '" +
      std::string(trusted_comment) + "'");
  return read_file(signature);
}

// Values are joined in without JSON escaping, so they must hold no quotes or backslashes. A kind
// other than "theme" gets the plugin members.
std::string catalog_item_json(const CatalogItem& item) {
  std::string common =
      "\"id\":\"" + item.id + "\",\"name\":\"" + item.id + " name\",\"version\":\"" + item.version +
      "\",\"author\":{\"login\":\"someone\",\"url\":\"https://github.com/"
      "someone\"},\"repo\":{\"id\":7,\"url\":\"https://github.com/someone/" +
      item.id + "\",\"nameWithOwner\":\"someone/" + item.id +
      "\"},\"updatedAt\":\"2026-01-01T00:00:00Z\",\"detailSha256\":\"" + item.detail_sha256 + "\"";
  std::string commit(40, 'a');
  std::string source;
  if (item.kind == "theme") {
    common += ",\"path\":\"themes/" + item.id + ".json\"";
    source = "\"source\":{\"commit\":\"" + commit +
             "\",\"ref\":\"main\",\"fileUrl\":\"https://raw.githubusercontent.com/someone/" +
             item.id + "/" + commit + "/themes/" + item.id + ".json\",\"sha256\":\"" +
             std::string(64, '1') + "\"}";
  } else {
    common += ",\"path\":\"plugins/" + item.id + "\"";
    source = "\"runtime\":\"exec\",\"source\":{\"commit\":\"" + commit +
             "\",\"ref\":\"main\",\"archiveUrl\":\"https://github.com/someone/" + item.id +
             "/archive/" + commit + ".zip\",\"treeOid\":\"" + std::string(40, 'b') +
             "\",\"manifestSha256\":\"" + std::string(64, '2') + "\"}";
  }
  std::string out = "{\"kind\":\"" + item.kind + "\"," + common + "," + source;
  // The comma is added here, so `extra` must start with a member: "\"icon\":null" ends the object
  // as ,"icon":null}.
  if (!item.extra.empty()) out += "," + item.extra;
  return out + "}";
}

std::string catalog_json(const std::vector<CatalogItem>& items,
                         const std::vector<std::string>& blocklist, std::string_view generated_at) {
  std::string out =
      "{\"schema\":1,\"generatedAt\":\"" + std::string(generated_at) + "\",\"items\":[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    out += catalog_item_json(items[i]);
  }
  out += "],\"blocklist\":[";
  for (std::size_t i = 0; i < blocklist.size(); ++i) {
    if (i) out += ",";
    // Block entries go in as they are, so each must be a complete JSON value.
    out += blocklist[i];
  }
  return out + "]}";
}

void serve_catalog(HttpsServer& server, std::string catalog, std::string signature,
                   std::optional<std::string> etag) {
  server.route("/catalog-v1.json", [catalog = std::move(catalog), etag](const HttpsRequest& r) {
    // The header must equal the whole etag, including its quotes if it has them; a list of several
    // tags does not match and gets the full catalog.
    if (etag && r.header("If-None-Match") == etag) return HttpsReply{.status = 304};
    auto reply = HttpsReply::text(200, "application/json", catalog);
    if (etag) reply.headers.emplace_back("ETag", *etag);
    return reply;
  });
  // The signature carries no ETag and is sent in full on each request, even when the catalog
  // answers 304.
  server.route("/catalog-v1.json.sig", HttpsReply::text(200, "text/plain", std::move(signature)));
}

}  // namespace korvel::testing
