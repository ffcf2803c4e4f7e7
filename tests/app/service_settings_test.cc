/*
 * Checks how ServiceSettings is built from a profile file. LoadFrom writes the given text to a
 * temporary file named for this process, reads it back as a ProfileFile and passes that to
 * ServiceSettings::Load, and TearDown deletes the file after each test. The tests cover several
 * things: where each section's keys land, which built-in values fill keys that are missing or
 * empty, how reply texts and the keyword and menu sections are read, how previous account keys and
 * their expiry reach AccountKeysOf, and how a credentials directory overrides the file. The last
 * test feeds the loader the sections written by the test helper and expects the same values back.
 */
#include "app/service_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/account_keys.h"
#include "app/program_metrics.h"
#include "support/gbk.h"
#include "support/service_sections.h"
#include "text/code_page.h"

namespace qf {
namespace {

class ServiceSettingsTest : public ::testing::Test {
 protected:
  // Deleting the file after every test means the next test starts without one.
  void TearDown() override { std::filesystem::remove(path_); }
  ServiceSettings LoadFrom(const std::string& content) {
    // Binary mode keeps the \r\n line ends exactly as written, and trunc replaces anything an
    // earlier call wrote. The temporary stream is destroyed at the end of this statement, which
    // flushes and closes the file before Read opens it.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
    return ServiceSettings::Load(ProfileFile::Read(path_));
  }
  // The process id in the name keeps test processes running at the same time from sharing one
  // file.
  std::string path_ = (std::filesystem::temp_directory_path() /
                       ("qf-services-" + std::to_string(getpid()) + ".ini"))
                          .string();
};

TEST_F(ServiceSettingsTest, KeysGoWhereTheyBelongAndTheRestKeepTheirBuiltInValues) {
  // The item_hosts value has spaces around some entries, and all four come back trimmed into the
  // four-slot array.
  const ServiceSettings s = LoadFrom(
      "[services]\r\nvideo_search=http://v\r\ngateway=https://g\r\n"
      "item_hosts=a.test, b.test ,c.test,d.test\r\n[credentials]\r\nvideo_uid=417\r\n");
  EXPECT_EQ(s.Movie().videoSearch, "http://v");
  EXPECT_EQ(s.Movie().videoUid, "417");
  EXPECT_EQ(s.Coupon().gateway, "https://g");
  EXPECT_EQ(s.Coupon().itemHosts,
            (std::array<std::string, 4>{"a.test", "b.test", "c.test", "d.test"}));
  // These keys are absent from the file, so they keep their built-in values.
  EXPECT_EQ(s.Movie().catalogue, "http://catalogue.example.com");
  EXPECT_EQ(s.Coupon().affiliatePid, "mm_000000000_00000000_000000000");
  EXPECT_TRUE(s.VerifyTls());

  const std::vector<std::string> placeholders = s.Placeholders();
  for (const char* set : {"video_search", "gateway", "item_hosts"}) {
    EXPECT_EQ(std::count(placeholders.begin(), placeholders.end(), set), 0) << set;
  }
  for (const char* unset : {"public_ip", "catalogue", "news_picture"}) {
    EXPECT_EQ(std::count(placeholders.begin(), placeholders.end(), unset), 1) << unset;
  }
  EXPECT_EQ(std::count(placeholders.begin(), placeholders.end(), "video_uid"), 0);  // credential
}

// A missing key and a key present with an empty value are told apart. Only reply texts can be
// turned off by leaving them empty; other keys fall back to their built-in value.
TEST_F(ServiceSettingsTest, AnEmptyValueIsTheBuiltInOneExceptForATextThatCanBeTurnedOff) {
  EXPECT_EQ(LoadFrom("[wechat]\r\n").Get("pending_reply"),
            testing::Gbk("正在为您查找，请稍后回复任意文字获取结果"));
  // The key is written with nothing after '=', so the reply is off. This differs from the case
  // above, where the key is absent altogether.
  EXPECT_EQ(LoadFrom("[wechat]\r\npending_reply=\r\n").Get("pending_reply"), "");
  EXPECT_EQ(LoadFrom("[wechat]\r\npending_reply=x\r\n").Get("pending_reply"), "x");
  // A limit left empty is not turned off; it reads as the built-in 6.
  EXPECT_EQ(LoadFrom("[limits]\r\nfollower_per_minute=\r\n").Get("follower_per_minute"), "6");
  // Even an empty file yields the built-in other reply.
  EXPECT_EQ(LoadFrom("").Get("other_reply"), testing::Gbk("暂时只能看懂文字，请直接发送电影名称"));
  EXPECT_EQ(LoadFrom("[wechat]\r\nother_reply=\r\n").Get("other_reply"), "");
}

// Every reply text reads its line breaks and what code page 936 lacks; other keys stay as written.
TEST_F(ServiceSettingsTest, ReplyTextsReadAsTyped) {
  // Each value holds a literal backslash-n and a numeric character reference. The three reply keys
  // sit in three different sections.
  const ServiceSettings s = LoadFrom(
      "[wechat]\r\npending_reply=a\\nb&#128512;\r\n[limits]\r\nlimit_reply=a\\nb&#128512;\r\n"
      "[admin]\r\npause_reply=a\\nb&#128512;\r\nopenids=a\\nb\r\n");
  EXPECT_EQ(ToUtf8(s.Get("pending_reply")), "a\nb😀");
  EXPECT_EQ(ToUtf8(s.Get("limit_reply")), "a\nb😀");
  EXPECT_EQ(ToUtf8(s.Get("pause_reply")), "a\nb😀");
  // openids is not a reply text, so its backslash and n stay as two characters.
  EXPECT_EQ(s.Get("openids"), "a\\nb");
}

// The operator's own replies: every line of the two sections, its text read as typed; a key
// written twice keeps its first text, and one without a text is not listed.
TEST_F(ServiceSettingsTest, KeywordsAndMenuKeysAreReadWithTheirTexts) {
  // This input covers several rules at once. Spaces around '=' are trimmed. A repeated key keeps
  // its first text. A key with an empty value is dropped. A line starting with ';' is a comment.
  // Quotes around a menu text are removed. A keywords key under [wechat] does not enter the
  // keyword list.
  const ServiceSettings s = LoadFrom(
      testing::Gbk("[keywords]\r\n帮助 = 发送电影名称\\n即可&#128512;\r\n帮助=second\r\n空=\r\n"
                   "; a comment = not a "
                   "key\r\n[menu]\r\nV1001_TODAY=\"今日推荐\"\r\n[wechat]\r\nkeywords=x\r\n"));
  using Replies = ServiceSettings::Replies;
  // The expected text is built from UTF-8 with its newline and emoji kept, which is the decoded
  // form of the escaped value in the file.
  const Replies keywords = {{testing::Gbk("帮助"), FromUtf8KeepingAll("发送电影名称\n即可😀")}};
  EXPECT_EQ(s.keywords(), keywords);
  EXPECT_EQ(s.menu(), (Replies{{"V1001_TODAY", testing::Gbk("今日推荐")}}));
  // A file with no [keywords] section gives an empty list.
  EXPECT_TRUE(LoadFrom("[setting]\r\nToken=t\r\n").keywords().empty());
}

TEST_F(ServiceSettingsTest, ThePreviousKeysAreReadWithTheirTime) {
  struct Case {
    const char* text;
    std::optional<std::time_t> until;
  };
  // ParseUntil accepts plain epoch seconds or a time ending in Z. All of these give nullopt: a
  // time without a zone, one with a numeric offset, an impossible month, words, a negative number
  // and an empty string. The third case checks that a leap day is accepted.
  const Case cases[] = {
      {"1700000000", 1700000000},
      {"2026-12-13T20:00:00Z", 1797192000},
      {"2024-02-29T23:59:59Z", 1709251199},
      {"2026-12-13T20:00:00", std::nullopt},  // no zone: whose time?
      {"2026-12-13T20:00:00+08:00", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"tomorrow", std::nullopt},
      {"-5", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseUntil(c.text), c.until) << c.text;

  // A 43-character key decodes into the 32 bytes the expectation below compares against.
  const std::string key = std::string(43, 'A');
  const AccountKeySettings keys =
      AccountKeysOf(LoadFrom("[wechat]\r\nprevious_token=old\r\nprevious_encoding_aes_key=" + key +
                             "\r\nprevious_token_until=1700000000\r\n"));
  EXPECT_EQ(keys.previousToken, "old");
  EXPECT_EQ(keys.previousAesKey, Bytes(32, '\0'));
  EXPECT_EQ(keys.previousUntil, 1700000000);
  // A time more than 30 days ahead is a slip (milliseconds for seconds): nothing is accepted.
  const auto until = [&](const std::string& when) {
    // The second argument is the "now" that the 30-day limit is measured from. For example,
    // 1702500000 is 2,500,000 s ahead, under 30 × 86,400 = 2,592,000, so it is kept; 1702600000 is
    // 2,600,000 s ahead, over the limit, so it gives 0.
    return AccountKeysOf(
               LoadFrom("[wechat]\r\nprevious_token=old\r\nprevious_token_until=" + when + "\r\n"),
               1700000000)
        .previousUntil;
  };
  EXPECT_EQ(until("1702500000"), 1702500000);  // 29 days ahead
  EXPECT_EQ(until("1702600000"), 0);           // 31 days ahead
  EXPECT_EQ(until("1700000000000"), 0);        // in milliseconds
  // A time that cannot be read accepts nothing, whatever the keys.
  EXPECT_EQ(
      AccountKeysOf(LoadFrom("[wechat]\r\nprevious_token=old\r\nprevious_token_until=soon\r\n"))
          .previousUntil,
      0);
}

// Keys handed over by systemd win over the file's; the Redis password's file is named, so that it
// is read again on SIGHUP as the settings' own is.
TEST_F(ServiceSettingsTest, KeysGivenAsCredentialsWinOverTheFile) {
  // Each file in this directory is named after the key it supplies.
  const std::filesystem::path credentials = path_ + ".credentials";
  std::filesystem::create_directory(credentials);
  std::ofstream(credentials / "app_secret") << "0123456789abcdef0123456789abcdef\n";
  // Only the first line is used, with its \r\n removed. The admin_password credential fills the
  // [admin] password key.
  std::ofstream(credentials / "admin_password") << "from systemd\r\nsecond line";
  std::ofstream(credentials / "redis_password") << "r3dis";
  // An empty credential leaves the file's value in place and is reported by emptyCredentials.
  std::ofstream(credentials / "encoding_aes_key") << "\n";  // an empty first line: no value
  std::ofstream(path_, std::ios::binary | std::ios::trunc)
      << "[wechat]\r\napp_secret=fromfile\r\nencoding_aes_key=keep\r\n[admin]\r\npassword=pw\r\n"
         "[cluster]\r\nredis_password_file=/etc/x\r\n";
  const ProfileFile file = ProfileFile::Read(path_);
  // The second argument is the credentials directory; the empty string passed further down means
  // no credentials are looked for.
  const ServiceSettings given = ServiceSettings::Load(file, credentials.string());
  EXPECT_EQ(given.Get("app_secret"), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(given.Get("encoding_aes_key"), "keep");  // none given
  EXPECT_EQ(given.emptyCredentials(), std::vector<std::string>{"encoding_aes_key"});
  EXPECT_EQ(given.Get("password"), "from systemd");
  // For the Redis password, the key receives the credential file's path, not its contents.
  EXPECT_EQ(given.Get("redis_password_file"), (credentials / "redis_password").string());
  // The keys that took a credential are listed in this order. encoding_aes_key is absent because
  // its credential was empty.
  EXPECT_EQ(given.fromCredentials(),
            (std::vector<std::string>{"app_secret", "admin_password", "redis_password"}));
  const ServiceSettings none = ServiceSettings::Load(file, "");
  EXPECT_EQ(none.Get("app_secret"), "fromfile");
  EXPECT_EQ(none.Get("redis_password_file"), "/etc/x");
  EXPECT_TRUE(none.fromCredentials().empty());
  // remove_all is needed because the directory holds files; TearDown only deletes the settings
  // file.
  std::filesystem::remove_all(credentials);
}

TEST_F(ServiceSettingsTest, WhatTheTestsWriteIsWhatTheProgramReads) {
  MovieServices movie{"http://1", "http://2", "http://3", "http://4", "555", "abcd", {}};
  CouponServices coupon;
  coupon.itemHosts = {"h1", "h2", "h3", "h4"};
  int n = 0;
  // Each coupon key gets its own "valueN". A key that landed in the wrong member would then fail
  // the comparison below.
  for (const ServiceKey& k : kServiceKeys) {
    if (k.coupon != nullptr) coupon.*k.coupon = "value" + std::to_string(++n);
  }
  // testing::ServiceSections writes both structs out as sections. Reading them back unchanged
  // shows that the helper and the loader agree on key names.
  const ServiceSettings s = LoadFrom(testing::ServiceSections(&movie, &coupon));
  EXPECT_EQ(s.Movie().videoSearch, movie.videoSearch);
  EXPECT_EQ(s.Movie().catalogueAccount, movie.catalogueAccount);
  EXPECT_EQ(s.Coupon().itemHosts, coupon.itemHosts);
  for (const ServiceKey& k : kServiceKeys) {
    if (k.coupon != nullptr) {
      EXPECT_EQ(s.Coupon().*k.coupon, coupon.*k.coupon) << k.key;
    }
  }
}

}  // namespace
}  // namespace qf
