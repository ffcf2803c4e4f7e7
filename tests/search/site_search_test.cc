// The site search and the link shortener against their stand-ins.
#include "search/site_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "fakes/movie_service_fakes.h"
#include "fakes/scripted_transport.h"
#include "search/catalogue_search.h"
#include "search/link_shortener.h"
#include "search/reply_marks.h"
#include "support/gbk.h"
#include "support/percent.h"
#include "text/code_page.h"

namespace qf {
namespace {

using testing::Gbk;
using testing::MovieServiceFakes;
using testing::PercentEveryByte;
using testing::SiteMovie;

std::vector<SiteMovie> Movies(int n) {
  std::vector<SiteMovie> movies;
  for (int i = 1; i <= n; ++i)
    movies.push_back({"id" + std::to_string(i), "电影" + std::to_string(i)});
  return movies;
}

// The timestamp at the end of a long link.
std::string StampOf(const std::string& link) { return link.substr(link.rfind('?') + 1); }

class SiteSearchTest : public ::testing::Test {
 protected:
  MovieServiceFakes fakes_;
};

// With nothing listed, the site is asked once, with every byte of the search word percent-encoded
// in the query; the result is empty and the shortener is never asked.
TEST_F(SiteSearchTest, NothingListedGivesEmptyAndShortensNothing) {
  fakes_.ServeSitePage(PercentEveryByte("无名"), {});
  EXPECT_EQ(SearchSite(Gbk("无名"), fakes_.Services()), "");
  EXPECT_TRUE(fakes_.shortener.Requests().empty());
  ASSERT_EQ(fakes_.site.Requests().size(), 1u);
  EXPECT_TRUE(fakes_.site.Requests()[0].starts_with("GET /so.php?s=vod-search-wd-" +
                                                    PercentEveryByte("无名") + " HTTP/1.1\r\n"));
}

// Listed as a1, b2, c3, the movies come back in the reverse order, c3 to a1. The expected text
// shows that both tags around the first title are dropped, while only the closing tag is dropped
// from the second.
TEST_F(SiteSearchTest, UpToFiveListedLastFirstWithTheirShortLinks) {
  fakes_.ServeSitePage(PercentEveryByte("AB"),
                       {{"a1", "<B>甲</B>"}, {"b2", "<span class=x>乙</span>"}, {"c3", "丙"}});
  const Text list = SearchSite("AB", fakes_.Services());
  const Text expected = FilmMark() + Gbk("丙") + "\r\n" + LinkMark() + "http://s.example/c3\r\n" +
                        FilmMark() + Gbk("<span class=x>乙") + "\r\n" + LinkMark() +
                        "http://s.example/b2\r\n" + FilmMark() + Gbk("甲") + "\r\n" + LinkMark() +
                        "http://s.example/a1\r\n";
  EXPECT_EQ(list, expected);
  std::vector<std::string> links = fakes_.ShortenedLinks();
  ASSERT_EQ(links.size(), 3u);
  std::sort(links.begin(), links.end());  // asked for at once: in any order
  // After sorting, a1's long link comes first and c3's last. Both links end in the same
  // 10-character text after the last '?', so all three links share it.
  const std::string stamp = StampOf(links[0]);
  EXPECT_EQ(stamp.size(), 10u);
  EXPECT_EQ(links[0], "http://short.example/:a1-uid-417?" + stamp);
  EXPECT_EQ(links[2], "http://short.example/:c3-uid-417?" + stamp);  // one stamp per search
  // An ASCII title is still encoded byte by byte.
  EXPECT_TRUE(fakes_.site.Requests()[0].starts_with("GET /so.php?s=vod-search-wd-%41%42 "));
}

// A movie whose link the shortener did not make is left out, and the search counts as failed, so
// that the list is not kept as what the site holds; with every link made it is not failed.
TEST_F(SiteSearchTest, AMovieWhoseLinkFailedIsLeftOutAndTheSearchFails) {
  // Each case gives the movie id whose shortening fails ("" fails none), the ids expected to
  // remain in list order, and whether the failed flag should be set. For example, when a1 fails,
  // only "b2" remains and the flag is set.
  for (const auto& [failing, expected, failedToo] :
       {std::tuple{"", std::string("b2a1"), false}, std::tuple{"a1", std::string("b2"), true},
        std::tuple{"b2", std::string("a1"), true}}) {
    SCOPED_TRACE(failing);
    fakes_.FailShortening(failing);
    fakes_.ServeSitePage(PercentEveryByte("AB"), {{"a1", "甲"}, {"b2", "乙"}});
    bool failed = false;
    const Text list = SearchSite("AB", fakes_.Services(), &failed);
    EXPECT_EQ(failed, failedToo);
    Text ids;
    // "s.example/" is 10 characters long, so the two characters after each match are a movie id;
    // they are joined in list order.
    for (size_t at = list.find("s.example/"); at != Text::npos;
         at = list.find("s.example/", at + 1)) {
      ids += list.substr(at + 10, 2);
    }
    EXPECT_EQ(ids, expected) << ToUtf8(list);
    EXPECT_EQ(list.find(LinkMark() + "\r\n"), Text::npos) << ToUtf8(list);  // no empty link line
    size_t films = 0;  // a title goes with its link
    for (size_t at = list.find(FilmMark()); at != Text::npos; at = list.find(FilmMark(), at + 1)) {
      ++films;
    }
    // Each id has two characters, so twice the number of title lines equals the length of
    // `expected`. This holds only if every kept link has its title line and no title is left
    // without one.
    EXPECT_EQ(films * 2, expected.size());
  }
  // Six listed, the "more" link not made: no "more" line.
  fakes_.FailShortening(PercentEveryByte("六"));
  fakes_.ServeSitePage(PercentEveryByte("六"), Movies(7));
  bool failed = false;
  const Text list = SearchSite(Gbk("六"), fakes_.Services(), &failed);
  EXPECT_TRUE(failed);
  EXPECT_EQ(list.find(MoreMark()), Text::npos);
  EXPECT_NE(list.find(Gbk("电影5")), Text::npos);
}

// With exactly five listed, each movie is shortened once and no "more" line follows.
TEST_F(SiteSearchTest, ExactlyFiveHasNoMoreLine) {
  fakes_.ServeSitePage(PercentEveryByte("五"), Movies(5));
  const Text list = SearchSite(Gbk("五"), fakes_.Services());
  EXPECT_TRUE(list.starts_with(FilmMark() + Gbk("电影5") + "\r\n" + LinkMark()));
  EXPECT_TRUE(
      list.ends_with(FilmMark() + Gbk("电影1") + "\r\n" + LinkMark() + "http://s.example/id1\r\n"));
  EXPECT_EQ(list.find(MoreMark()), Text::npos);
  EXPECT_EQ(fakes_.shortener.Requests().size(), 5u);
}

// Seven are listed, but only five are shown, from 电影5 down to 电影1.
TEST_F(SiteSearchTest, SixOrMoreListFiveAndTheMoreLine) {
  fakes_.ServeSitePage(PercentEveryByte("六"), Movies(7));
  const Text list = SearchSite(Gbk("六"), fakes_.Services());
  Text expected;
  for (int i = 5; i >= 1; --i) {
    expected += LinkMark() + Gbk("电影" + std::to_string(i)) + "\r\nhttp://s.example/id" +
                std::to_string(i) + "\r\n";
  }
  // The "more" line gives the 2 movies not shown (7 listed minus 5 shown). Its link is made from
  // the encoded search word and has no line break after it.
  expected += MoreMark() + Gbk("当前结果还有2条数据") + ClosingMark() + "\r\n" + LinkMark() +
              "http://s.example/" + PercentEveryByte("六");
  EXPECT_EQ(list, expected);
  std::vector<std::string> links = fakes_.ShortenedLinks();
  ASSERT_EQ(links.size(), 6u);
  // Asked for at once, in any order: the "more" link is the one whose id is the encoded title.
  const std::string more = "http://short.example/:" + PercentEveryByte("六") + "-uid-417";
  // The shortenings are asked for together, so their order in the record is not fixed; the "more"
  // link is found by its prefix instead.
  const auto moreLink = std::find_if(links.begin(), links.end(), [&](const std::string& link) {
    return link.starts_with(more + "?");
  });
  ASSERT_NE(moreLink, links.end());
  // Any item link other than the "more" link serves for the comparison. The stamps are compared as
  // strings.
  const std::string& item = moreLink == links.begin() ? links[1] : links[0];
  EXPECT_GE(StampOf(*moreLink), StampOf(item));  // taken after the item links
}

// The shortener address is replaced with loopback port 1, so the search gets an empty list and the
// failed flag is set.
TEST_F(SiteSearchTest, UnreachableShortenerFailsTheSearch) {
  fakes_.ServeSitePage(PercentEveryByte("甲"), Movies(1));
  MovieServices services = fakes_.Services();
  services.shortener = "http://127.0.0.1:1";
  bool failed = false;
  EXPECT_EQ(SearchSite(Gbk("甲"), services, &failed), "");
  EXPECT_TRUE(failed);
}

// The fake answers with links numbered in the order it is asked. An empty link is sent as an empty
// "url=", and every byte of a non-empty link, ':', '/', '?' and '&' included, is percent-encoded.
TEST(ShortenLink, EveryByteIsEncoded) {
  MovieServiceFakes fakes;
  EXPECT_EQ(ShortenLink(testing::TestCall(), "", fakes.shortener.Url("")), "http://s.example/1");
  EXPECT_EQ(ShortenLink(testing::TestCall(), "http://a.example/x?y=1&z", fakes.shortener.Url("")),
            "http://s.example/2");
  const auto requests = fakes.shortener.Requests();
  EXPECT_TRUE(requests[0].starts_with("GET /gettiny?url= HTTP/1.1\r\n"));
  EXPECT_TRUE(requests[1].starts_with(
      "GET /gettiny?url=" + PercentEveryByte("http://a.example/x?y=1&z") + " HTTP/1.1\r\n"));
}

// The transport answers by address. The site page lists two movies, so the shortener is asked
// twice; the catalogue has one entry, so it is asked once for its list and once for that entry's
// link.
TEST(MovieSearchCalls, EveryRequestNamesItsServiceAndStopsWithItsWork) {
  testing::ScriptedTransport transport;
  transport.Answer("http://site.test/so.php", 200,
                   "<ul><li><a href=\"http://v.example/paly/m1/1-1.html\" target=\"_blank\">A</a>"
                   "</li><li><a href=\"http://v.example/paly/m2/1-1.html\" target=\"_blank\">B</a>"
                   "</li></ul>");
  // The shortener is asked at the third address of the services, with port 80 written out, not at
  // the second.
  transport.Answer("http://short.test:80/gettiny", 200, "http://s.example/1");
  transport.Answer("http://catalogue.test/api.php?m=so", 200,
                   "{\"data\":[{\"name\":\"A\",\"num\":\"7\"}]}");
  transport.Answer("http://catalogue.test/api.php?m=lnk", 200, "{\"lnk\":\"http://c.example/7\"}");
  TransferCancellation cancellation;
  MovieServices services{"http://site.test",
                         "http://short.example",
                         "http://short.test",
                         "http://catalogue.test",
                         "uid",
                         "account",
                         CallContext{&transport, &cancellation, "other", true}};
  EXPECT_NE(SearchSite("A", services), "");
  EXPECT_NE(SearchCatalogue("A", services), "");
  std::vector<std::string> named;
  for (const auto& asked : transport.asked()) named.push_back(asked.service);
  // The page, a shortening per listed movie; the catalogue's list and a link per entry.
  EXPECT_EQ(named, (std::vector<std::string>{"video_search", "shortener", "shortener", "catalogue",
                                             "catalogue"}));

  // Once the work is abandoned, nothing more gets an answer.
  cancellation.Cancel();
  // Once the cancellation is triggered, the search returns empty and the last request the
  // transport records is marked cancelled.
  EXPECT_EQ(SearchSite("A", services), "");
  EXPECT_TRUE(transport.asked().back().cancelled);
}

}  // namespace
}  // namespace qf
