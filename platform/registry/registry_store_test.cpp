/*
 * Checks the text form of the registry store in both directions, on trees held only in memory. One
 * test builds a tree by hand, writes it, parses the text and compares the second writing and the
 * values of one well-filled key. Another parses text laid out more loosely, and the last feeds
 * malformed text and checks the line number and message of each refusal.
 */
#include "platform/registry/registry_store.h"

#include <gtest/gtest.h>

#include "platform/text/utf.h"

namespace platform::registry {
namespace {

// The reference returned stays valid when the parent gains more children, because the vector holds
// pointers to the nodes and not the nodes themselves.
Node& addChild(Node& parent, std::u16string name, std::u16string className = {}, uint64_t time = 0) {
  auto node = std::make_unique<Node>();
  node->name = std::move(name);
  node->className = std::move(className);
  node->lastWrite = time;
  parent.children.push_back(std::move(node));
  return *parent.children.back();
}

// Takes ints so that a byte such as 0xFF can be listed without a narrowing error. Zero bytes are
// kept, unlike in a string literal read up to its terminator.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

TEST(RegistryStore, RoundTripKeepsEveryByte) {
  Node root;
  root.values.push_back({u"", 4, bytes({1, 0, 0, 0})});
  Node& software = addChild(root, u"Software", u"", 132223104000000000ULL);
  Node& joinery = addChild(addChild(software, u"Halden"), u"Joinery", u"class \"q\" \\ x", 1);
  joinery.values.push_back({u"Number", 4, bytes({0xFF, 0xFF, 0xFF, 0xFF})});
  // Two bytes do not fit the "num:" form, which stands for exactly four, so type 4 alone must not
  // decide how the data is written.
  joinery.values.push_back({u"Short number", 4, bytes({1, 2})});
  joinery.values.push_back({u"Text", 1, toUtf16Le(u"Größe \"quoted\" \\ path\n\ttab") + bytes({0, 0})});
  // Without a terminating zero unit this is not what "str:" stands for; parsing that form would
  // add two bytes. The three bytes of the next value are not even whole UTF-16 units.
  joinery.values.push_back({u"NoTerminator", 1, toUtf16Le(u"abc")});
  joinery.values.push_back({u"Odd", 1, bytes({0x41, 0, 0})});
  // The explicit length 5 keeps the zero units inside the text; with the two bytes added the data
  // is 12 bytes.
  joinery.values.push_back({u"Multi", 7, toUtf16Le(std::u16string(u"a\0bc\0", 5)) + bytes({0, 0})});
  joinery.values.push_back({u"Expand", 2, toUtf16Le(u"%WINDIR%") + bytes({0, 0})});
  joinery.values.push_back({u"Empty", 3, ""});
  joinery.values.push_back({u"Blob", 3, bytes({0, 0x80, 0xFF, 0x0A})});
  joinery.values.push_back({u"Odd type", 0x12345678u, bytes({9})});
  joinery.values.push_back({std::u16string(u"lone \xD800 surrogate \x01"), 1, bytes({0, 0})});
  addChild(joinery, u"key with spaces and / slash");
  addChild(root, u"Ünïcödé ключ");

  const std::string text = writeStore(root);
  Node back;
  StoreError error;
  ASSERT_TRUE(parseStore(text, back, &error)) << error.line << ": " << error.message << "\n" << text;
  // Equal text covers the keys not looked at below. It would miss anything the writer drops both
  // times, so the values are compared with the originals too.
  EXPECT_EQ(writeStore(back), text);
  Node* j = back.child(u"SOFTWARE")->child(u"halden")->child(u"JOINERY");
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->className, u"class \"q\" \\ x");
  EXPECT_EQ(j->lastWrite, 1u);
  ASSERT_EQ(j->values.size(), joinery.values.size());
  for (size_t i = 0; i < j->values.size(); ++i) {
    EXPECT_EQ(j->values[i].name, joinery.values[i].name);
    EXPECT_EQ(j->values[i].type, joinery.values[i].type);
    EXPECT_EQ(j->values[i].data, joinery.values[i].data) << toUtf8(j->values[i].name);
  }
}

TEST(RegistryStore, ReadsHandWrittenText) {
  // Mixes both line endings, runs of spaces and trailing spaces. The last line names a key that
  // the first key line already made as a parent: its time and class must be taken over, not
  // refused as a duplicate.
  const std::string text =
      "qzreg 1\r\n"
      "# written by hand\r\n"
      "\r\n"
      "key \"Software\\\\Halden\\\\Joinery\\\\Configuration\\\\Vexil\" 5 \"\"\r\n"
      "value \"WebServerPort\"   1   str:\"8080 and spaces\"  \r\n"
      "value \"Enabled\" 4 num:1\n"
      "key \"Software\\\\Halden\" 7 \"made earlier as a parent\"\n";
  Node root;
  StoreError error;
  ASSERT_TRUE(parseStore(text, root, &error)) << error.line << ": " << error.message;
  Node* halden = root.child(u"software")->child(u"halden");
  EXPECT_EQ(halden->lastWrite, 7u);
  Node* vexil = halden->child(u"joinery")->child(u"configuration")->child(u"vexil");
  ASSERT_NE(vexil, nullptr);
  // The parser adds the terminator itself: 15 characters give 30 bytes, then two zero bytes.
  EXPECT_EQ(vexil->value(u"webserverport")->data, toUtf16Le(u"8080 and spaces") + std::string(2, '\0'));
  EXPECT_EQ(vexil->value(u"Enabled")->data, std::string("\1\0\0\0", 4));
}

TEST(RegistryStore, RejectsCorruptTextWithItsLine) {
  struct Case {
    std::string text;
    size_t line;
    const char* message;  // part of the message
  } cases[] = {
      {"", 0, "empty"},
      {"REGEDIT4\n", 1, "not a registry store"},
      {"qzreg 1\nkey \"A\" 1 \"\"\nvalue \"x\" 4 num:4294967296\n", 3, "bad number"},
      {"qzreg 1\nvalue \"x\" 3 hex:abc\n", 2, "odd number"},
      {"qzreg 1\nvalue \"x\" 3 hex:zz\n", 2, "bad hex"},
      {"qzreg 1\nvalue \"x\" 1 str:\"open\n", 2, "not closed"},
      {"qzreg 1\nvalue \"x\" 1 str:\"a\" tail\n", 2, "after the string"},
      {"qzreg 1\nvalue \"x\\q\" 1 hex:\n", 2, "unknown escape"},
      {"qzreg 1\nvalue \"\\u12\" 1 hex:\n", 2, "\\u escape"},
      {"qzreg 1\nvalue \"\xC3(\" 1 hex:\n", 2, "UTF-8"},
      {"qzreg 1\nvalue \"x\" 1 text:abc\n", 2, "unknown data form"},
      {"qzreg 1\nvalue \"x\" one hex:\n", 2, "value type"},
      {"qzreg 1\nvalue \"x\" 1\n", 2, "data missing"},
      {"qzreg 1\nvalue \"x\" 3 hex:00 more\n", 2, "after the value data"},
      {"qzreg 1\nvalue \"x\" 3 hex:00\nvalue \"X\" 3 hex:\n", 3, "appears twice"},
      {"qzreg 1\nkey \"A\\\\\\\\B\" 1 \"\"\n", 2, "empty name"},
      {"qzreg 1\nkey \"\" 1 \"\"\n", 2, "empty key path"},
      {"qzreg 1\nkey \"A\" x \"\"\n", 2, "key time"},
      {"qzreg 1\nkey \"A\" 1\n", 2, "key class"},
      {"qzreg 1\nkey \"A\" 1 \"\"\nkey \"a\" 2 \"\"\n", 3, "appears twice"},
      {"qzreg 1\nkey \"" + std::string(256, 'k') + "\" 1 \"\"\n", 2, "longer than 255"},
      {"qzreg 1\n\nbogus line\n", 3, "unknown line kind"},
  };
  for (const auto& c : cases) {
    Node root;
    // A value left from before shows that a failed parse also clears the root.
    root.values.push_back({u"stale", 1, ""});
    StoreError error;
    EXPECT_FALSE(parseStore(c.text, root, &error)) << c.text;
    EXPECT_EQ(error.line, c.line) << c.text;
    EXPECT_NE(error.message.find(c.message), std::string::npos) << c.text << " -> " << error.message;
    EXPECT_TRUE(root.values.empty() && root.children.empty());
  }
}

}  // namespace
}  // namespace platform::registry
