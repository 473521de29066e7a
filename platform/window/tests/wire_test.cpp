// The frames and directory entries that other processes hand us.
#include <gtest/gtest.h>

#include "platform/window/remote_wire.h"

namespace wire = platform::window_detail::wire;

namespace {

// Checks binary frames and text directory entries in both directions: what the encoders write must
// decode to the same fields, and damaged input must be refused with a message that names the
// problem. Frames pass two stages, a FrameReader that cuts the byte stream into frames and checks
// their header, then a decoder that checks the body. sampleSend() builds the valid request that
// one test splits into chunks and another damages, so the byte offsets used there depend on its
// layout.
std::vector<uint8_t> sampleSend() {
  wire::Request r;
  r.kind = wire::kSend;
  r.sequence = 9;
  r.window = 0x10010;
  r.message = 0x4A;
  r.wParam = 0x1122334455667788ull;
  r.lParam = -2;
  r.copyTag = 1124;
  r.hasCopyData = true;
  r.payload = {'h', 'i', 0};
  return wire::encodeRequest(r);
}

TEST(WindowWire, RequestsSurviveAnySplitIntoChunks) {
  std::vector<uint8_t> stream = sampleSend();
  wire::Request show;
  show.kind = wire::kShow;
  show.sequence = 10;
  show.window = 77;
  show.command = -1;
  auto more = wire::encodeRequest(show);
  stream.insert(stream.end(), more.begin(), more.end());
  // A chunk of 1 puts a break at every byte boundary, while stream.size() delivers both frames in
  // one feed.
  for (size_t chunk : {size_t{1}, size_t{5}, size_t{16}, stream.size()}) {
    wire::FrameReader reader;
    std::vector<wire::Request> got;
    for (size_t at = 0; at < stream.size(); at += chunk) {
      reader.feed(stream.data() + at, std::min(chunk, stream.size() - at));
      wire::Frame f;
      std::string error;
      // One feed may complete no frame, one or two, so the reader is asked until it has no more.
      // An error also ends this loop and then shows up as a wrong count below.
      while (reader.next(&f, &error) == wire::FrameReader::Result::kFrame) {
        wire::Request r;
        ASSERT_TRUE(wire::decodeRequest(f, &r, &error)) << error;
        got.push_back(r);
      }
    }
    ASSERT_EQ(got.size(), 2u) << chunk;
    EXPECT_EQ(got[0].window, 0x10010u);
    EXPECT_EQ(got[0].message, 0x4Au);
    EXPECT_EQ(got[0].wParam, 0x1122334455667788ull);
    EXPECT_EQ(got[0].lParam, -2);
    EXPECT_EQ(got[0].copyTag, 1124u);
    EXPECT_TRUE(got[0].hasCopyData);
    EXPECT_EQ(got[0].payload, (std::vector<uint8_t>{'h', 'i', 0}));
    EXPECT_EQ(got[1].kind, wire::kShow);
    EXPECT_EQ(got[1].command, -1);
  }
  wire::Frame f;
  wire::FrameReader reader;
  // Negative results such as -77 must keep their sign. The calls that follow pass no error string,
  // so it has to be optional.
  auto reply = wire::encodeReply(wire::Reply{5, wire::kRefused, -77});
  reader.feed(reply.data(), reply.size());
  ASSERT_EQ(reader.next(&f, nullptr), wire::FrameReader::Result::kFrame);
  wire::Reply r;
  ASSERT_TRUE(wire::decodeReply(f, &r, nullptr));
  EXPECT_EQ(r.sequence, 5u);
  EXPECT_EQ(r.status, wire::kRefused);
  EXPECT_EQ(r.result, -77);
}

TEST(WindowWire, BadFramesAreRefusedWithAReason) {
  struct Case {
    const char* what;
    size_t offset;  // byte to change in the sample
    std::vector<uint8_t> bytes;
    const char* reason;
    bool frameLevel;  // the reader refuses it (else the request decoder)
  };
  // Values are little-endian: {2, 0} at offset 4 reads as version 2, and {9, 0, 0, 0} at offset 52
  // claims 9 payload bytes where the sample has 3.
  const Case cases[] = {
      {"magic", 0, {'X'}, "magic", true},
      {"version", 4, {2, 0}, "version 2", true},
      {"huge body", 12, {0xFF, 0xFF, 0xFF, 0x7F}, "too long", true},
      {"unknown kind", 6, {9, 0}, "kind 9", false},
      {"payload length", 52, {9, 0, 0, 0}, "says 9 payload bytes", false},
      {"flags", 48, {3, 0, 0, 0}, "unknown flags", false},
      {"payload without flag", 48, {0, 0, 0, 0}, "without the copy-data flag", false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = sampleSend();
    // Overwrites bytes in place, so the frame keeps its length and just the chosen field is wrong.
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<ptrdiff_t>(c.offset));
    wire::FrameReader reader;
    reader.feed(bytes.data(), bytes.size());
    wire::Frame f;
    std::string error;
    auto result = reader.next(&f, &error);
    if (c.frameLevel) {
      EXPECT_EQ(result, wire::FrameReader::Result::kError) << c.what;
      // The error is final: asking again without new data must not skip ahead to a frame.
      EXPECT_EQ(reader.next(&f, nullptr), wire::FrameReader::Result::kError) << c.what;
    } else {
      ASSERT_EQ(result, wire::FrameReader::Result::kFrame) << c.what;
      wire::Request r;
      EXPECT_FALSE(wire::decodeRequest(f, &r, &error)) << c.what;
    }
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.what << ": " << error;
  }
  // A short body of a fixed-size request.
  wire::Frame f;
  // Built by hand to reach the decoder without the reader. A probe body has 4 bytes, and this one
  // has 2.
  f.kind = wire::kProbe;
  f.body = {1, 2};
  wire::Request r;
  std::string error;
  EXPECT_FALSE(wire::decodeRequest(f, &r, &error));
  EXPECT_NE(error.find("2 bytes, expected 4"), std::string::npos);
}

TEST(WindowWire, DirectoryEntriesRoundTripAndBadOnesAreRefused) {
  wire::Entry e;
  e.pid = 4242;
  e.startTime = 123456789;
  e.window = 0x10011;
  e.className = u"TMDIMainWin4IPC16";
  // Entries are lines of text, so the line break and the backslash must be escaped to survive.
  e.title = u"Line one\nback\\slash \u00e9";
  e.address = "/tmp/qzpanel.x/run/wm-4242.sock";
  std::string text = wire::encodeEntry(e);
  wire::Entry back;
  std::string error;
  ASSERT_TRUE(wire::decodeEntry(text, &back, &error)) << error;
  EXPECT_EQ(back.pid, e.pid);
  EXPECT_EQ(back.startTime, e.startTime);
  EXPECT_EQ(back.window, e.window);
  EXPECT_EQ(back.className, e.className);
  EXPECT_EQ(back.title, e.title);
  EXPECT_EQ(back.address, e.address);

  struct Case {
    std::string text;
    const char* reason;
  };
  const std::string head = "qzwindow 1\n";
  // The smallest entry that is accepted, without class name or title. Most cases below spoil one
  // of its lines or add a bad one.
  const std::string good = "pid=5\nstart=1\nwindow=65552\naddress=@qz\n";
  const Case cases[] = {
      {"qzwindow 2\n" + good, "does not start"},
      {head + "pid=0\nstart=1\nwindow=65552\naddress=@qz\n", "pid = \"0\""},
      {head + "pid=99999999999\nstart=1\nwindow=65552\naddress=@qz\n", "not a process id"},
      {head + "pid=5\nstart=1\nwindow=x\naddress=@qz\n", "window = \"x\""},
      {head + "pid=5\nstart=1\nwindow=65552\naddress=relative\n", "not a socket address"},
      {head + "pid=5\nstart=1\nwindow=65552\n", "lacks"},
      {head + good + "title=a\\q\n", "badly escaped"},
      {head + good + "title=no end", "not ended"},
      {head + good + "junk\n", "without '='"},
      {head + good + std::string(wire::kMaxEntrySize, 'x'), "too long"},
  };
  // The message is checked as well as the refusal, so an entry turned down for a different reason
  // fails the test.
  for (const Case& c : cases) {
    EXPECT_FALSE(wire::decodeEntry(c.text, &back, &error)) << c.reason;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.reason << ": " << error;
  }
  // An unknown key is skipped, unlike a line without '=', so entries may gain fields that this
  // decoder does not know.
  EXPECT_TRUE(wire::decodeEntry(head + good + "later=field\n", &back, &error)) << error;
}

}  // namespace
