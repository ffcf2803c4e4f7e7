/*
 * Checks ParseCommandLine and ApplyServerSection together. It covers the built-in values and each
 * flag, a list of bad arguments that must each be refused with a non-empty error, and a [server]
 * section in a profile that fills in only what no flag set. A value in that section that the flag
 * would refuse makes the start fail, and the error names the key.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(CommandLineTest, DefaultsAndOptions) {
  std::string error;
  auto line = ParseCommandLine({}, true, error);
  ASSERT_TRUE(line);
  EXPECT_FALSE(line->headless);
  EXPECT_EQ(line->listenAddress, "0.0.0.0");
  EXPECT_EQ(line->port, 80);
  EXPECT_EQ(line->workers, 4096u);
  EXPECT_TRUE(ParseCommandLine({}, false, error)->headless);  // no display: headless
  // Port 0 is accepted here, unlike a missing, non-numeric or above-65535 port in the next test.
  line = ParseCommandLine({"--listen", "127.0.0.1", "--port", "0", "--settings", "/x.ini",
                           "--workers", "4", "--headless"},
                          true, error);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->listenAddress, "127.0.0.1");
  EXPECT_EQ(line->port, 0);
  EXPECT_EQ(line->settingsPath, "/x.ini");
  EXPECT_EQ(line->workers, 4u);
  EXPECT_TRUE(line->headless);
  EXPECT_TRUE(line->adminAddress.empty());  // off unless asked for
  // --admin takes host:port as one argument and splits it into adminAddress and adminPort.
  line = ParseCommandLine({"--admin", "127.0.0.1:9464"}, true, error);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->adminAddress, "127.0.0.1");
  EXPECT_EQ(line->adminPort, 9464);
}

TEST(CommandLineTest, BadArgumentsSayWhy) {
  // Each case must fail: a bad port, a flag missing its value, zero workers, an IPv6 or named
  // listen address, an empty settings path, an unknown flag, an admin without port or with a name
  // or bad port, and a --set with no '=' or an empty key.
  const std::vector<std::vector<std::string>> cases = {
      {"--port", "65536"},
      {"--port", "x"},
      {"--port"},
      {"--workers", "0"},
      {"--listen", "::1"},
      {"--listen", "host"},
      {"--settings", ""},
      {"--frobnicate"},
      {"--admin", "127.0.0.1"},
      {"--admin", "host:1"},
      {"--admin", "127.0.0.1:65536"},
      {"--set", "Token"},
      {"--set", "=x"},
  };
  for (const auto& args : cases) {
    std::string error;
    // args[0] tags any failure with the flag under test.
    EXPECT_FALSE(ParseCommandLine(args, false, error)) << args[0];
    EXPECT_FALSE(error.empty()) << args[0];
  }
}

// An account's settings file says where its endpoint listens; a flag given still wins, and a
// value the flag would refuse stops the start, naming the key.
TEST(CommandLineTest, TheServerSectionFillsInWhatTheFlagsLeaveOut) {
  const ProfileFile file = ProfileFile::FromContent(
      "[server]\r\nlisten=127.0.0.2\r\nport=8081\r\nadmin=127.0.0.1:9465\r\nworkers=32\r\n");
  std::string error;
  auto line =
      ParseCommandLine({"--port", "0", "--set", "Token=a", "--set", "x.y=1=2"}, false, error);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->sets, (std::vector<std::string>{"Token=a", "x.y=1=2"}));
  ASSERT_TRUE(ApplyServerSection(*line, file, error)) << error;
  EXPECT_EQ(line->listenAddress, "127.0.0.2");
  EXPECT_EQ(line->port, 0);  // the flag's
  EXPECT_EQ(line->adminAddress, "127.0.0.1");
  EXPECT_EQ(line->adminPort, 9465);
  EXPECT_EQ(line->workers, 32u);

  // A file without a [server] section leaves the parsed values as they were.
  line = ParseCommandLine({}, false, error);
  ASSERT_TRUE(
      ApplyServerSection(*line, ProfileFile::FromContent("[setting]\r\nToken=t\r\n"), error));
  EXPECT_EQ(line->port, 80);  // nothing said: the built-in values
  EXPECT_TRUE(line->adminAddress.empty());
  // A section value the flag would refuse makes ApplyServerSection return false, with "[server]
  // port" in the error.
  EXPECT_FALSE(
      ApplyServerSection(*line, ProfileFile::FromContent("[server]\r\nport=http\r\n"), error));
  EXPECT_NE(error.find("[server] port"), std::string::npos) << error;
}

}  // namespace
}  // namespace qf
