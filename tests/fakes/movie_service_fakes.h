// Stand-ins for the movie search's outside services: the video site's search page, the link
// shortener (which hands out "http://s.example/1", "/2", ... in request order) and the catalogue
// API. The short-address host is only written into links, never asked.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/fake_http_server.h"
#include "search/movie_services.h"
#include "support/test_call.h"

namespace qf::testing {

struct SiteMovie {
  std::string id;     // the identifier in the play path
  std::string title;  // the anchor text, UTF-8
};

class MovieServiceFakes {
 public:
  static constexpr const char* kShortHost = "http://short.example";
  static constexpr const char* kUid = "417";
  static constexpr const char* kAccount = "ab12";

  MovieServiceFakes() {
    // A link to the video site (".../:<id>-uid-...": a listed movie, or the "more" link whose id
    // is the encoded title) is shortened to ".../<id>", whenever its request comes (the links of
    // one search are asked for at once); any other to ".../<requests so far>".
    shortener.OnOther([this](const std::string& request) {
      const int count = ++issued_;
      const std::string link = LinkIn(request);
      const size_t idEnd = link.find("-uid-");
      const size_t idStart = link.rfind(':', idEnd);
      const bool site = idEnd != std::string::npos && idStart != std::string::npos;
      const std::string id =
          site ? link.substr(idStart + 1, idEnd - idStart - 1) : std::to_string(count);
      if (site && id == failingId_.Get()) {
        return HttpResponse("HTTP/1.1 500 Internal Server Error", {}, "");
      }
      CannedResponse response = HttpResponse("HTTP/1.1 200 OK", {}, "http://s.example/" + id);
      response.delay = std::chrono::milliseconds(shortenerDelayMs_.load());
      return response;
    });
  }

  // The shortening of the listed movie `id` is answered 500 from now on ("": none is).
  void FailShortening(const std::string& id) { failingId_.Set(id); }

  // Every shortening from now on is answered after `delay`.
  void SetShortenerDelay(std::chrono::milliseconds delay) { shortenerDelayMs_ = delay.count(); }

  MovieServices Services() const {
    return MovieServices{site.Url(""), kShortHost, shortener.Url(""),  catalogue.Url(""),
                         kUid,         kAccount,   testing::TestCall()};
  }

  // The search-result page for `encodedTitle` (as it appears in the address), listing `movies`,
  // sent after `delay`.
  void ServeSitePage(const std::string& encodedTitle, const std::vector<SiteMovie>& movies,
                     std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
    std::string page = "<html><head><meta charset=\"utf-8\"></head><body><ul>\n";
    for (const SiteMovie& movie : movies) {
      page += "<li><a href=\"http://v.example/paly/" + movie.id + "/1-1.html\" target=\"_blank\">" +
              movie.title + "</a></li>\n";
    }
    page += "</ul></body></html>";
    CannedResponse response = HttpResponse("HTTP/1.1 200 OK", {}, page);
    response.delay = delay;
    site.On("/so.php?s=vod-search-wd-" + encodedTitle, response);
  }

  // The addresses the shortener was asked to shorten, decoded, in the order they arrived.
  std::vector<std::string> ShortenedLinks() const {
    std::vector<std::string> links;
    for (const std::string& request : shortener.Requests()) links.push_back(LinkIn(request));
    return links;
  }

  // The address a request to the shortener asks to shorten, decoded.
  static std::string LinkIn(const std::string& request) {
    const size_t at = request.find("url=") + 4;
    const std::string encoded = request.substr(at, request.find(' ', at) - at);
    std::string decoded;
    for (size_t i = 0; i + 2 < encoded.size(); i += 3) {  // every byte is "%hh"
      decoded += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
    }
    return decoded;
  }

  FakeHttpServer site;
  FakeHttpServer shortener;
  FakeHttpServer catalogue;

 private:
  // A string read by the stand-in's thread and set by the test's.
  class Guarded {
   public:
    std::string Get() const {
      std::lock_guard lock(mutex_);
      return value_;
    }
    void Set(std::string value) {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
    }

   private:
    mutable std::mutex mutex_;
    std::string value_;
  };

  std::atomic<int> issued_{0};
  Guarded failingId_;
  std::atomic<long long> shortenerDelayMs_{0};
};

}  // namespace qf::testing
