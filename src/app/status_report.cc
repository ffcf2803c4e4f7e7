/*
 * Renders a StatusReport three ways: JSON for tools, an HTML page for the operator, and short
 * Chinese text for chat. AddLately fills the report's recent requests, services and titles from a
 * StatusBoard snapshot, asking `open` whether each service is down. The renderers only read the
 * report. Times are printed in UTC by IsoTime, and text from settings or services passes through
 * Escaped before going into the page.
 */
#include "app/status_report.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <ctime>

#include "text/code_page.h"

namespace qf {
namespace {

using Json = nlohmann::ordered_json;

Json TimeOrNull(const std::optional<StatusReport::Clock::time_point>& time) {
  // A missing time becomes JSON null rather than an empty string.
  return time ? Json(IsoTime(*time)) : Json(nullptr);
}

std::optional<long long> AgeSeconds(const StatusReport& report) {
  // The result is nullopt when the callback list was never fetched; the renderers then show null
  // or "not fetched".
  if (!report.callbackIpsFetchedAt) return std::nullopt;
  // duration_cast truncates, so an age of 59.9 s reads as 59.
  return std::chrono::duration_cast<std::chrono::seconds>(report.now - *report.callbackIpsFetchedAt)
      .count();
}

// Replaces the five characters that matter in HTML text and quoted attributes. Every other byte,
// UTF-8 included, is copied as it is.
std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Milliseconds(double ms) {
  char text[32];
  // One decimal is shown under 10 ms and none from 10 up: 3.42 gives "3.4 ms" and 123.6 gives "124
  // ms".
  std::snprintf(text, sizeof text, ms < 10 ? "%.1f ms" : "%.0f ms", ms);
  return text;
}

// Cells go in as given, so callers must escape any text before passing it.
std::string Row(std::initializer_list<std::string> cells) {
  std::string row = "<tr>";
  for (const std::string& cell : cells) row += "<td>" + cell + "</td>";
  return row + "</tr>\n";
}

constexpr std::string_view kStyle =
    "body{font-family:sans-serif;margin:1em;max-width:60em;line-height:1.4}"
    "h1{font-size:1.4em}h2{font-size:1.1em;margin-top:1.4em}"
    "table{border-collapse:collapse;width:100%}td,th{border-bottom:1px solid #ddd;padding:.2em "
    ".4em;text-align:left;vertical-align:top}th{background:#f4f4f4}"
    ".bad{color:#b00020;font-weight:bold}.good{color:#1b5e20}"
    "dl{display:grid;grid-template-columns:max-content 1fr;gap:.2em 1em}dt{font-weight:bold}"
    "dd{margin:0;word-break:break-all}";

// The keys of the services down now, "、" between them; "无" for none.
std::string ServicesDown(const StatusReport& report) {
  // A service counts as down when its `open` flag is set. Two such services are joined as "a、b".
  std::string down;
  for (const auto& [key, service] : report.services) {
    if (service.open) down += (down.empty() ? "" : "、") + key;
  }
  return down.empty() ? "无" : down;
}

}  // namespace

void AddLately(StatusReport& report, StatusBoard::Snapshot lately,
               const std::function<bool(std::string_view service)>& open) {
  // The snapshot is taken by value so that its recent list can be moved in rather than copied.
  report.recent = std::move(lately.recent);
  // The snapshot's map is ordered by key, so report.services comes out sorted by service key.
  for (const auto& [key, service] : lately.services) {
    report.services.push_back({key, {open(key), service.lastFailure, service.medianMilliseconds}});
  }
  for (const TitleTally::Count& count : lately.titles) {
    // Titles are converted with ToUtf8 for the report's JSON and HTML.
    report.titles.push_back({ToUtf8(count.title), count.found, count.notFound});
  }
}

std::string IsoTime(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  // The time is converted to UTC, with fractions of a second dropped.
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string StatusJson(const StatusReport& report) {
  Json services = Json::object();
  // Each service becomes an object under its key. A median with no calls behind it is null.
  for (const auto& [key, service] : report.services) {
    services[key] = {{"open", service.open},
                     {"last_failure", TimeOrNull(service.lastFailure)},
                     {"median_ms", service.medianMilliseconds ? Json(*service.medianMilliseconds)
                                                              : Json(nullptr)}};
  }
  Json recent = Json::array();
  for (const StatusBoard::Request& r : report.recent) {
    // Each duration is rounded to one decimal: 12.345 ms becomes 12.3.
    recent.push_back({{"time", IsoTime(r.time)},
                      {"kind", std::string(NameOf(r.kind))},
                      {"outcome", std::string(NameOf(r.outcome))},
                      {"ms", std::round(r.milliseconds * 10) / 10}});
  }
  Json titles = Json::array();
  for (const StatusReport::Title& t : report.titles) {
    titles.push_back({{"title", t.title}, {"found", t.found}, {"not_found", t.notFound}});
  }
  const std::optional<long long> age = AgeSeconds(report);
  // ordered_json keeps these keys in the order they are written here.
  const Json json = {
      {"settings",
       {{"file", report.settingsFile},
        {"read_at", IsoTime(report.readAt)},
        {"token_set", report.tokenSet},
        {"previous_token_until", TimeOrNull(report.previousTokenUntil)},
        {"placeholders", report.placeholders},
        {"search_word", report.searchWord},
        {"welcome", report.welcome},
        {"keywords", report.keywords},
        {"menu_keys", report.menuKeys}}},
      {"services", services},
      {"late_replies",
       {{"on", report.lateRepliesOn},
        {"why_not", report.lateRepliesOn ? Json(nullptr) : Json(report.lateRepliesWhyNot)}}},
      {"callback_ips",
       {{"count", report.callbackIpCount}, {"age_seconds", age ? Json(*age) : Json(nullptr)}}},
      {"paused", report.paused},
      {"redis", report.redisWhere.empty()
                    ? Json(nullptr)
                    : Json{{"where", report.redisWhere}, {"state", report.redisState}}},
      {"recent", recent},
      {"titles", titles},
      {"titles_scope", report.titlesScope},
  };
  // The output is compact. Bytes that are not valid UTF-8 are replaced with U+FFFD instead of
  // making dump throw.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string StatusHtml(const StatusReport& report) {
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"zh\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>Quillfern status</title><style>" +
      std::string(kStyle) + "</style></head><body>\n<h1>Quillfern status</h1>\n";
  // This is the report's own `now`, the same instant that AgeSeconds measures from.
  page += "<p>As of " + IsoTime(report.now) + ".</p>\n";

  // What needs the operator first.
  std::string alerts;
  // Alerts are gathered first, so the page can say "Nothing needs attention" when none apply.
  if (!report.tokenSet) alerts += "<li class=\"bad\">No Token is set: nothing is answered.</li>";
  if (report.paused) alerts += "<li class=\"bad\">Answering is paused (#恢复 resumes).</li>";
  for (const auto& [key, service] : report.services) {
    if (service.open) alerts += "<li class=\"bad\">" + Escaped(key) + " is down: skipped.</li>";
  }
  if (!report.lateRepliesOn) {
    alerts += "<li>Late replies are off: " + Escaped(report.lateRepliesWhyNot) + "</li>";
  }
  // Any Redis state other than "shared" is raised as an alert. With no Redis address there is no
  // Redis line at all.
  if (!report.redisWhere.empty() && report.redisState != "shared") {
    alerts += "<li class=\"bad\">Redis at " + Escaped(report.redisWhere) + " " +
              Escaped(report.redisState) + ": this instance goes on alone.</li>";
  }
  if (!report.placeholders.empty()) {
    std::string keys;
    // The placeholder keys are joined with ", " and then escaped as one string.
    for (const std::string& key : report.placeholders) keys += (keys.empty() ? "" : ", ") + key;
    alerts += "<li>Services still on placeholders: " + Escaped(keys) + "</li>";
  }
  page += alerts.empty() ? "<p class=\"good\">Nothing needs attention.</p>\n"
                         : "<ul>" + alerts + "</ul>\n";

  page += "<h2>Settings</h2>\n<dl><dt>File</dt><dd>" + Escaped(report.settingsFile) +
          "</dd><dt>Read at</dt><dd>" + IsoTime(report.readAt) + "</dd><dt>Token</dt><dd>" +
          (report.tokenSet ? "set" : "<span class=\"bad\">not set</span>") +
          (report.previousTokenUntil
               ? "; the previous one accepted until " + IsoTime(*report.previousTokenUntil)
               : std::string()) +
          "</dd><dt>Search word</dt><dd>" +
          (report.searchWord.empty() ? "(none)" : Escaped(report.searchWord)) +
          "</dd><dt>Welcome text</dt><dd>" + Escaped(report.welcome) +
          "</dd><dt>Own replies</dt><dd>" + std::to_string(report.keywords) + " keywords, " +
          std::to_string(report.menuKeys) + " menu keys" + "</dd><dt>Late replies</dt><dd>" +
          (report.lateRepliesOn ? "on" : "off: " + Escaped(report.lateRepliesWhyNot)) +
          "</dd><dt>Callback list</dt><dd>";
  // The age is shown in whole minutes by integer division: 150 s reads "2 min ago".
  if (const std::optional<long long> age = AgeSeconds(report)) {
    page += std::to_string(report.callbackIpCount) + " addresses, fetched " +
            std::to_string(*age / 60) + " min ago";
  } else {
    page += "not fetched";
  }
  page += "</dd><dt>Paused</dt><dd>" + std::string(report.paused ? "yes" : "no");
  if (!report.redisWhere.empty()) {
    page +=
        "</dd><dt>Redis</dt><dd>" + Escaped(report.redisWhere) + ": " + Escaped(report.redisState);
  }
  page += "</dd></dl>\n";

  page += "<h2>Services</h2>\n";
  if (report.services.empty()) {
    page += "<p>No outside service called yet.</p>\n";
  } else {
    page += "<table><tr><th>Service</th><th>State</th><th>Median</th><th>Last failure</th></tr>\n";
    for (const auto& [key, service] : report.services) {
      // The service key is escaped; the median and time cells are built here and need no escaping.
      page += Row({Escaped(key), service.open ? "<span class=\"bad\">down</span>" : "up",
                   service.medianMilliseconds ? Milliseconds(*service.medianMilliseconds) : "",
                   service.lastFailure ? IsoTime(*service.lastFailure) : ""});
    }
    page += "</table>\n";
  }

  page += "<h2>Most asked titles, last 24 h</h2>\n<p>" + Escaped(report.titlesScope) + "</p>\n";
  if (report.titles.empty()) {
    page += "<p>No title asked yet.</p>\n";
  } else {
    page += "<table><tr><th>Title</th><th>Found</th><th>Not found</th></tr>\n";
    for (const StatusReport::Title& t : report.titles) {
      // A not-found count above zero is marked bad, and zero is written as a plain "0".
      page += Row(
          {Escaped(t.title), std::to_string(t.found),
           t.notFound > 0 ? "<span class=\"bad\">" + std::to_string(t.notFound) + "</span>" : "0"});
    }
    page += "</table>\n";
  }

  page += "<h2>Last requests</h2>\n";
  if (report.recent.empty()) {
    page += "<p>None yet.</p>\n";
  } else {
    page += "<table><tr><th>Time</th><th>Kind</th><th>Outcome</th><th>Took</th></tr>\n";
    for (const StatusBoard::Request& r : report.recent) {
      page += Row({IsoTime(r.time), Escaped(NameOf(r.kind)), Escaped(NameOf(r.outcome)),
                   Milliseconds(r.milliseconds)});
    }
    page += "</table>\n";
  }
  // Links to the JSON form of this page and to the metrics page.
  page +=
      "<p><a href=\"/status?format=json\">JSON</a> · <a href=\"/metrics\">metrics</a></p>\n"
      "</body></html>\n";
  return page;
}

std::string StatusLine(const StatusReport& report) {
  // One line for chat: whether late replies are available, which services are down, and whether
  // answering is paused.
  return std::string("客服消息：") + (report.lateRepliesOn ? "可用" : "不可用") + " | 故障服务：" +
         ServicesDown(report) + " | " + (report.paused ? "已暂停" : "运行中");
}

// Several lines for chat, each giving one fact: the running state, the search word, late replies,
// the services down, and the title counts.
std::string StatusText(const StatusReport& report) {
  std::string text = report.paused ? "已暂停" : "运行中";
  text += report.tokenSet ? "" : "；未设置Token";
  // An empty search word is shown as （无）.
  text += "\n搜索词：" + (report.searchWord.empty() ? std::string("（无）") : report.searchWord);
  text += "\n客服消息：" + std::string(report.lateRepliesOn ? "可用" : "不可用");
  text += "\n故障服务：" + ServicesDown(report);
  // The totals cover only the titles listed in the report. Titles with 3 found and 1 not found,
  // and with 0 found and 2 not found, give 6 searches and 3 misses.
  unsigned asked = 0;
  unsigned missed = 0;
  for (const StatusReport::Title& t : report.titles) {
    asked += t.found + t.notFound;
    missed += t.notFound;
  }
  text += "\n热门片名：" + std::to_string(report.titles.size()) + "个，搜索" +
          std::to_string(asked) + "次，未找到" + std::to_string(missed) + "次";
  return text;
}

}  // namespace qf
