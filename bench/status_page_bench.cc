// The operator's status page made from a full board: 10,000 titles asked over the last day,
// 1,000 requests answered (the last 50 kept), six services called; as JSON and as HTML. The
// reference is the metrics page made from the same events, which Prometheus fetches anyway.
// Run: build/bench/status_page_bench
#include <benchmark/benchmark.h>

#include "app/program_metrics.h"
#include "app/status_board.h"
#include "app/status_report.h"
#include "text/code_page.h"

namespace qf {
namespace {

using Clock = std::chrono::system_clock;

// What the board and the metrics both heard.
void Fill(ProgramObserver& observer) {
  for (int i = 0; i < 10000; ++i) {
    const Text title = FromUtf8("电影片名" + std::to_string(i));
    observer.OnTitleSearched(title, i % 7 != 0);
  }
  for (int i = 0; i < 1000; ++i) {
    observer.OnAnswered({"127.0.0.1:1", i % 3 == 0 ? Kind::kSubscribe : Kind::kText,
                         Outcome::kTextReply, 500, 1.5 + i % 40, false});
  }
  for (const char* service :
       {"video_search", "catalogue", "shortener", "gateway", "sharecode_api", "wechat_api"}) {
    for (int i = 0; i < 40; ++i) {
      observer.OnOutsideRequest(
          {service, i % 9 == 0 ? OutsideOutcome::kTimeout : OutsideOutcome::kOk, 0.05 + i * 0.01});
    }
  }
}

StatusReport Report(const StatusBoard& board) {
  StatusReport report;
  report.now = Clock::now();
  report.settingsFile = "/etc/quillfern/gzh.ini";
  report.readAt = report.now;
  AddLately(report, board.Take(), [](std::string_view) { return false; });
  return report;
}

void BM_StatusJson(benchmark::State& state) {
  StatusBoard board;
  Fill(board);
  for (auto _ : state) benchmark::DoNotOptimize(StatusJson(Report(board)));
}
BENCHMARK(BM_StatusJson)->Unit(benchmark::kMicrosecond);

void BM_StatusHtml(benchmark::State& state) {
  StatusBoard board;
  Fill(board);
  for (auto _ : state) benchmark::DoNotOptimize(StatusHtml(Report(board)));
}
BENCHMARK(BM_StatusHtml)->Unit(benchmark::kMicrosecond);

void BM_MetricsScrape(benchmark::State& state) {
  ProgramMetrics metrics;
  Fill(metrics);
  for (auto _ : state) benchmark::DoNotOptimize(metrics.Scrape(3, 1));
}
BENCHMARK(BM_MetricsScrape)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qf

BENCHMARK_MAIN();
