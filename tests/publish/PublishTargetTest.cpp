// --publish arguments: which destinations are taken, which muxer carries the program there,
// how they are shown with their secrets masked, and what is refused with what message.
#include <gtest/gtest.h>

#include "tools/record/publish/PublishTarget.h"

namespace {

using sorvo::tools::ParsePublishTarget;
using sorvo::tools::PublishTarget;

TEST(PublishTargetTest, EachSchemeGetsItsMuxerAndSecretsAreNeverShown) {
  struct Case {
    std::string text;
    PublishTarget::Kind kind;
    std::string muxer;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"rtmp://live.example.com/app/s3cr3t-key", PublishTarget::Kind::kRtmp, "flv",
       "rtmp://live.example.com/app/***"},
      {"rtmps://user:hunter2@live.example.com:443/live2/key", PublishTarget::Kind::kRtmp, "flv",
       "rtmps://user:***@live.example.com:443/live2/***"},
      {"RTMP://127.0.0.1:1935/live/a/b", PublishTarget::Kind::kRtmp, "flv",
       "rtmp://127.0.0.1:1935/live/***"},
      {"srt://10.0.0.5:9000?passphrase=topsecret123&latency=200", PublishTarget::Kind::kSrt,
       "mpegts", "srt://10.0.0.5:9000?passphrase=***&latency=200"},
      {"srt://[::1]:9000", PublishTarget::Kind::kSrt, "mpegts", "srt://[::1]:9000"},
      {"udp://239.0.0.1:1234?ttl=4", PublishTarget::Kind::kUdp, "mpegts",
       "udp://239.0.0.1:1234?ttl=4"},
      {"/var/www/live/program.m3u8", PublishTarget::Kind::kHls, "hls",
       "/var/www/live/program.m3u8"},
      {"out/LIVE.M3U8", PublishTarget::Kind::kHls, "hls", "out/LIVE.M3U8"},
  };
  for (const Case& c : cases) {
    PublishTarget target;
    std::string why;
    ASSERT_TRUE(ParsePublishTarget(c.text, &target, &why)) << c.text << ": " << why;
    EXPECT_EQ(static_cast<int>(target.kind), static_cast<int>(c.kind)) << c.text;
    EXPECT_EQ(target.Muxer(), c.muxer) << c.text;
    EXPECT_EQ(target.shown, c.shown) << c.text;
    EXPECT_EQ(target.url, c.text);
  }
}

TEST(PublishTargetTest, DestinationsThatCannotBeReachedAreRefusedWithWhatIsAccepted) {
  struct Case {
    std::string text;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"rtmp://host/app", "rtmp://HOST[:PORT]/APP/KEY"},   // no stream key
      {"rtmp://host/app/", "rtmp://HOST[:PORT]/APP/KEY"},  // an empty one
      {"rtmp://host//key", "rtmp://HOST[:PORT]/APP/KEY"},  // no application
      {"rtmp:///app/key", "rtmp://HOST[:PORT]/APP/KEY"},   // no host
      {"rtmp://host:0/app/key", "rtmp://HOST[:PORT]/APP/KEY"},
      {"rtmp://host:65536/app/key", "rtmp://HOST[:PORT]/APP/KEY"},
      {"rtmp://host:/app/key", "rtmp://HOST[:PORT]/APP/KEY"},
      {"srt://host", "srt://HOST:PORT"},  // SRT and UDP need a port
      {"srt://host:9000/path", "srt://HOST:PORT"},
      {"udp://:1234", "udp://HOST:PORT"},
      {"udp://[::1", "udp://HOST:PORT"},
      {"http://host/live.m3u8", ".m3u8"},
      {"program.mp4", ".m3u8"},
      {".m3u8", ".m3u8"},
      {"", ".m3u8"},
  };
  for (const Case& c : cases) {
    PublishTarget target;
    std::string why;
    EXPECT_FALSE(ParsePublishTarget(c.text, &target, &why)) << c.text;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.text << ": " << why;
  }
}

}  // namespace
