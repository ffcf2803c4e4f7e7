// The requesters' batch forms: the requests really are made together, each exactly as the single
// call makes it, and the answers come back in the order asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "fakes/fake_http_server.h"
#include "net/requesters.h"
#include "support/test_call.h"

namespace qf {
namespace {

using testing::FakeHttpServer;
using testing::HttpResponse;

// Answers each request with its own path, once `together` are being answered at once.
void AnswerPathsTogether(FakeHttpServer& server, size_t together) {
  // Nothing is answered until `together` requests are open at once, so a batch that sent its
  // requests one after another would stall on its first answer instead of finishing.
  server.HoldAnswersUntil(together);
  server.OnOther([](const std::string& request) {
    // The path is what lies between the request line's first two spaces. For "GET /n3 HTTP/1.1",
    // start is 4, the next space is at 7, and the body is substr(4, 3), "/n3".
    const size_t start = request.find(' ') + 1;
    return HttpResponse("HTTP/1.1 200 OK", {},
                        request.substr(start, request.find(' ', start) - start));
  });
}

TEST(BatchRequests, AreMadeTogetherAndAnsweredInOrder) {
  {
    FakeHttpServer server;
    AnswerPathsTogether(server, 6);
    std::vector<std::string> urls;
    for (int i = 0; i < 6; ++i) urls.push_back(server.Url("/n" + std::to_string(i)));
    // One default options entry per URL, since the batch takes one entry for each request.
    std::vector<RequestOptions> options(urls.size());
    const std::vector<Text> answers = SendNativeRequests(testing::TestCalls(6), urls, options);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(answers[i], "/n" + std::to_string(i));
    // A peak of six shows that every request of the batch was open at the same moment, not merely
    // that all six answers arrived.
    EXPECT_EQ(server.PeakConcurrency(), 6u);
  }
  {
    FakeHttpServer server;
    AnswerPathsTogether(server, 2);
    const std::vector<Bytes> answers =
        ReadUrls(testing::TestCalls(2), {server.Url("/a"), server.Url("/b")});
    EXPECT_EQ(answers, (std::vector<Bytes>{"/a", "/b"}));
  }
}

TEST(BatchRequests, SendWhatTheSingleCallsSend) {
  FakeHttpServer server;
  server.OnOther([](const std::string&) { return HttpResponse("HTTP/1.1 200 OK", {}, "ok"); });
  const std::vector<std::string> urls = {server.Url("/x?a=1"), server.Url("/y")};
  const auto optionsFor = [](Text& headers, Text& cookies) {
    RequestOptions o;
    o.headers = &headers;
    o.cookies = &cookies;
    return o;
  };
  // Each request gets its own header and cookie buffers because the options hold pointers to them,
  // and the requesters write the completed block back into them.
  std::vector<Text> headers(2, "X-Mine: 1"), cookies(2, "a=1");
  RequestOptions single0 = optionsFor(headers[0], cookies[0]);
  RequestOptions single1 = optionsFor(headers[1], cookies[1]);
  SendObjectRequest(testing::TestCall(), urls[0], single0);
  SendObjectRequest(testing::TestCall(), urls[1], single1);
  headers.assign(2, "X-Mine: 1");  // the requesters write the completed block back
  cookies.assign(2, "a=1");
  SendSessionRequest(testing::TestCall(), urls[0], single0);
  SendSessionRequest(testing::TestCall(), urls[1], single1);
  ReadUrl(testing::TestCall(), urls[0]);
  ReadUrl(testing::TestCall(), urls[1]);
  // The single calls' requests are taken before the batches run, so the batched ones are exactly
  // the entries recorded after these.
  std::vector<std::string> singles = server.Requests();

  std::vector<Text> batchHeaders(2, "X-Mine: 1"), batchCookies(2, "a=1");
  std::vector<RequestOptions> options = {optionsFor(batchHeaders[0], batchCookies[0]),
                                         optionsFor(batchHeaders[1], batchCookies[1])};
  EXPECT_EQ(SendObjectRequests(testing::TestCalls(2), urls, options),
            (std::vector<Bytes>{"ok", "ok"}));
  // The buffers are reset and the options rebuilt so the session batch starts from the same input
  // the single session calls were given.
  batchHeaders.assign(2, "X-Mine: 1");
  batchCookies.assign(2, "a=1");
  options = {optionsFor(batchHeaders[0], batchCookies[0]),
             optionsFor(batchHeaders[1], batchCookies[1])};
  EXPECT_EQ(SendSessionRequests(testing::TestCalls(2), urls, options),
            (std::vector<Bytes>{"ok", "ok"}));
  EXPECT_EQ(ReadUrls(testing::TestCalls(2), urls), (std::vector<Bytes>{"ok", "ok"}));
  std::vector<std::string> all = server.Requests();
  std::vector<std::string> batched(all.begin() + static_cast<long>(singles.size()), all.end());
  // The order among requests made together may differ; the bytes may not.
  std::sort(singles.begin(), singles.end());
  std::sort(batched.begin(), batched.end());
  EXPECT_EQ(batched, singles);
}

}  // namespace
}  // namespace qf
