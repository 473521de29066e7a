// Indexed (array) tags: parsing of the index group, binding to the element range and resolution of the
// element that the index tags select, on small tables and on the generated tag file.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hmi/base/project_file.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "hmi/tags/tag_file_loader.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace {

namespace fs = std::filesystem;
using hmi::CTag;
using hmi::CTagDatabase;

std::u16string U(const std::string& s) { return platform::fromUtf8(s); }
std::string NameOf(const CTag* tag) { return tag ? platform::toUtf8(tag->GetName()) : "(none)"; }

std::string Padded(int value, int width) {
  std::string digits = std::to_string(value);
  return std::string(width > static_cast<int>(digits.size()) ? width - digits.size() : 0, '0') + digits;
}

// A table of the named tags, each valued by its position in `names`, with ids assigned and every
// indexed tag (a name with a symbolic bracket) bound as the start-up binds it.
class IndexedTable {
 public:
  explicit IndexedTable(const std::vector<std::string>& names) {
    db_ = std::make_unique<CTagDatabase>();
    for (size_t i = 0; i < names.size(); ++i) {
      auto tag = std::make_unique<CTag>(std::u16string_view(U(names[i])));
      tag->SetDataType(hmi::kTagTypeAnalog);
      const size_t open = names[i].find('[');
      tag->SetIndexed(open != std::string::npos && std::isupper(static_cast<unsigned char>(names[i][open + 1])));
      tag->SetValue(static_cast<double>(i));
      db_->InsertTag(std::move(tag));
    }
    for (int32_t id : db_->BindGroups(nullptr)) db_->GetTag(id)->BindIndexed(db_.get());
  }
  CTag& operator[](const std::string& name) {
    CTag* tag = db_->FindExact(U(name));
    EXPECT_NE(tag, nullptr) << name;
    return *tag;
  }
  void Set(const std::string& name, double value) { (*this)[name].SetValue(value); }
  CTagDatabase& db() { return *db_; }

 private:
  std::unique_ptr<CTagDatabase> db_;
};

std::vector<std::string> Levels(int count, int skip = -1) {
  std::vector<std::string> names{"Level[Sel]", "Sel", "Other"};
  for (int i = 0; i < count; ++i)
    if (i != skip) names.push_back("Level[" + Padded(i, 2) + "]");
  return names;
}

TEST(IndexedTagNames, HelpersFollowTheBrackets) {
  size_t open = 0, close = 0;
  EXPECT_TRUE(hmi::FindIndexBrackets(u"A[B[1]].c", &open, &close));
  EXPECT_EQ(open, 1u);
  EXPECT_EQ(close, 6u);
  EXPECT_FALSE(hmi::FindIndexBrackets(u"A[B[1].c", &open, &close));  // unbalanced
  EXPECT_FALSE(hmi::FindIndexBrackets(u"Plain", &open, &close));
  EXPECT_EQ(hmi::FindAtBracketDepth0(u"a[1,2],b", u','), 6u);
  EXPECT_EQ(hmi::FindAtBracketDepth0(u"Row[x,y]", u','), std::u16string_view::npos);
  EXPECT_TRUE(hmi::IsSymbolicIndex(u"Row,3"));
  EXPECT_FALSE(hmi::IsSymbolicIndex(u"2, 3"));
  EXPECT_EQ(hmi::MaskDotsInBrackets(u"A[S.x].B[T.y].z"), u"A[S_x].B[T_y].z");

  CTag tag(u"Pump[Sel].Cfg[K]");
  CTag::MemberReference parts;
  ASSERT_TRUE(tag.SplitMemberReference(&parts));
  EXPECT_EQ(parts.first, u"Sel");
  EXPECT_EQ(parts.second, u"");
  EXPECT_EQ(parts.member, u"K");
  EXPECT_FALSE(parts.memberIsNumber);
  CTag grid(u"Grid[Row, Col].Cfg[07]");
  ASSERT_TRUE(grid.SplitMemberReference(&parts));
  EXPECT_EQ(parts.second, u"Col");
  EXPECT_TRUE(parts.memberIsNumber);
  CTag noMember(u"Level[Sel]");
  EXPECT_FALSE(noMember.SplitMemberReference(&parts));
}

// One-dimensional arrays: the index tag's value selects the element; out-of-range, fractional, missing
// and odd indexes.
TEST(IndexedTags, OneDimensionalResolution) {
  IndexedTable t(Levels(16));
  CTag& indexed = t["Level[Sel]"];
  EXPECT_EQ(platform::toUtf8(indexed.GetElementNamePattern()), "Level[%02d]");
  EXPECT_EQ(t.db().GetTag(indexed.GetFirstElementId())->GetName(), std::u16string(u"Level[00]"));
  EXPECT_EQ(t.db().GetTag(indexed.GetLastElementId())->GetName(), std::u16string(u"Level[15]"));
  EXPECT_EQ(indexed.GetFirstDimensionSize(), 16);
  EXPECT_FALSE(indexed.IsTwoDimensional());
  ASSERT_NE(indexed.GetIndexTags(), nullptr);
  EXPECT_EQ(indexed.GetIndexTags()[0], &t["Sel"]);

  struct Case {
    double sel;
    const char* element;
  } cases[] = {
      {7, "Level[07]"}, {7.9, "Level[07]"}, {0, "Level[00]"}, {15, "Level[15]"}, {16, "(none)"},
      {-1, "(none)"},   {-0.5, "Level[00]"}, {1e300, "(none)"}, {-1e300, "(none)"},
  };
  for (const Case& c : cases) {
    t.Set("Sel", c.sel);
    SCOPED_TRACE(c.sel);
    const CTag* element = indexed.ResolveIndexed();
    EXPECT_EQ(NameOf(element), c.element);
    // Reads and writes reach the element; without one they read 0 and store nothing.
    if (element != nullptr) {
      EXPECT_EQ(indexed.GetValue(), element->GetValue());
      EXPECT_TRUE(indexed.SetValue(1000.0 + c.sel));
      EXPECT_EQ(element->GetValue(), 1000.0 + c.sel);
    } else {
      EXPECT_EQ(indexed.GetValue(), 0.0);
      EXPECT_FALSE(indexed.SetValue(5.0));
    }
  }
}

TEST(IndexedTags, MissingElementsAndUnboundTags) {
  // Level[07] missing: Sel = 7 finds nothing; the elements after the gap stand one place lower than a
  // complete array puts them, and are found all the same.
  IndexedTable t(Levels(16, 7));
  for (int sel : {0, 6, 7, 8, 14, 15, 16}) {
    t.Set("Sel", sel);
    EXPECT_EQ(NameOf(t["Level[Sel]"].ResolveIndexed()), sel == 7 || sel == 16 ? "(none)" : "Level[" + Padded(sel, 2) + "]")
        << sel;
  }

  // A numeric index is no indexed tag, whatever the file says; a name without elements stays unbound;
  // an index tag that does not exist reads as index 0.
  IndexedTable u({"Level[3]", "Level[03]", "Tank[Sel]", "Sel", "Drum[Nope]", "Drum[0]", "Drum[1]"});
  u["Level[3]"].SetIndexed(true);
  u["Level[3]"].BindIndexed(&u.db());
  EXPECT_EQ(u["Level[3]"].ResolveIndexed(), nullptr);
  EXPECT_EQ(u["Level[3]"].GetValue(), 0.0);
  EXPECT_EQ(u["Tank[Sel]"].ResolveIndexed(), nullptr);
  EXPECT_EQ(NameOf(u["Drum[Nope]"].ResolveIndexed()), "Drum[0]");
}

// Two-dimensional arrays with symbolic and numeric parts.
TEST(IndexedTags, TwoDimensionalResolution) {
  std::vector<std::string> names{"Grid[Row,Col]", "Grid[Row,3]", "Grid[Row,Nope]", "Row", "Col"};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 20; ++c) names.push_back("Grid[" + std::to_string(r) + "," + Padded(c, 2) + "]");
  IndexedTable t(names);
  CTag& grid = t["Grid[Row,Col]"];
  EXPECT_TRUE(grid.IsTwoDimensional());
  EXPECT_EQ(grid.GetFirstDimensionSize(), 4);
  EXPECT_EQ(grid.GetSecondDimensionSize(), 20);
  EXPECT_EQ(platform::toUtf8(grid.GetElementNamePattern()), "Grid[%01d,%02d]");
  struct Case {
    const char* tag;
    double row, col;
    const char* element;
  } cases[] = {
      {"Grid[Row,Col]", 2, 5, "Grid[2,05]"},  {"Grid[Row,Col]", 0, 0, "Grid[0,00]"},
      {"Grid[Row,Col]", 3, 19, "Grid[3,19]"}, {"Grid[Row,Col]", 3, 20, "(none)"},
      {"Grid[Row,Col]", 4, 0, "(none)"},      {"Grid[Row,Col]", -1, 0, "(none)"},
      {"Grid[Row,Col]", 1, -1, "(none)"},     {"Grid[Row,3]", 2, 99, "Grid[2,03]"},
      {"Grid[Row,Nope]", 2, 5, "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.row) + "," + std::to_string(c.col));
    t.Set("Row", c.row);
    t.Set("Col", c.col);
    EXPECT_EQ(NameOf(t[c.tag].ResolveIndexed()), c.element);
  }
  // Grid[Row,Nope] names a tag that does not exist: it is not set up.
  EXPECT_EQ(t["Grid[Row,Nope]"].SetupIndexed(), 0);
  EXPECT_EQ(t["Grid[Row,Col]"].SetupIndexed(), 1);
}

// A member part with its own index, padded to the width of the first index.
TEST(IndexedTags, MemberIndexes) {
  std::vector<std::string> names{"Pump[Sel].Cfg[K]", "Pump[Sel].Cfg[07]", "Pump[Sel].Cfg[Sel]", "Pump[Sel].Cfg[Gone]",
                                 "Sel", "K"};
  for (int p = 0; p < 12; ++p)
    for (int c = 0; c < 12; ++c) names.push_back("Pump[" + Padded(p, 2) + "].Cfg[" + Padded(c, 2) + "]");
  IndexedTable t(names);
  EXPECT_EQ(platform::toUtf8(t["Pump[Sel].Cfg[K]"].GetElementNamePattern()), "Pump[%02d].Cfg[%02d]");
  struct Case {
    const char* tag;
    double sel, k;
    const char* element;
  } cases[] = {
      {"Pump[Sel].Cfg[K]", 2, 5, "Pump[02].Cfg[05]"},      {"Pump[Sel].Cfg[K]", 11, 11, "Pump[11].Cfg[11]"},
      {"Pump[Sel].Cfg[K]", 2, 12, "(none)"},               {"Pump[Sel].Cfg[K]", 12, 0, "(none)"},
      {"Pump[Sel].Cfg[07]", 3, 0, "Pump[03].Cfg[07]"},     {"Pump[Sel].Cfg[Sel]", 4, 9, "Pump[04].Cfg[04]"},
      {"Pump[Sel].Cfg[Gone]", 6, 9, "Pump[06].Cfg[06]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.sel) + "," + std::to_string(c.k));
    t.Set("Sel", c.sel);
    t.Set("K", c.k);
    EXPECT_EQ(NameOf(t[c.tag].ResolveIndexed()), c.element);
  }
}

// Binding links every element and the indexed tag both ways under kind 8000.
TEST(IndexedTags, BindingLinksElementsBothWays) {
  IndexedTable t(Levels(3));
  CTag& indexed = t["Level[Sel]"];
  const auto* entry = indexed.FindDependantEntry(hmi::kDependantIndexed);
  ASSERT_NE(entry, nullptr);
  std::vector<int32_t> ids(entry->begin(), entry->end());
  EXPECT_EQ(ids, (std::vector<int32_t>{t["Level[00]"].GetId(), t["Level[01]"].GetId(), t["Level[02]"].GetId()}));
  for (const char* element : {"Level[00]", "Level[01]", "Level[02]"}) {
    const auto* back = t[element].FindDependantEntry(hmi::kDependantIndexed);
    ASSERT_NE(back, nullptr) << element;
    EXPECT_EQ(std::vector<int32_t>(back->begin(), back->end()), std::vector<int32_t>{indexed.GetId()});
  }
  EXPECT_EQ(t["Sel"].FindDependantEntry(hmi::kDependantIndexed), nullptr);
}

// The generated tag file: the start-up steps bind its indexed tags (a '%' in a name is no format).
TEST(IndexedTags, GeneratedTagFileBindsAtStartup) {
  hmi::CStringTable::Load();
  qztest::TempPanel panel;
  const fs::path dir = panel.root() / "Flash Storage" / "Project";
  fs::create_directories(dir);
  fs::copy_file(fs::path(QZ_PROJGEN_TAGS_DIR) / "bin" / "V304" / "Tags.bin", dir / "Tags.bin");
  struct Host : hmi::TagStartupHost {
    std::u16string GetTagsFilePath() override { return u"\\Flash Storage\\Project\\Tags.bin"; }
    bool IsIoSimulated() override { return true; }
  } host;
  std::unique_ptr<CTagDatabase> db;
  ASSERT_TRUE(hmi::LoadTagDatabase(host, db));
  hmi::BindTagsToGroups(host, *db);
  auto tag = [&](const char16_t* name) -> CTag& { return *db->FindExact(name); };
  tag(u"Sel").SetValue(1);
  EXPECT_EQ(NameOf(tag(u"Level[Sel]").ResolveIndexed()), "Level[01]");
  EXPECT_EQ(tag(u"Level[Sel]").GetValue(), 101.0);
  EXPECT_EQ(NameOf(tag(u"Pct%d%s[Sel]").ResolveIndexed()), "Pct%d%s[1]");
  EXPECT_EQ(tag(u"Pct%d%s[Sel]").GetValue(), 301.0);
  EXPECT_EQ(platform::toUtf8(tag(u"Pct%d%s[Sel]").GetElementNamePattern()), "Pct%%d%%s[%01d]");
  tag(u"Row").SetValue(1);
  tag(u"Col").SetValue(0);
  EXPECT_EQ(tag(u"Grid[Row,Col]").GetValue(), 210.0);
  hmi::CStringTable::Free();
}

}  // namespace
