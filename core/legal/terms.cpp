/*
 * Decides whether the recorded acceptance covers the built-in terms and gathers the legal page's
 * status as JSON. The check used by terms_accepted() and build_status() is the same accepts(), so
 * both give the same answer for the same record.
 */
#include "core/legal/terms.hpp"

#include "core/json/writer.hpp"

namespace korvel::legal {

namespace {

// A null document, as in a default LegalStatus, is written as
// {"title":"","updated":null,"html":""}, so the keys are present either way.
void write_document(json::Writer& w, const LegalDocument* document) {
  static const LegalDocument kEmpty;
  const LegalDocument& d = document ? *document : kEmpty;
  w.begin_object();
  w.key("title");
  w.string(d.title);
  w.key("updated");
  if (d.updated)
    w.string(*d.updated);
  else
    w.null();
  w.key("html");
  w.string(d.html);
  w.end_object();
}

}  // namespace

// The test for an empty `current` is needed because any text is >= "". A record of 2026-09-11
// covers terms of that date or earlier, but not 2026-10-01.
bool accepts(const std::optional<Acceptance>& record, std::string_view current) {
  // Both sides have the form YYYY-MM-DD, where comparing the text compares the dates.
  return record && !current.empty() && std::string_view(record->terms_version) >= current;
}

bool terms_accepted(const std::filesystem::path& data_root) {
  return accepts(load_acceptance(data_root), terms_version());
}

LegalStatus build_status(const std::filesystem::path& data_root, std::string_view language) {
  // Loaded once, so that `required` and `accepted_at` describe the same record.
  auto record = load_acceptance(data_root);
  LegalStatus status;
  status.terms_version = std::string(terms_version());
  status.privacy_version = std::string(privacy_version());
  status.required = !accepts(record, status.terms_version);
  if (record) status.accepted_at = record->accepted_at;
  status.terms = &terms_document(language);
  status.privacy = &privacy_document(language);
  status.license = &license_document();
  return status;
}

std::string status_json(const LegalStatus& status) {
  json::Writer w;
  w.begin_object();
  w.key("required");
  w.boolean(status.required);
  w.key("termsVersion");
  w.string(status.terms_version);
  w.key("privacyVersion");
  w.string(status.privacy_version);
  w.key("acceptedAt");
  if (status.accepted_at)
    w.sint(*status.accepted_at);
  else
    w.null();
  w.key("terms");
  write_document(w, status.terms);
  w.key("privacy");
  write_document(w, status.privacy);
  w.key("license");
  write_document(w, status.license);
  w.end_object();
  return w.take();
}

}  // namespace korvel::legal
