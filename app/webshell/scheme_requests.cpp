// The page scheme, which serves the asset table under the page policy, and the asset scheme,
// which serves local files inside the asset scope; both read on the blocking pool and answer
// on the main thread.
#include <boost/asio/post.hpp>

#include "app/webshell/page_protocol.hpp"
#include "app/webshell/shell_impl.hpp"
#include "core/base/bounded_read.hpp"
#include "core/base/log.hpp"

namespace korvel::webshell {
namespace {

void finish_with_bytes(WebKitURISchemeRequest* request, std::string body, std::string_view type,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
  auto* heap = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  gtk::GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  gsize size = g_bytes_get_size(bytes);
  g_bytes_unref(bytes);
  gtk::GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  std::string content_type(type);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_with_error(WebKitURISchemeRequest* request, GQuark domain, int code,
                       const std::string& text) {
  gtk::GErrorPtr error(g_error_new_literal(domain, code, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace

template <class Read, class Finish>
void Shell::Impl::answer_off_main(WebKitURISchemeRequest* request, Read read, Finish finish) {
  g_object_ref(request);
  base::MainThread* m = &main;
  {
    std::lock_guard lock(reads->mutex);
    ++reads->running;
  }
  // Counted out when the read's closure goes: after it has run and posted the answer, or
  // unrun when the pool is stopped first.
  std::shared_ptr<void> counted(nullptr, [reads = reads](void*) {
    {
      std::lock_guard lock(reads->mutex);
      --reads->running;
    }
    reads->ended.notify_all();
  });
  boost::asio::post(rt.blocking_pool(), [request, m, read, finish, counted] {
    auto result = std::make_shared<decltype(read())>(read());
    m->post([request, result, finish] {
      gtk::GRef<WebKitURISchemeRequest> held = gtk::adopt_gref(request);
      finish(request, std::move(*result));
    });
  });
}

void Shell::Impl::on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string wanted = path ? path : "";
  if (log::enabled(log::Level::kDebug, kShellTarget)) {
    // Which window fetched which page file: a page that fetches a file twice is slower to
    // start for nothing.
    Window* w = self->window_of(webkit_uri_scheme_request_get_web_view(request));
    log::debug(kShellTarget, "page file served",
               {{"window", w ? std::string_view(w->label()) : std::string_view("none")},
                {"file", wanted}});
  }
  const AppContext* ctx = &self->ctx;
  self->answer_off_main(
      request, [ctx, wanted] { return answer_page_request(*ctx, wanted); },
      [](WebKitURISchemeRequest* req, std::optional<PageResponse> response) {
        if (!response) {
          finish_with_error(req, G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "index.html is missing");
          return;
        }
        std::vector<std::pair<std::string, std::string>> headers;
        if (response->csp) headers.emplace_back("Content-Security-Policy", *response->csp);
        finish_with_bytes(req, std::move(response->body), response->media_type, headers);
      });
}

void Shell::Impl::on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The path is taken from the raw URI so that encoded slashes and dots stay encoded
  // until the scope decodes them.
  std::string_view raw = uri ? uri : "";
  auto after_scheme = raw.find("://");
  std::string_view path;
  if (after_scheme != std::string_view::npos) {
    auto slash = raw.find('/', after_scheme + 3);
    if (slash != std::string_view::npos) path = raw.substr(slash);
  }
  if (auto q = path.find_first_of("?#"); q != std::string_view::npos) path = path.substr(0, q);
  auto file = self->scope.resolve(path);
  if (!file) {
    const std::string reason = file.error().message();
    log::warn(kShellTarget, "asset request refused", {{"reason", reason}});
    finish_with_error(request, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, reason);
    return;
  }
  std::filesystem::path found = *file;
  self->answer_off_main(
      request,
      [found]() -> std::optional<std::string> {
        // A plugin's folder is the plugin's to fill: a FIFO there must not hold a worker,
        // nor a huge file take the memory.
        auto body = base::read_bounded(found, base::kRecordFileCap);
        if (!body) return std::nullopt;
        return std::move(*body);
      },
      [found](WebKitURISchemeRequest* req, std::optional<std::string> body) {
        if (!body) {
          finish_with_error(req, G_IO_ERROR, G_IO_ERROR_FAILED, "asset could not be read");
          return;
        }
        finish_with_bytes(req, std::move(*body), media_type(found.native()),
                          {{"Access-Control-Allow-Origin", std::string(kPageOrigin)}});
      });
}

}  // namespace korvel::webshell
