// Tag references of data-bound objects: what a reference text binds to, the registrations of the owner with
// the element tags, copies, and the element values charts read.
#include "hmi/tags/tag_ref.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "hmi/base/project_file.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi {
namespace tag_ref_test {

std::unique_ptr<CTagDatabase> MakeTable(std::initializer_list<std::u16string> names) {
  auto db = std::make_unique<CTagDatabase>();
  for (const std::u16string& name : names) {
    auto tag = std::make_unique<CTag>(std::u16string_view(name));
    tag->SetDataType(kTagTypeAnalog);
    tag->SetKind(kTagKindMemory);
    db->InsertTag(std::move(tag));
  }
  db->BindGroups(nullptr);
  return db;
}

std::string ElementNames(const CTagRef& ref) {
  std::string out;
  for (int32_t i = 0; i < ref.GetElementCount(); ++i) {
    if (i != 0) out += ' ';
    out += platform::toUtf8(ref.GetElement(i)->GetName());
  }
  return out;
}

bool Registered(const CTag* tag, int32_t kind, int32_t id) {
  const CTagDependantEntry* entry = tag->FindDependantEntry(kind);
  if (entry == nullptr) return false;
  for (int32_t v : *entry)
    if (v == id) return true;
  return false;
}

// The reference texts and the element tags they bind, in order.
TEST(TagRefBind, ReferenceTextsBindTheirElementTags) {
  std::vector<std::u16string> names;
  for (int i = 0; i < 16; ++i) names.push_back(u"Level[" + platform::fromUtf8((i < 10 ? "0" : "") + std::to_string(i)) + u"]");
  auto levels = std::make_unique<CTagDatabase>();
  for (const auto& n : names) levels->InsertTag(std::make_unique<CTag>(std::u16string_view(n)));
  for (const char16_t* n : {u"Level_Max", u"level[99]", u"Levels[3]", u"Speed", u"Tank-1", u"Pct%d%s[0]",
                            u"Pct%d%s[1]", u"Pct%d%s[2]", u"Grid[0].x", u"Grid[1].x", u"Grid[2].x", u"Lv[1]",
                            u"Lv[2]", u"Lv[3]", u"Lv[01]", u"Gap[0]", u"Gap[1]", u"Gap[3]"}) {
    levels->InsertTag(std::make_unique<CTag>(std::u16string_view(n)));
  }
  levels->BindGroups(nullptr);
  struct Case {
    const char16_t* reference;
    const char* elements;
  };
  const Case cases[] = {
      // All elements: the tags whose names begin with "Level[" (case-sensitive), in table order; not
      // Level_Max, level[99] or Levels[3].
      {u"Level[*]",
       "Level[00] Level[01] Level[02] Level[03] Level[04] Level[05] Level[06] Level[07] Level[08] Level[09] "
       "Level[10] Level[11] Level[12] Level[13] Level[14] Level[15]"},
      {u"Level[*]ignored", nullptr},  // the same 16 (checked by count below)
      // Ranges: bounds in either order, exact names before zero-filled ones.
      {u"Lv[3-1]", "Lv[1] Lv[2] Lv[3]"},
      {u"Lv[1-3]", "Lv[1] Lv[2] Lv[3]"},
      {u"Gap[0-3]", "Gap[0] Gap[1] Gap[3]"},
      {u"Level[14-17]", "Level[14] Level[15]"},
      {u"Grid[0-2].x", "Grid[0].x Grid[1].x Grid[2].x"},
      // A '%' in the name is part of the name, never a format.
      {u"Pct%d%s[2-0]", "Pct%d%s[0] Pct%d%s[1] Pct%d%s[2]"},
      {u"Pct%d%s[*]", "Pct%d%s[0] Pct%d%s[1] Pct%d%s[2]"},
      // Single names, a '-' outside brackets included.
      {u"Speed", "Speed"},
      {u"speed", "Speed"},
      {u"Tank-1", "Tank-1"},
      {u"Level[3]", "Level[03]"},
      // Nothing: unknown names, missing brackets, bad or too wide bounds.
      {u"Nope", ""},
      {u"Level*", ""},
      {u"Level[0-3", ""},
      {u"Level[a-3]", ""},
      {u"Level[0-]", ""},
      {u"Level[0-70000]", ""},
      {u"", ""},
  };
  for (const Case& c : cases) {
    CTagRef ref;
    ref.SetReference(c.reference);
    ref.Bind(levels.get(), 7, 1);
    if (c.elements == nullptr) {
      EXPECT_EQ(ref.GetElementCount(), 16) << platform::toUtf8(c.reference);
    } else {
      EXPECT_EQ(ElementNames(ref), c.elements) << platform::toUtf8(c.reference);
    }
    EXPECT_EQ(ref.GetReference(), c.reference) << "the reference text stays as it was";
  }
}

TEST(TagRefBind, OwnerIsRegisteredWithEveryElementAndMovesOnRebind) {
  auto db = MakeTable({u"A[0]", u"A[1]", u"A[2]", u"B"});
  CTagRef ref;
  ref.SetReference(u"A[0-2]");
  ref.Bind(db.get(), 7, 3);
  ASSERT_EQ(ref.GetElementCount(), 3);
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(Registered(ref.GetElement(i), 7, 3));
  EXPECT_FALSE(Registered(db->FindExact(u"B"), 7, 3));

  // A second binding under a new id takes the first registration back from every element.
  ref.Bind(db.get(), 7, 4);
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(Registered(ref.GetElement(i), 7, 3)) << i;
    EXPECT_TRUE(Registered(ref.GetElement(i), 7, 4)) << i;
  }
  EXPECT_EQ(ref.GetOwnerKind(), 7);
  EXPECT_EQ(ref.GetOwnerId(), 4);

  ref.Unbind();
  EXPECT_EQ(ref.GetElementCount(), 0);
  for (const char16_t* n : {u"A[0]", u"A[1]", u"A[2]"}) EXPECT_FALSE(Registered(db->FindExact(n), 7, 4));

  // Binding without a database finds nothing.
  ref.Bind(nullptr, 7, 5);
  EXPECT_EQ(ref.GetElementCount(), 0);
}

TEST(TagRefBind, CopyKeepsElementsButNotTheOriginalsRegistrations) {
  auto db = MakeTable({u"A[0]", u"A[1]"});
  CTagRef original;
  original.SetReference(u"A[*]");
  original.SetLabel(u"Series");
  original.SetColors(0x0000FF, 0xFF0000, 3);
  original.SetScratch(1.5);
  original.Bind(db.get(), 9, 2);
  {
    CTagRef copy;
    copy.Assign(original);
    EXPECT_EQ(copy.GetReference(), u"A[*]");
    EXPECT_EQ(copy.GetLabel(), u"Series");
    EXPECT_EQ(copy.GetColor1(), 0x0000FFu);
    EXPECT_EQ(copy.GetColor2(), 0xFF0000u);
    EXPECT_EQ(copy.GetBrushStyle(), 3);
    EXPECT_EQ(copy.GetScratch(), 1.5);
    EXPECT_EQ(copy.GetOwnerKind(), 9);
    EXPECT_EQ(copy.GetOwnerId(), 2);
    EXPECT_EQ(ElementNames(copy), "A[0] A[1]");
    EXPECT_FALSE(copy.IsRegistered());
    copy.Release();
    EXPECT_TRUE(copy.GetReference().empty());
    EXPECT_TRUE(copy.GetLabel().empty());
  }
  // The copy went; the original's owner still hears of its elements' changes.
  for (int32_t i = 0; i < 2; ++i) EXPECT_TRUE(Registered(original.GetElement(i), 9, 2)) << i;
  original.Release();
  EXPECT_FALSE(Registered(db->FindExact(u"A[0]"), 9, 2));
}

TEST(TagRefValues, ElementValuesAreTruncatedAndHeldToInt32) {
  auto db = MakeTable({u"V[0]", u"V[1]", u"V[2]", u"V[3]", u"V[4]"});
  CTagRef ref;
  ref.SetReference(u"V[*]");
  ref.Bind(db.get(), 1, 1);
  ASSERT_EQ(ref.GetElementCount(), 5);
  const double values[] = {2.9, -2.9, 1e12, -1e12, 0.0};
  for (int32_t i = 0; i < 5; ++i) ref.GetElement(i)->SetRangeLimits(-1e300, 1e300);
  for (int32_t i = 0; i < 5; ++i) ref.GetElement(i)->SetValue(values[i]);
  EXPECT_EQ(ref.GetElementValue(0), 2);
  EXPECT_EQ(ref.GetElementValue(1), -2);
  EXPECT_EQ(ref.GetElementValue(2), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(ref.GetElementValue(3), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(ref.GetElementValue(5), 0) << "the index must be below the count";
  EXPECT_EQ(ref.GetElementValue(-1), 0);
  EXPECT_EQ(TruncateTagValue(std::nan("")), 0);
  EXPECT_EQ(TruncateTagValue(INFINITY), std::numeric_limits<int32_t>::max());

  CTagRef missing;
  missing.SetReference(u"Nope");
  missing.Bind(db.get(), 1, 1);
  EXPECT_EQ(missing.GetElementCount(), 0);
  EXPECT_EQ(missing.GetElementValue(0), 0);
}

// The panel-file form in both forms of the project files.
TEST(TagRefRead, ReadsReferenceLabelColoursAndStyle) {
  qztest::TempPanel panel;
  {
    std::FILE* f = std::fopen((panel.root() / "Ref.txt").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("\"Level[0-3]\" \"Tank \\\"A\\\"\" 4294967295 255 5\n", f);
    std::fclose(f);
  }
  CProjectFile file(u"\\Ref.txt", kOpenRead | kOpenExisting, 3, kEncodingAnsi);
  ASSERT_TRUE(file.IsOpen());
  CTagRef ref;
  ref.Read(file);
  EXPECT_EQ(ref.GetReference(), u"Level[0-3]");
  EXPECT_EQ(ref.GetLabel(), u"Tank \"A\"");
  EXPECT_EQ(ref.GetColor1(), 0xFFFFFFFFu);
  EXPECT_EQ(ref.GetColor2(), 255u);
  EXPECT_EQ(ref.GetBrushStyle(), 5);
  EXPECT_EQ(ref.GetElementCount(), 0);
}

}  // namespace tag_ref_test
}  // namespace hmi
