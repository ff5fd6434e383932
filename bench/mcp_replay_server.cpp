// The lower bound of bench/mcp_endpoint.sh: an HTTP server that knows no MCP and does nearly no
// work. A thread per connection reads each request with blocking calls, and answers it in one
// write with korvel's recorded answer, framed as korvel frames it (an event stream of a priming
// event and the answer); a notification gets 202, the client's event stream GET 405, a DELETE
// 200. Its cost per call is a small fraction of any real server's, so what the SDK client gets
// from it bounds what any server can reach with that client.
//   mcp_replay_server RECORDED.json
// RECORDED.json is what mcp_endpoint_bench.mjs wrote: serverInfo, capabilities, instructions,
// tools and calls (a tool's name to its result). Prints the loopback port it listens on.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

namespace {

struct Recorded {
  nlohmann::json initialize;  // the result, less protocolVersion, which echoes the request's
  std::string tools_list;     // serialized results
  std::map<std::string, std::string, std::less<>> calls;
};

Recorded recorded;
std::atomic<unsigned> streams{0};

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string plain(std::string_view status) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Length: 0\r\n\r\n";
}

// The whole answer to one JSON-RPC request, head and body.
std::string answer(const nlohmann::json& message) {
  const std::string method = message.value("method", "");
  std::string result;
  std::string extra;
  if (method == "initialize") {
    nlohmann::json init = recorded.initialize;
    init["protocolVersion"] = message.at("params").at("protocolVersion");
    result = init.dump();
    extra = "Mcp-Session-Id: " + std::to_string(streams.load()) + "replay\r\n";
  } else if (method == "tools/list") {
    result = recorded.tools_list;
  } else if (method == "tools/call") {
    auto found = recorded.calls.find(message.at("params").value("name", ""));
    if (found != recorded.calls.end()) result = found->second;
  } else if (method == "ping") {
    result = "{}";
  }
  const std::string id = message.at("id").dump();
  const std::string reply = result.empty()
                                ? R"({"error":{"code":-32601,"message":"Method not found"},"id":)" +
                                      id + R"(,"jsonrpc":"2.0"})"
                                : R"({"id":)" + id + R"(,"jsonrpc":"2.0","result":)" + result + "}";
  const std::string stream = std::to_string(streams++);
  const std::string body =
      "id: " + stream + "/0\nretry: 3000\ndata:\n\nid: " + stream + "/1\ndata: " + reply + "\n\n";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n" +
         extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Serves one connection's requests until the peer closes it.
void serve(int fd) {
  std::string buffer;
  char chunk[65536];
  for (;;) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return void(::close(fd));
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    const std::string_view head(buffer.data(), head_end);
    std::size_t length = 0;
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;
         at = head.find("\r\n", at + 2)) {
      const std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - at - 2);
      if (line.size() > 15 && strncasecmp(line.data(), "content-length:", 15) == 0)
        length = std::stoul(std::string(line.substr(15)));
    }
    const std::size_t total = head_end + 4 + length;
    while (buffer.size() < total) {
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return void(::close(fd));
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
    std::string reply;
    if (head.starts_with("POST ")) {
      const auto message = nlohmann::json::parse(buffer.begin() + static_cast<long>(head_end + 4),
                                                 buffer.begin() + static_cast<long>(total));
      reply = message.contains("id") ? answer(message) : plain("202 Accepted");
    } else if (head.starts_with("DELETE ")) {
      reply = plain("200 OK");
    } else {
      reply = plain("405 Method Not Allowed");
    }
    buffer.erase(0, total);
    if (!send_all(fd, reply)) return void(::close(fd));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mcp_replay_server RECORDED.json\n");
    return 2;
  }
  const auto file = nlohmann::json::parse(std::ifstream(argv[1]));
  recorded.initialize = {{"capabilities", file["capabilities"]},
                         {"serverInfo", file["serverInfo"]},
                         {"instructions", file["instructions"]}};
  recorded.tools_list = nlohmann::json{{"tools", file["tools"]}}.dump();
  for (const auto& [name, result] : file["calls"].items()) recorded.calls[name] = result.dump();

  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener, 64) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("mcp_replay_server");
    return 1;
  }
  std::printf("%u\n", ntohs(address.sin_port));
  std::fflush(stdout);
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::thread(serve, fd).detach();
  }
}
