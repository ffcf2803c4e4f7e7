// A raw TCP client for tests of the endpoint, and the messages WeChat posts to it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "support/hex_digest.h"
#include "text/code_page.h"

namespace qf::testing {

using namespace std::chrono_literals;

// A client connection with a deadline on every wait.
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(fd_); }
  bool connected() const { return connected_; }

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Everything until the server closes, or "<timeout>" after `limit`.
  std::string ReadToClose(std::chrono::milliseconds limit = 5s) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "<timeout>";
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return out;
      out.append(buffer, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Lower-case hex SHA-1 of the sorted, joined parts, as WeChat signs.
inline std::string WeChatSignature(std::vector<std::string> parts) {
  std::sort(parts.begin(), parts.end());
  std::string joined;
  for (const std::string& part : parts) joined += part;
  return HexDigest(EVP_sha1(), joined);
}

// This machine's Unix time, as WeChat's queries carry it: the program refuses timestamps that
// are far from its clock.
inline std::string Timestamp() { return std::to_string(std::time(nullptr)); }

// A nonce of its own for each query, as WeChat gives: the endpoint refuses a signed query that
// comes again with another request.
inline std::string FreshNonce() {
  static std::atomic<unsigned> next{100000000};
  return std::to_string(next++);
}

// The query WeChat adds to a POST, signed for `token` at `timestamp`.
inline std::string SignedQueryAt(std::string_view token, const std::string& timestamp) {
  const std::string nonce = FreshNonce();
  return "signature=" + WeChatSignature({std::string(token), timestamp, nonce}) +
         "&timestamp=" + timestamp + "&nonce=" + nonce + "&openid=oU1";
}
inline std::string SignedQuery(std::string_view token = "token") {
  return SignedQueryAt(token, Timestamp());
}

// `request` (as Post makes it) with its query signed at `timestamp` instead.
inline std::string SignedAt(std::string request, std::string_view token,
                            const std::string& timestamp) {
  const size_t query = request.find('?') + 1;
  return request.replace(query, request.find(' ', query) - query, SignedQueryAt(token, timestamp));
}

// A follower message as WeChat posts it, signed for `token`; `content` in code page 936.
inline std::string Post(std::string_view type, std::string_view content,
                        std::string_view event = "", std::string_view token = "token",
                        std::string_view msgId = "") {
  std::string xml =
      "<xml><ToUserName><![CDATA[gh_1]]></ToUserName><FromUserName><![CDATA[oU1]]>"
      "</FromUserName><CreateTime>123</CreateTime><MsgType><![CDATA[" +
      std::string(type) + "]]></MsgType>";
  if (!content.empty()) xml += "<Content><![CDATA[" + ToUtf8(content) + "]]></Content>";
  if (!event.empty()) xml += "<Event><![CDATA[" + std::string(event) + "]]></Event>";
  if (!msgId.empty()) xml += "<MsgId>" + std::string(msgId) + "</MsgId>";
  xml += "</xml>";
  return "POST /wx?" + SignedQuery(token) +
         " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(xml.size()) + "\r\n\r\n" + xml;
}

// A message document as WeChat writes it (UTF-8): the head every message has, then `fields`.
inline std::string MessageXml(std::string_view type, std::string_view fields,
                              std::string_view from = "oU1") {
  return "<xml><ToUserName><![CDATA[gh_1]]></ToUserName><FromUserName><![CDATA[" +
         std::string(from) + "]]></FromUserName><CreateTime>1700000000</CreateTime><MsgType>" +
         "<![CDATA[" + std::string(type) + "]]></MsgType>" + std::string(fields) + "</xml>";
}

// A message document `xml` (UTF-8, as WeChat writes it) posted in plain mode, signed for `token`.
inline std::string PostXml(std::string_view xml, std::string_view token = "token") {
  return "POST /wx?" + SignedQuery(token) +
         " HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(xml.size()) + "\r\n\r\n" +
         std::string(xml);
}

// `request` (as Post makes it) from another follower.
inline std::string From(std::string request, std::string_view follower) {
  const std::string_view mark = "<FromUserName><![CDATA[oU1]]>";
  return request.replace(request.find(mark), mark.size(),
                         "<FromUserName><![CDATA[" + std::string(follower) + "]]>");
}

// The part after the head, or "<no head>".
inline std::string BodyOf(const std::string& response) {
  const size_t blank = response.find("\r\n\r\n");
  return blank == std::string::npos ? "<no head>" : response.substr(blank + 4);
}

}  // namespace qf::testing
