// The remote-target packet: reset and data length, bounded texts and words, the two sub-records, and the
// receive with keep-alives and lengths that no packet can have.
#include "remote/shared/vexil_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace remote {
namespace {

// A byte stream read as the socket layer would: exact reads, false at its end.
struct Stream {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  void Word(uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  void Packet(const VexilPacket& packet) {
    bytes.insert(bytes.end(), packet.Bytes(), packet.Bytes() + packet.TotalLength());
  }
  VexilReader Reader() {
    return [this](void* data, size_t size) {
      if (size > bytes.size() - at) return false;
      std::memcpy(data, bytes.data() + at, size);
      at += size;
      return true;
    };
  }
};

TEST(VexilPacket, ResetAndDataLengthSetTheHeaderWords) {
  VexilPacket packet;
  packet.SetWord(100, 77);
  packet.SetWord(kVexilZero, 9);
  packet.Reset();
  EXPECT_EQ(packet.Word(100), 0u);
  EXPECT_EQ(packet.Word(kVexilOne), 1u);
  for (size_t at : {kVexilLength, kVexilLengthCopy1, kVexilLengthCopy2}) EXPECT_EQ(packet.Word(at), 840u);
  EXPECT_TRUE(packet.SetDataLength(kVexilMaxData));
  for (size_t at : {kVexilLength, kVexilLengthCopy1, kVexilLengthCopy2}) EXPECT_EQ(packet.Word(at), 16384u);
  EXPECT_FALSE(packet.SetDataLength(kVexilMaxData + 1));
  EXPECT_EQ(packet.TotalLength(), 16384u);
  // Words past the buffer read as 0 and are not written.
  packet.SetWord(kVexilPacketSize - 2, 5);
  EXPECT_EQ(packet.Word(kVexilPacketSize - 2), 0u);
  EXPECT_EQ(packet.Word(kVexilPacketSize - 4), 0u);
}

TEST(VexilPacket, TextsAreReadOnlyWithinTheirBounds) {
  VexilPacket packet;
  ASSERT_TRUE(packet.SetText(48, u"\\Flash Storage\\x.txt"));
  EXPECT_EQ(packet.Text(48, 259), u"\\Flash Storage\\x.txt");
  EXPECT_EQ(packet.Text(48, 20), u"\\Flash Storage\\x.txt");  // exactly the most characters
  EXPECT_EQ(packet.Text(48, 19), std::nullopt);                // one more than allowed
  EXPECT_EQ(packet.Text(48, 259, 48 + 20 * 2), std::nullopt);  // the terminator lies past the limit
  // A text that would pass its limit is not written.
  EXPECT_FALSE(packet.SetText(kVexilPacketSize - 4, u"ab"));
  EXPECT_FALSE(packet.SetText(830, u"abcdef", kVexilFixedSize));
  EXPECT_TRUE(packet.SetText(830, u"abcd", kVexilFixedSize));
  // Characters up to the packet's end without a terminator: refused, not read past the end.
  std::vector<uint8_t> fill(64, 'a');
  ASSERT_TRUE(packet.CopyIn(kVexilPacketSize - fill.size(), fill.data(), fill.size()));
  EXPECT_EQ(packet.Text(kVexilPacketSize - fill.size(), 10000), std::nullopt);
  EXPECT_EQ(packet.Text(kVexilPacketSize + 2, 10), std::nullopt);
}

TEST(VexilPacket, FindDataAndTextSlotsKeepTheirLayout) {
  VexilPacket packet;
  VexilFindData entry;
  entry.attributes = 0x20;
  entry.creationTime = 0x0102030405060708ull;
  entry.accessTime = 2;
  entry.writeTime = 3;
  entry.sizeHigh = 1;
  entry.sizeLow = 40000;
  entry.name = std::u16string(300, u'n');  // cut to 259
  WriteFindData(packet, 32, entry);
  EXPECT_EQ(packet.Word(32), 0x20u);
  EXPECT_EQ(packet.Word(36), 0x05060708u);
  EXPECT_EQ(packet.Word(40), 0x01020304u);
  EXPECT_EQ(packet.Word(32 + 32), 40000u);
  EXPECT_EQ(packet.Word(32 + 36) & 0xFFFF, u'n');
  EXPECT_EQ(packet.Word(32 + 36 + 259 * 2) & 0xFFFF, 0u);
  const VexilFindData back = ReadFindData(packet, 32);
  EXPECT_EQ(back.name, std::u16string(259, u'n'));
  EXPECT_EQ(back.creationTime, entry.creationTime);
  EXPECT_EQ(back.sizeLow, 40000u);
  // An empty entry is all zeros.
  WriteFindData(packet, 32, VexilFindData{});
  for (size_t at = 32; at < 32 + kVexilFindDataSize; at += 4) ASSERT_EQ(packet.Word(at), 0u) << at;

  WriteTextSlot(packet, 234, "alice");
  EXPECT_EQ(packet.Word(234) & 0xFFFF, 1u);
  EXPECT_EQ(packet.Word(234) >> 16, 5u);
  EXPECT_EQ(ReadTextSlot(packet, 234), "alice");
  WriteTextSlot(packet, 234, std::string(300, 'x'));
  EXPECT_EQ(ReadTextSlot(packet, 234), std::string(197, 'x'));
  // A slot whose 198 bytes hold no 0 is measured to its end.
  std::vector<uint8_t> full(kVexilTextSlotText, 'y');
  packet.CopyIn(436 + 4, full.data(), full.size());
  EXPECT_EQ(ReadTextSlot(packet, 436), std::string(198, 'y'));
}

TEST(VexilPacket, ReceiveSkipsKeepAlivesAndRefusesImpossibleLengths) {
  VexilPacket request;
  request.SetCommand(static_cast<uint32_t>(VexilCommand::kGetVersion));
  request.SetText(72, u"data");
  request.SetDataLength(10);
  struct Case {
    const char* name;
    std::vector<uint32_t> keepAlives;
    uint32_t length;  // 0: the packet's own
    VexilReceive outcome;
  };
  const Case cases[] = {
      {"a packet", {}, 0, VexilReceive::kPacket},
      {"three keep-alives first", {4, 4, 4}, 0, VexilReceive::kPacket},
      {"length 5", {}, 5, VexilReceive::kBadLength},
      {"length 839", {4}, 839, VexilReceive::kBadLength},
      {"length 16385", {}, 16385, VexilReceive::kBadLength},
      {"length 0", {}, 0xFFFFFFFF, VexilReceive::kBadLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream stream;
    for (uint32_t k : c.keepAlives) stream.Word(k);
    if (c.length == 0) {
      stream.Packet(request);
    } else {
      stream.Word(c.length == 0xFFFFFFFF ? 0 : c.length);
      stream.bytes.resize(stream.bytes.size() + 900, 0);
    }
    VexilPacket received;
    received.SetWord(900, 0xDEAD);  // left from an earlier packet
    EXPECT_EQ(ReceiveVexilPacket(stream.Reader(), received), c.outcome);
    if (c.outcome == VexilReceive::kPacket) {
      EXPECT_EQ(std::memcmp(received.Bytes(), request.Bytes(), request.TotalLength()), 0);
      EXPECT_EQ(received.Word(900), 0u);
    }
  }
  // A stream that ends inside a packet, or before any word, is closed.
  Stream cut;
  cut.Packet(request);
  cut.bytes.resize(cut.bytes.size() - 1);
  VexilPacket received;
  EXPECT_EQ(ReceiveVexilPacket(cut.Reader(), received), VexilReceive::kClosed);
  Stream empty;
  EXPECT_EQ(ReceiveVexilPacket(empty.Reader(), received), VexilReceive::kClosed);
}

}  // namespace
}  // namespace remote
