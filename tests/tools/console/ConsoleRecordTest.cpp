// The console of a real sorvo-record session: three cameras of one colour each (lavfi
// sources), every endpoint through real sockets, the program switched and checked in the
// decoded director.mp4, marks in the summary, stop; then a real browser (headless Chromium)
// watching the same kind of session until the recorder is stopped under it.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>

#include "BrowserRun.h"
#include "ConsoleClient.h"
#include "ConsoleTestSupport.h"
#include "ToolProcess.h"
#include "TslReceiver.h"
#include "common/LoopbackClient.h"
#include "common/MediaProbe.h"
#include "common/TestAppDir.h"
#include "common/WaitUntil.h"

namespace {

using namespace sorvo::test;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kRecordProgram = SORVO_RECORD_PROGRAM;

// The cameras: red, green and blue fields under a light grid, ten pictures a second.
const std::vector<std::vector<int>> kColours = {{200, 50, 50}, {50, 160, 70}, {50, 80, 200}};
std::string CameraSource(const std::vector<int>& rgb, const std::string& rate) {
  char colour[16];
  std::snprintf(colour, sizeof(colour), "0x%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
  return std::string("lavfi:color=c=") + colour + ":s=320x180:r=" + rate +
         ",drawgrid=w=40:h=40:t=2:c=white@0.35";
}

// Which camera a decoded director picture shows (by the mean colour of its middle, in
// limited-range YUV as the file holds it), or -1.
int CameraShown(const Picture& picture) {
  double y = 0, u = 0, v = 0;
  int n = 0, c = 0;
  for (int row = picture.height / 4; row < picture.height * 3 / 4; ++row)
    for (int column = picture.width / 4; column < picture.width * 3 / 4; ++column, ++n)
      y += picture.y[row * picture.width + column];
  const int chromaWidth = (picture.width + 1) / 2;
  for (int row = picture.height / 8; row < picture.height * 3 / 8; ++row)
    for (int column = picture.width / 8; column < picture.width * 3 / 8; ++column, ++c) {
      u += picture.u[row * chromaWidth + column];
      v += picture.v[row * chromaWidth + column];
    }
  y /= n;
  u /= c;
  v /= c;
  for (size_t camera = 0; camera < kColours.size(); ++camera) {
    const std::vector<uint8_t> expected =
        SolidYuvPicture(2, 2, kColours[camera][0], kColours[camera][1], kColours[camera][2]);
    // Y, then U and V of a 2 x 2 picture.
    if (std::abs(y - expected[0]) < 25 && std::abs(u - expected[4]) < 20 &&
        std::abs(v - expected[5]) < 20)
      return static_cast<int>(camera);
  }
  return -1;
}

// The director's pictures with their times, in order.
std::vector<std::pair<double, int>> DirectorCut(const std::string& path) {
  const ProbedFile file = ProbeFile(path, /*keepPictures=*/true);
  std::vector<std::pair<double, int>> cut;
  if (!file.opened || file.streams.empty())
    return cut;
  std::vector<double> times;
  for (const ProbedPacket& packet : file.PacketsOf(0))
    times.push_back(packet.ptsSeconds);
  std::sort(times.begin(), times.end());
  const std::vector<Picture>& pictures = file.streams[0].pictures;
  for (size_t i = 0; i < pictures.size() && i < times.size(); ++i)
    cut.emplace_back(times[i], CameraShown(pictures[i]));
  return cut;
}

// Camera 0 up to about `switchTime`, camera `to` from about then: the first picture of
// `to` lies within a second of it, and the cut holds only those two.
void ExpectSwitchInFile(const std::string& path, double switchTime, int to) {
  const std::vector<std::pair<double, int>> cut = DirectorCut(path);
  ASSERT_GT(cut.size(), 20u);
  double first = -1;
  for (const auto& [time, camera] : cut) {
    if (camera == to && first < 0)
      first = time;
    if (time < switchTime - 1) {
      EXPECT_EQ(camera, 0) << "at " << time << " s";
    }
    if (time > switchTime + 1) {
      EXPECT_EQ(camera, to) << "at " << time << " s";
    }
  }
  EXPECT_NEAR(first, switchTime, 1.0);
}

class ConsoleRecordTest : public ::testing::Test {
 protected:
  void StartRecorder(const std::vector<std::string>& extra = {},
                     const std::string& seconds = "0",
                     const std::string& fps = "10",
                     const std::vector<std::string>& names = {}) {
    const int base = FreePortBase(10);
    ASSERT_GT(base, 0);
    out = dir.File("session");
    summaryPath = dir.File("summary.json");
    std::vector<std::string> args = {
        "--seconds", seconds,          "--fps", fps,       "--director",
        "320x180",   "--switch-every", "0",     "--ports", std::to_string(base),
        "--console", "127.0.0.1:0",    "--out", out,       "--json",
        summaryPath};
    for (size_t camera = 0; camera < kColours.size(); ++camera) {
      args.push_back("--camera");
      args.push_back(CameraSource(kColours[camera], fps) +
                     (names.empty() ? "" : ",name=" + names[camera]));
    }
    args.insert(args.end(), extra.begin(), extra.end());
    recorder = std::make_unique<ToolProcess>(kRecordProgram, args, dir.path());
    ASSERT_TRUE(recorder->WaitForOutput("Console: ", 60s))
        << recorder->Stdout() << recorder->Stderr();
    const ConsoleUrl console = FindConsoleUrl(recorder->Stdout());
    ASSERT_GT(console.port, 0) << recorder->Stdout();
    url = console.url;
    port = console.port;
    token = console.token;
  }
  json Summary() const { return json::parse(ReadWholeFile(summaryPath), nullptr, false); }

  TestAppDir dir;
  std::string out;
  std::string summaryPath;
  std::unique_ptr<ToolProcess> recorder;
  std::string url;
  unsigned short port = 0;
  std::string token;
};

TEST_F(ConsoleRecordTest, EveryEndpointAgainstARecordingThatGoesOnUndisturbed) {
  StartRecorder();
  EventClient events(port, "/api/events");
  ASSERT_EQ(events.handshakeStatus(), 101);

  // The live status, once the rates have been measured.
  json status;
  ASSERT_TRUE(WaitUntil([&] {
    status = Get(port, "/api/status").Json();
    return status.is_object() && status["sinks"].size() == 5 &&
           status["sinks"][0]["framesPerSecond"].get<double>() > 0;
  })) << status.dump();
  EXPECT_EQ(status["state"], "recording");
  for (int camera = 0; camera < 3; ++camera) {
    const json& sink = status["sinks"][camera];
    EXPECT_EQ(sink["name"], "camera" + std::to_string(camera));
    EXPECT_EQ(sink["width"], 320);
    EXPECT_EQ(sink["height"], 180);
    EXPECT_EQ(sink["signal"], "live");
    EXPECT_NE(sink["source"].get<std::string>().find("lavfi"), std::string::npos);
  }
  EXPECT_EQ(status["program"]["camera"], 0);
  EXPECT_EQ(status["files"].size(), 6u);
  EXPECT_EQ(status["sound"]["channels"].size(), 2u);

  // Each camera's thumbnail in its colour, and its picture stream.
  for (int camera = 0; camera < 3; ++camera) {
    const HttpAnswer thumbnail =
        Get(port, "/api/cameras/" + std::to_string(camera) + "/thumbnail.jpg");
    ASSERT_EQ(thumbnail.status, 200) << thumbnail.body;
    const Rgb colour = MeanColour(DecodeJpeg(thumbnail.body));
    EXPECT_TRUE(
        Near(colour,
             {1.0 * kColours[camera][0], 1.0 * kColours[camera][1], 1.0 * kColours[camera][2]}, 30))
        << camera << ": " << colour.red << " " << colour.green << " " << colour.blue;
  }
  {
    StreamClient stream(port, "/api/cameras/1/live.mjpeg");
    ASSERT_EQ(stream.status(), 200);
    for (int part = 0; part < 3; ++part)
      EXPECT_EQ(DecodeJpeg(stream.NextPart()).width, 320);
  }

  // Bad requests, each with its answer; the recording goes on.
  const std::string bearer = "Authorization: Bearer " + token;
  const std::vector<std::pair<std::string, int>> bad = {
      {Request(port, "GET", "/api/nothing"), 404},
      {Request(port, "GET", "/api/stop"), 405},
      {Request(port, "POST", "/api/program", {bearer}, "{\"camera\": "), 400},
      {Request(port, "POST", "/api/program", {bearer}, R"({"camera": 16})"), 400},
      {Request(port, "POST", "/api/program", {bearer}, R"({"camera": 3})"), 409},
      {Request(port, "POST", "/api/mark", {bearer}, std::string(100000, 'x')), 413},
      {Request(port, "POST", "/api/stop", {}, "{}"), 401},
      {Request(port, "POST", "/api/stop",
               {"Authorization: Bearer 0123456789abcdef0123456789abcdef"}, "{}"),
       403},
      {Request(port, "POST", "/api/stop", {bearer, "Origin: http://evil.example"}, "{}"), 403},
      {"POST /api/stop HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) + "\r\n" + bearer +
           "\r\nContent-Length: 0\r\n\r\n",
       421},
  };
  for (const auto& [raw, expected] : bad)
    EXPECT_EQ(Exchange(port, raw).status, expected) << raw.substr(0, 80);

  // A hundred clients come and go.
  for (int client = 0; client < 100; ++client) {
    if (client % 4 == 0) {
      EXPECT_EQ(Get(port, "/api/status").status, 200);
    } else if (client % 4 == 1) {
      EventClient page(port, "/api/events?thumbnails=1");
      EXPECT_FALSE(page.WaitForEvent("status").is_null());
    } else if (client % 4 == 2) {
      StreamClient stream(port, "/api/cameras/2/live.mjpeg");
      EXPECT_FALSE(stream.NextPart().empty());
    } else {
      LoopbackClient rude(port);
      rude.Reset();
    }
  }
  EXPECT_EQ(Get(port, "/api/status").Json()["state"], "recording");

  // Camera 2 on program, a mark, then stop.
  HttpAnswer answer = Post(port, "/api/program", R"({"camera": 2})", token);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const json switched =
      events.WaitForEvent("program", [](const json& e) { return e["camera"] == 2; });
  ASSERT_FALSE(switched.is_null());
  const double switchTime = switched["time"];
  ASSERT_FALSE(
      events
          .WaitForEvent("program",
                        [](const json& e) { return e["camera"] == 2 && !e["pending"].get<bool>(); })
          .is_null());
  // Let the director record camera 2 for a while: a few statuses later.
  ASSERT_FALSE(
      events
          .WaitForEvent("status",
                        [&](const json& s) { return s["seconds"].get<double>() > switchTime + 3; })
          .is_null());
  answer = Post(port, "/api/mark", R"({"label": "goal"})", token);
  ASSERT_EQ(answer.status, 200) << answer.body;
  const double markTime = answer.Json()["time"];
  ASSERT_EQ(Post(port, "/api/stop", "", token).status, 202);
  const json ended = events.WaitForEvent("ended");
  ASSERT_FALSE(ended.is_null());
  EXPECT_EQ(recorder->Wait(120s), 0) << recorder->Stdout() << recorder->Stderr();
  EXPECT_NE(recorder->Stdout().find("Stopping as the console asked"), std::string::npos);

  // The summary: every file good, its counters those the console showed at the end.
  const json summary = Summary();
  ASSERT_TRUE(summary.is_object());
  EXPECT_TRUE(summary["allGood"].get<bool>()) << summary.dump(2);
  const json& final = ended["status"];
  EXPECT_EQ(final["state"], "ended");
  ASSERT_EQ(final["sinks"].size(), summary["sinks"].size());
  for (size_t i = 0; i < summary["sinks"].size(); ++i) {
    const json& mine = final["sinks"][i];
    const json& theirs = summary["sinks"][i];
    for (const char* field : {"name", "source", "port", "buffersIn", "packets", "bytes", "dropped"})
      EXPECT_EQ(mine[field], theirs[field]) << theirs["name"] << " " << field;
  }
  // Nothing lost while the clients came and went: every picture in came out encoded.
  for (int camera = 0; camera < 3; ++camera)
    EXPECT_EQ(summary["sinks"][camera]["buffersIn"], summary["sinks"][camera]["packets"]);
  bool switchedInSummary = false;
  for (const json& cut : summary["switches"])
    switchedInSummary =
        switchedInSummary ||
        (cut["camera"] == 2 && std::abs(cut["time"].get<double>() - switchTime) < 0.5);
  EXPECT_TRUE(switchedInSummary) << summary["switches"];
  ASSERT_EQ(summary["marks"].size(), 1u);
  EXPECT_EQ(summary["marks"][0]["label"], "goal");
  EXPECT_NEAR(summary["marks"][0]["time"].get<double>(), markTime, 1e-4);
  ExpectSwitchInFile(out + "/director.mp4", switchTime, 2);

  // The editor's files say the same: camera 2's chapter begins where the summary's switch
  // took effect, and holds the mark.
  const ToolResult probe =
      RunTool("/usr/bin/ffprobe",
              {"-v", "error", "-show_entries", "chapter=start_time:chapter_tags=title", "-of",
               "json", out + "/director.mp4"},
              dir.path());
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  const json chapters = json::parse(probe.out, nullptr, false)["chapters"];
  double summaryTime = -1;
  for (const json& cut : summary["switches"])
    if (cut["camera"] == 2)
      summaryTime = cut["time"].get<double>();
  bool found = false;
  for (const json& chapter : chapters) {
    const std::string title = chapter["tags"]["title"];
    if (title.rfind("camera2", 0) != 0)
      continue;
    found = true;
    EXPECT_NEAR(std::stod(chapter["start_time"].get<std::string>()), summaryTime, 1e-3);
    EXPECT_NE(title.find(" goal"), std::string::npos) << title;
  }
  EXPECT_TRUE(found) << chapters;
}

// The console and the publisher both tap the director's pictures and the sound: each sees
// them, the recording still gets every one, and the console says how publishing fares.
TEST_F(ConsoleRecordTest, ThePublisherAndTheConsoleShareTheProgramAndTheSound) {
  const std::string playlist = dir.File("live/program.m3u8");
  StartRecorder({"--publish", playlist});
  EventClient events(port, "/api/events");
  ASSERT_EQ(events.handshakeStatus(), 101);

  json status;
  ASSERT_TRUE(WaitUntil([&] {
    status = Get(port, "/api/status").Json();
    if (!status.is_object() || !status["publishing"].is_string() || !status["sound"].is_object())
      return false;
    const json& peak = status["sound"]["channels"][0]["peakDb"];
    return status["publishing"].get<std::string>().find("hls live") != std::string::npos &&
           peak.is_number() && peak.get<double>() > -40;
  })) << status.dump();
  // Each destination as the page lists it.
  ASSERT_EQ(status["publish"]["outputs"].size(), 1u) << status.dump();
  EXPECT_EQ(status["publish"]["outputs"][0]["state"], "live") << status.dump();
  const json told = events.WaitForEvent(
      "error", [](const json& e) { return e["message"].get<std::string>().find("publish ") == 0; });
  EXPECT_FALSE(told.is_null());
  const HttpAnswer program = Get(port, "/api/cameras/program/thumbnail.jpg");
  ASSERT_EQ(program.status, 200) << program.body;
  const Rgb colour = MeanColour(DecodeJpeg(program.body));
  EXPECT_TRUE(Near(colour, {1.0 * kColours[0][0], 1.0 * kColours[0][1], 1.0 * kColours[0][2]}, 30))
      << colour.red << " " << colour.green << " " << colour.blue;

  ASSERT_EQ(Post(port, "/api/stop", "", token).status, 202);
  const json ended = events.WaitForEvent("ended");
  ASSERT_FALSE(ended.is_null());
  EXPECT_EQ(recorder->Wait(120s), 0) << recorder->Stdout() << recorder->Stderr();
  const json summary = Summary();
  ASSERT_TRUE(summary.is_object());
  EXPECT_TRUE(summary["allGood"].get<bool>()) << summary.dump(2);
  const json& publish = summary["publish"];
  EXPECT_GT(publish["picturesEncoded"].get<long long>(), 0) << publish.dump(2);
  // The meter showed the sound, which reached the publisher before it.
  EXPECT_GT(publish["soundSeconds"].get<double>(), 0.0) << publish.dump(2);
  EXPECT_EQ(publish["picturesIn"], summary["sinks"][3]["buffersIn"]);
  // The playlist's last segment holds both the pictures and the sound.
  std::istringstream lines(ReadWholeFile(playlist));
  std::string line, segment;
  while (std::getline(lines, line))
    if (!line.empty() && line[0] != '#')
      segment = line;
  ASSERT_FALSE(segment.empty());
  const ProbedFile probed = ProbeFile(dir.File("live/" + segment));
  ASSERT_TRUE(probed.opened);
  EXPECT_EQ(probed.streams.size(), 2u);
}

// An operator's session in a real browser: the program at its full rate, the sound in the
// ear, a camera put on preview and taken a while later (the tally lights follow at once), a
// mark, and at the end every file's read-back result on the page. The screenshots are the
// README's.
TEST_F(ConsoleRecordTest, ABrowserPreviewsTakesListensAndSeesTheFilesReadBack) {
  TslReceiver udp(false);
  TslReceiver tcp(true);
  StartRecorder({"--tally", "127.0.0.1:" + std::to_string(udp.port()), "--tally",
                 "tcp://127.0.0.1:" + std::to_string(tcp.port())},
                "600", "25", {"stage", "wide", "pulpit"});
  EventClient events(port, "/api/events");
  std::filesystem::create_directories(SORVO_ARTIFACTS_DIR);
  const std::string screenshot = std::string(SORVO_ARTIFACTS_DIR) + "/console.png";
  const std::string end = std::string(SORVO_ARTIFACTS_DIR) + "/console-end.png";
  std::filesystem::remove(screenshot);
  BrowserRun browser(
      url,
      {"--click", "2", "--take", "--live-seconds", "6", "--listen", "--mark", "from the browser",
       "--screenshot", screenshot, "--results", "--end-screenshot", end},
      dir.path());
  // The take as the console announces it, and the tally it sent.
  const json taken = events.WaitForEvent(
      "program", [](const json& e) { return e["camera"] == 2; }, std::chrono::seconds(240));
  const auto announced = TslReceiver::Clock::now();
  // The page stays open while the recorder is stopped from its terminal.
  const bool ready = browser.WaitFor("waiting-for-end");
  recorder->Signal(SIGTERM);
  const json result = browser.Finish();
  ASSERT_TRUE(ready) << browser.Output();
  ASSERT_TRUE(result.is_object()) << browser.Output();
  EXPECT_FALSE(result.contains("failure")) << result.dump(2) << browser.Output();
  EXPECT_EQ(recorder->Wait(120s), 0) << recorder->Stdout() << recorder->Stderr();
  ASSERT_FALSE(taken.is_null());

  ASSERT_EQ(result["colours"].size(), 3u) << result.dump(2);
  for (size_t camera = 0; camera < 3; ++camera)
    EXPECT_LT(ColourDistance(result["colours"][camera], kColours[camera]), 30)
        << camera << ": " << result["colours"][camera];
  EXPECT_LT(ColourDistance(result["programColourAfter"], kColours[2]), 30);
  EXPECT_EQ(result["previewAfterTake"], 0);  // the program before the take
  EXPECT_GE(result.value("programPerSecond", 0.0), 20.0) << result.dump(2);
  EXPECT_GT(result["sound"]["currentTime"].get<double>(), 2.0) << result["sound"];
  EXPECT_GT(result["sound"]["decodedBytes"].get<double>(), 0) << result["sound"];
  EXPECT_EQ(result["state"], "ended");
  EXPECT_NE(result.value("verdict", "").find("Every file read back is good"), std::string::npos)
      << result.dump(2);
  const std::string lines = result["resultLines"].dump();
  for (const char* file : {"stage.mp4", "pulpit.mp4", "director.mp4", "sound.wav"})
    EXPECT_NE(lines.find(file), std::string::npos) << lines;
  EXPECT_NE(lines.find(" s, "), std::string::npos) << lines;  // each file's length
  EXPECT_NE(result.value("banner", "").find("The session has ended"), std::string::npos);
  EXPECT_EQ(result["stateAfterClose"], "ended");
  EXPECT_EQ(SevereLogEntries(result), "");
  EXPECT_TRUE(std::filesystem::exists(screenshot));

  // Both tally receivers saw camera 2 go red and camera 0 green together, within 100 ms of
  // the console's own announcement, each camera by its name; nothing broke the protocol.
  for (const TslReceiver* receiver : {&udp, &tcp}) {
    TslReceiver::Packet cut;
    ASSERT_TRUE(receiver->FirstShowing(2, 0, announced - 5s, &cut));
    EXPECT_LT(std::chrono::abs(cut.at - announced), 100ms);
    EXPECT_EQ(cut.displays[2].text, "pulpit");
    EXPECT_EQ(cut.displays[1].rightLamp, 0);
    EXPECT_EQ(cut.displays[2].brightness, 3);
    for (const TslReceiver::Packet& packet : receiver->packets())
      EXPECT_EQ(packet.error, "");
  }

  const json summary = Summary();
  ASSERT_TRUE(summary.is_object());
  EXPECT_TRUE(summary["allGood"].get<bool>());
  ASSERT_EQ(summary["marks"].size(), 1u);
  EXPECT_EQ(summary["marks"][0]["label"], "from the browser");
  // The director's file changes at the take, three seconds after the click.
  const double take = result["switchTime"].get<double>();
  EXPECT_GT(take - result["previewTime"].get<double>(), 2.0);
  ExpectSwitchInFile(out + "/director.mp4", take, 2);
}

TEST_F(ConsoleRecordTest, ConsoleOptionsAreCheckedAndATakenAddressIsReported) {
  const ToolResult bad = RunTool(kRecordProgram, {"--console", "localhost:8040"}, dir.path());
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("not an IP address"), std::string::npos) << bad.err;
  const ToolResult weak = RunTool(kRecordProgram, {"--console-token", "short"}, dir.path());
  EXPECT_EQ(weak.exitCode, 2);
  const ToolResult both =
      RunTool(kRecordProgram, {"--no-console", "--console", "9000"}, dir.path());
  EXPECT_EQ(both.exitCode, 2);
  const ToolResult twice =
      RunTool(kRecordProgram, {"--seconds", "5", "--seconds", "9"}, dir.path());
  EXPECT_EQ(twice.exitCode, 2);
  EXPECT_NE(twice.err.find("--seconds is given 2 times"), std::string::npos) << twice.err;
  const ToolResult tiny = RunTool(kRecordProgram, {"--camera", "test:10x10"}, dir.path());
  EXPECT_EQ(tiny.exitCode, 2);
  EXPECT_NE(tiny.err.find("10x10"), std::string::npos) << tiny.err;
  EXPECT_EQ(RunTool(kRecordProgram, {"--tally", "http://10.0.0.1:80"}, dir.path()).exitCode, 2);

  // A console port in use stops a recorder that asked for it, before anything is written.
  StartRecorder();
  const std::string second = dir.File("second");
  const ToolResult taken = RunTool(kRecordProgram,
                                   {"--console", std::to_string(port), "--out", second, "--seconds",
                                    "1", "--ports", std::to_string(FreePortBase(10))},
                                   dir.path());
  EXPECT_EQ(taken.exitCode, 1);
  EXPECT_NE(taken.err.find("cannot listen on 127.0.0.1:" + std::to_string(port)), std::string::npos)
      << taken.err;
  EXPECT_FALSE(std::filesystem::exists(second));
  recorder->Signal(SIGTERM);
  EXPECT_EQ(recorder->Wait(120s), 0);
}

}  // namespace
