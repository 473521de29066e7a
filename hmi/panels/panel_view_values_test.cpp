// The value display and text display of the panel view over a memory canvas: the text written into text
// objects and buttons, the placement by alignment, the text of a tag, the text list, the table-lookup
// object and the rows of project lookup tables (texts, colours, blinking, the table tag).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/panel_value_targets.h"
#include "hmi/objects/render_scene.h"
#include "hmi/objects/shape_objects.h"
#include "hmi/objects/text_object.h"
#include "hmi/objects/translated_text.h"
#include "hmi/panels/panel.h"
#include "hmi/panels/panel_lookup.h"
#include "hmi/panels/panel_lookup_table.h"
#include "hmi/panels/panel_value_format.h"
#include "hmi/panels/panel_view.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"
#include "platform/testing/test_support.h"

namespace hmi {
namespace panel_view_values_test {

// The fixture passes this id to the view's constructor and Prepare passes it to Compile, so a
// record's expressions and the view that evaluates them name the same panel.
constexpr int32_t kPanelId = 9;
// Handed out by CanvasWindow::Handle alone, so a lookup object whose owner equals it must have
// been given it by the view through ShowLookupObject.
constexpr platform::WindowId kWindowHandle{4242};

// Stands in for a panel window without creating one. The canvas owns the device context and GetDC
// lends the same one on every call, so ReleaseDC has nothing to give back and a borrowed context
// stays valid as long as this window object.
class CanvasWindow : public IPanelViewWindow {
 public:
  CanvasWindow() : canvas_(MakeSceneCanvas(SceneOptions{})) {}
  platform::WindowId Handle() const override { return kWindowHandle; }
  platform::DeviceContext* GetDC() override { return canvas_.dc.get(); }
  void ReleaseDC(platform::DeviceContext*) override {}
  void Invalidate(const platform::Rect*, bool) override {}
  void Update() override {}
  bool IsVisible() const override { return true; }
  bool IsExcludedState() const override { return false; }
  platform::Rect ClientRect() const override { return {0, 0, 800, 600}; }
  void Destroy() override {}

 private:
  SceneCanvas canvas_;
};

// Owns the lookup tables and serves them to ShowTableRow by name. The map compares names exactly,
// case included, and an unknown name gives null, on which ShowTableRow returns 0 before it touches
// the object or the record.
class TableHost : public IPanelViewHost {
 public:
  TouchHold& GetTouchHold() override { return hold_; }
  CLookupTable* FindLookupTable(std::u16string_view name) override {
    auto it = tables.find(std::u16string(name));
    return it == tables.end() ? nullptr : it->second.get();
  }
  std::map<std::u16string, std::unique_ptr<CLookupTable>> tables;

 private:
  TouchHold hold_;
};

// A button (type 10235) as the value and text displays see it.
class TestButton : public CGraphicObject, public IButtonCaptionTarget {
 public:
  TestButton(int32_t left, int32_t top, int32_t right, int32_t bottom, std::u16string caption)
      : CGraphicObject(left, top, right, bottom), caption_(std::move(caption)) {}
  int32_t GetType() const override { return type_id::kButton; }
  std::u16string GetCaption() const override { return caption_; }
  void SetCaption(std::u16string_view text) override { caption_ = text; }
  void SetCaptionAlignment(int32_t alignment) override { alignment_ = alignment; }
  CTranslatedText& CaptionTranslation() override { return translation_; }
  // Starts outside the alignments used here (0 to 2), so a test can tell a value set through
  // SetCaptionAlignment from one never set.
  int32_t alignment_ = -1;
  std::u16string caption_;
  CTranslatedText translation_;
};

// A table-lookup object (type 10039) that records what it was handed.
class TestLookupObject : public CGraphicObject, public ITableLookupTarget {
 public:
  TestLookupObject() : CGraphicObject(0, 0, 50, 20) {}
  int32_t GetType() const override { return type_id::kTableLookup; }
  void SetOwnerWindowOnce(platform::WindowId window) override {
    // The view hands its window over on every evaluation and leaves the "once" to the object: the
    // first handle is kept and later ones are ignored, while ownerCalls still counts each call.
    if (owner == platform::kNoWindow) owner = window;
    ++ownerCalls;
  }
  void ShowLookup(std::u16string_view tableName, double value, CTag* tag) override {
    shownTable = tableName;
    shownValue = value;
    shownTag = tag;
  }
  platform::WindowId owner = platform::kNoWindow;
  int32_t ownerCalls = 0;
  std::u16string shownTable;
  // A start value that no test sets Level to, so a ShowLookup call that never came cannot pass for
  // one with the right value.
  double shownValue = -99;
  CTag* shownTag = nullptr;
};

// A rectangle with a hide request word.
class TestWordsRectangle : public CRectangleObject, public ITextDisplayWordsTarget {
 public:
  // A rectangle takes the shape branch of ShowTableRow, so only the hide request comes into play
  // here; the view writes the attribute and object words for text objects alone.
  TestWordsRectangle() : CRectangleObject(0, 0, 40, 40, 0) {}
  void SetTextAttributeWord(int32_t word) override { attributeWord = word; }
  void SetObjectTextWord(int32_t word) override { objectWord = word; }
  int32_t GetHideRequest() const override { return hideRequest; }
  void ClearHideRequest() override { hideRequest = 0; }
  int32_t attributeWord = 0;
  int32_t objectWord = 0;
  int32_t hideRequest = 0;
};

// Holds a complete view over in-memory parts: three memory tags, an owned table host and a canvas
// window. A test fills a CAnimationData through Prepare or PrepareTableRows, sets Level, calls one
// evaluator directly and then reads back the object, the record and the tags. The constructor
// inserts the tags before it binds the groups and builds the view last, once everything handed to
// it exists.
class PanelViewValuesTest : public ::testing::Test {
 protected:
  PanelViewValuesTest() : panel_(fileHost_, u"\\Storage Card\\NoSuchPanel.txt") {
    CStringTable::Load();
    AddTag(u"Level", kTagTypeAnalog);
    AddTag(u"Name", kTagTypeText);
    AddTag(u"RowTag", kTagTypeAnalog);
    db_.BindGroups(nullptr);
    view_ = std::make_unique<CPanelView>(window_, host_, u"Values", panel_, &db_, nullptr, nullptr, u"", kPanelId);
  }

  CTag* AddTag(std::u16string_view name, int32_t type) {
    auto tag = std::make_unique<CTag>(name);
    tag->SetDataType(type);
    tag->SetKind(kTagKindMemory);
    // Taken before the move, because the database owns the tag from InsertTag on; the pointer is
    // good only while the database keeps the tag.
    CTag* raw = tag.get();
    db_.InsertTag(std::move(tag));
    return raw;
  }
  CTag* Tag(std::u16string_view name) { return db_.FindExact(name); }
  // SetValue may report false when the tag already holds the value, as when several cases in a row
  // set 12.25, so an equal stored value passes as well. A failed ASSERT here leaves only this
  // helper, not the calling test.
  void SetLevel(double value) { ASSERT_TRUE(Tag(u"Level")->SetValue(value) || Tag(u"Level")->GetValue() == value); }

  // A record whose kind `kind` is on with expression `expression`, compiled for the object.
  void Prepare(CAnimationData& data, int32_t kind, const char16_t* expression, int32_t objectId = 1) {
    // The object id goes into the record and into Compile alike, so both refer to the same object.
    // The kind is switched on before its expression is compiled.
    data.objectId = objectId;
    data.SetOn(kind, true);
    data.Expression(kind).SetText(expression);
    const int32_t compiled = data.Expression(kind).Compile(kPanelId, objectId, &db_);
    // Read right after Compile, so that the assertion below can print the compiler's message. It
    // may be null, and the conversion to std::string narrows each character, which keeps ASCII
    // readable.
    const std::u16string error = CExpression::GetLastErrorText() != nullptr ? CExpression::GetLastErrorText() : u"";
    ASSERT_EQ(compiled, 1) << std::string(error.begin(), error.end());
  }

  // A text display over the project lookup table `tableName` (the value: the tag Level), with the table tag
  // `tableTag` when one is named.
  void PrepareTableRows(CAnimationData& data, const char16_t* tableName, const char16_t* tableTag = nullptr) {
    Prepare(data, kAnimTextDisplay, u"Level");
    // Any source other than 0 steers AnimateTextDisplay away from ShowListText; the object's type
    // then decides between ShowLookupObject and ShowTableRow. For a table by condition the Level
    // expression is still evaluated, but the row search does not use its value.
    data.textDisplay.source = 1;
    data.textDisplay.tableName = tableName;
    if (tableTag != nullptr) data.textDisplay.tableTag = tableTag;
  }

  // Maps a null text to an empty one, so the comparisons need no null case of their own.
  static std::u16string TextOf(CTextObject& text) { return text.GetText() != nullptr ? text.GetText() : u""; }

  CLookupTable& AddTable(const std::u16string& name, int32_t kind) {
    auto table = std::make_unique<CLookupTable>();
    table->name = name;
    table->kind = kind;
    // The reference survives the move into the map, since the table itself stays where it is on
    // the heap. Adding a second table under the same name replaces the first one and leaves its
    // reference dangling.
    CLookupTable& raw = *table;
    host_.tables[name] = std::move(table);
    return raw;
  }
  static CLookupTableRow& AddRow(CLookupTable& table, double key, std::u16string text) {
    auto row = std::make_unique<CLookupTableRow>();
    row->key = key;
    row->pair.secondText = std::move(text);
    // Rows are held through pointers, so a reference returned earlier stays valid when the vector
    // grows. The row is appended as it comes, without sorting; the tests of tables by value
    // therefore add their keys in ascending order.
    table.rows.push_back(std::move(row));
    return *table.rows.back();
  }

  // Rows of a table by condition, in order: {condition over the tags, text}. Use with ASSERT_NO_FATAL_FAILURE.
  void AddConditionRows(CLookupTable& table,
                        std::initializer_list<std::pair<const char16_t*, const char16_t*>> rows) {
    // The key stays 0.0 because FindTableRowByCondition never looks at it: it takes the first row
    // whose condition holds, so the order of this list is the priority. The ASSERT below ends only
    // this helper, hence the ASSERT_NO_FATAL_FAILURE around its calls.
    for (const auto& [condition, text] : rows) {
      CLookupTableRow& row = AddRow(table, 0.0, text);
      row.condition = std::make_unique<CExpression>(condition);
      ASSERT_EQ(row.condition->Compile(kExprNoDependant, kExprNoDependant, &db_), 1);
    }
  }

  IPanelFileHost fileHost_;
  CPanel panel_;
  CTagDatabase db_;
  CanvasWindow window_;
  TableHost host_;
  // Declared last and therefore destroyed first: the view works on the window, host, panel and tag
  // database above, which must outlive it.
  std::unique_ptr<CPanelView> view_;
};

// ---- Value display.

TEST_F(PanelViewValuesTest, ValueDisplayPlacesTheTextByAlignment) {
  struct Case {
    int32_t format;
    const char16_t* templ;
    double value;
    const char16_t* shown;
    bool emptyText;
  };
  // The low three bits of the format choose the alignment: 0 left, 1 centre, 2 right. Format 3
  // lies above kValueAlignRight, so the text is written but the object is not moved. In the number
  // itself, "#" places are filled with zeros (12.25 in ####.## gives 0012.25) while unused "$"
  // places leave no digits (1.5 in $$$$.$$ gives 1.50). A field too short for the value shows "#"
  // in every place, as 123 does in two.
  const Case cases[] = {
      {0x00, u"Level ####.## m", 12.25, u"Level 0012.25 m", false},
      {0x01, u"Level ####.## m", 12.25, u"Level 0012.25 m", false},
      {0x02, u"Level ####.## m", 12.25, u"Level 0012.25 m", false},
      {0x03, u"Level ####.## m", 12.25, u"Level 0012.25 m", false},
      {0x00, u"  $$$$.$$  ", 1.5, u"1.50", false},  // blank padding trimmed at both ends
      {0x00, u"$$", 123, u"##", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    CTextObject reference(10, 20, c.templ, 1);
    // 300 units wide, from 10 to 310; all expected edges are worked out from this rectangle.
    reference.SetRect(10, 20, 310, 40);
    CTextObject object(10, 20, c.templ, 1);
    // Deliberately unlike the reference: an edge computed from the object's own rectangle would
    // show up at once, and format 3 must leave exactly 50 and 60 behind.
    object.SetRect(50, 20, 60, 40);
    CAnimationData data;
    Prepare(data, kAnimValueDisplay, u"Level");
    data.valueDisplay.formatKind = kValueFormatNumber;
    data.valueDisplay.format = static_cast<uint8_t>(c.format);
    data.valueDisplay.width = 4;
    data.valueDisplay.decimals = 2;
    SetLevel(c.value);

    EXPECT_EQ(view_->AnimateValueDisplay(object, reference, data), 1);
    EXPECT_EQ(TextOf(object), c.shown);
    // Measured with the view's own function instead of a fixed number, so the expected edges do
    // not depend on the font. The asserts below make sure that the text is narrower than the
    // reference and that the width limit plays no part here.
    const int32_t width = view_->MeasureObjectText(object, c.shown);
    ASSERT_GT(width, 0);
    ASSERT_LT(width, 300);
    switch (c.format & 7) {
      case 0:
        EXPECT_EQ(object.GetLeft(), 10);
        EXPECT_EQ(object.GetRight(), 10 + width);
        break;
      case 1:
        // The halved gap is cut to a whole number and applied on both sides. A text 100 wide gets
        // an offset of 100 and lies from 110 to 210; one 101 wide gets 99 and lies from 109 to
        // 211, one unit wider than the text.
        EXPECT_EQ(object.GetLeft(), 10 + (300 - width) / 2);
        EXPECT_EQ(object.GetRight(), 310 - (300 - width) / 2);
        break;
      case 2:
        EXPECT_EQ(object.GetLeft(), 310 - width);
        EXPECT_EQ(object.GetRight(), 310);
        break;
      default:  // another alignment leaves the rectangle alone
        EXPECT_EQ(object.GetLeft(), 50);
        EXPECT_EQ(object.GetRight(), 60);
        break;
    }
    if ((c.format & 7) <= 2) {
      // The anchor must move with the left edge; format 3 returns before either is set and is left
      // out.
      EXPECT_EQ(object.GetAnchor().GetX(), object.GetLeft());
    }
    EXPECT_EQ(object.GetTranslation().m_dynamic, 1);
  }
}

// A text wider than the loaded rectangle is placed as if it were as wide as the rectangle; an empty text
// spans it.
TEST_F(PanelViewValuesTest, ValueDisplayWidthIsBoundedByTheReference) {
  // All three alignments must end in the same rectangle, since with the width limited to that of
  // the reference there is no gap left to distribute.
  for (int32_t alignment = 0; alignment <= 2; ++alignment) {
    SCOPED_TRACE(alignment);
    CTextObject reference(100, 0, u"Value: $$$$$$", 1);
    // Only 4 units wide, so the measured width is cut to 4. Left gives 100 + 4 = 104 as the right
    // edge, centre an offset of (4 - 4) / 2 = 0, right gives 104 - 4 = 100 as the left edge.
    reference.SetRect(100, 0, 104, 20);
    CTextObject object(100, 0, u"Value: $$$$$$", 1);
    CAnimationData data;
    Prepare(data, kAnimValueDisplay, u"Level");
    data.valueDisplay.formatKind = kValueFormatNumber;
    data.valueDisplay.format = static_cast<uint8_t>(alignment);
    data.valueDisplay.width = 6;
    SetLevel(42);
    EXPECT_EQ(view_->AnimateValueDisplay(object, reference, data), 1);
    EXPECT_EQ(TextOf(object), u"Value: 42");
    EXPECT_EQ(object.GetLeft(), 100);
    EXPECT_EQ(object.GetRight(), 104);

    // The text of an empty tag in a template of placeholders only: nothing to show.
    CTextObject blankReference(100, 0, u"$$$", 1);
    // 80 units wide. An empty text has no width, so without its special case left alignment would
    // shrink the object to 100..100 and centre alignment to 140..140; instead it keeps the full
    // 100..180.
    blankReference.SetRect(100, 0, 180, 20);
    CTextObject blank(100, 0, u"$$$", 1);
    CAnimationData textData;
    Prepare(textData, kAnimValueDisplay, u"Name");
    textData.valueDisplay.formatKind = kValueFormatTagText;
    textData.valueDisplay.format = static_cast<uint8_t>(alignment);
    EXPECT_EQ(view_->AnimateValueDisplay(blank, blankReference, textData), 1);
    EXPECT_EQ(TextOf(blank), u"");
    EXPECT_EQ(blank.GetLeft(), 100);
    EXPECT_EQ(blank.GetRight(), 180);
  }
}

TEST_F(PanelViewValuesTest, ValueDisplayOfTextsAndOnOff) {
  Tag(u"Name")->SetText(u"Pump station", true, 40);
  struct Case {
    const char16_t* expression;
    uint8_t formatKind;
    uint8_t width;
    const char16_t* templ;
    const char16_t* shown;
  };
  // A tag text is cut to the record's width when the template has no field, so six characters of
  // "Pump station" are appended as "Pump s"; with a field, the field's length rules and [$$$$]
  // takes four despite a width of 20. "Level * 2" is more than one token, so SingleTagOf finds no
  // tag and the blank left after "Name:" is trimmed. An on/off text without a field is not
  // appended: "Pump" stays as it is.
  const Case cases[] = {
      {u"Name", kValueFormatTagText, 6, u"Name: ", u"Name: Pump s"},
      {u"Name", kValueFormatTagText, 20, u"[$$$$]", u"[Pump]"},
      {u"Level * 2", kValueFormatTagText, 6, u"Name: $$$$", u"Name:"},  // not a single tag: empty text
      {u"Level", kValueFormatOnOff, 3, u"Pump $$$", u"Pump OFF"},
      {u"Level + 1", kValueFormatOnOff, 3, u"Pump $$$", u"Pump ON"},
      {u"Level", kValueFormatOnOff, 3, u"Pump", u"Pump"},
  };
  // A fraction below one counts as off: Level alone (0.7) shows OFF, Level + 1 (1.7) shows ON.
  SetLevel(0.7);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.templ, c.templ + std::char_traits<char16_t>::length(c.templ)));
    CTextObject reference(0, 0, c.templ, 1);
    reference.SetRect(0, 0, 400, 20);
    CTextObject object(0, 0, c.templ, 1);
    CAnimationData data;
    Prepare(data, kAnimValueDisplay, c.expression);
    data.valueDisplay.formatKind = c.formatKind;
    data.valueDisplay.width = c.width;
    EXPECT_EQ(view_->AnimateValueDisplay(object, reference, data), 1);
    EXPECT_EQ(TextOf(object), c.shown);
  }
}

// The status of a text tag of bad quality reaches the view's status bookkeeping.
TEST_F(PanelViewValuesTest, ValueDisplayNotesTheStatusOfABadTextTag) {
  CTag* name = Tag(u"Name");
  name->SetText(u"abc", true, 40);
  name->SetStatus(3);
  CTextObject reference(0, 0, u"$$$", 1);
  CTextObject object(0, 0, u"$$$", 1);
  CAnimationData data;
  Prepare(data, kAnimValueDisplay, u"Name");
  data.valueDisplay.formatKind = kValueFormatTagText;
  // Cleared first, so a status other than 0 afterwards can only come from this evaluation. The tag
  // text path does not go through EvaluateKind; it reads the tag directly and notes the status
  // itself when the quality is 0.
  view_->SetWorstStatus(0);
  EXPECT_EQ(view_->AnimateValueDisplay(object, reference, data), 1);
  EXPECT_EQ(TextOf(object), u"abc");
  EXPECT_NE(view_->GetWorstStatus(), 0);
}

// A button receives the alignment as a setting and is never measured or moved, unlike a text
// object. Its caption is built from the reference's caption, so the "old" of the button itself
// must vanish completely.
TEST_F(PanelViewValuesTest, ValueDisplayOnButtonsAndOtherObjects) {
  TestButton reference(0, 0, 100, 30, u"Speed $$$$ rpm");
  TestButton button(0, 0, 100, 30, u"old");
  CAnimationData data;
  Prepare(data, kAnimValueDisplay, u"Level");
  data.valueDisplay.formatKind = kValueFormatNumber;
  data.valueDisplay.format = 0x02;
  data.valueDisplay.width = 4;
  SetLevel(1500);
  EXPECT_EQ(view_->AnimateValueDisplay(button, reference, data), 1);
  EXPECT_EQ(button.caption_, u"Speed 1500 rpm");
  EXPECT_EQ(button.alignment_, 2);
  EXPECT_EQ(button.translation_.m_dynamic, 1);

  // An ellipse is neither: 0 and nothing changes.
  CEllipseObject ellipseReference(0, 0, 30, 30, 0);
  CEllipseObject ellipse(5, 6, 35, 36, 0);
  EXPECT_EQ(view_->AnimateValueDisplay(ellipse, ellipseReference, data), 0);
  EXPECT_EQ(ellipse.GetLeft(), 5);
  EXPECT_EQ(ellipse.GetRight(), 35);
  EXPECT_EQ(ellipse.IsHidden(), 0);
}

// ---- Text display: the list of texts.

TEST_F(PanelViewValuesTest, ListTextPicksByTheClampedValue) {
  struct Case {
    double value;
    const char16_t* shown;
  };
  // The value is first cut towards zero and then limited to the valid indexes 0 to 2: 1.7 becomes
  // 1, 2.9 becomes 2 and is not rounded up, -4 becomes 0 and 17 becomes 2.
  const Case cases[] = {{-4, u"State: Stopped"}, {0, u"State: Stopped"}, {1.7, u"State: Running"},
                        {2.9, u"State: Fault"},  {17, u"State: Fault"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CTextObject reference(0, 0, u"State: $$$$$$$$$$", 1);
    // Empty on purpose: the "State: " in the result can only have come from the reference's text.
    CTextObject object(0, 0, u"", 1);
    CAnimationData data;
    Prepare(data, kAnimTextDisplay, u"Level");
    data.textDisplay.count = 3;
    data.textDisplay.texts = {std::u16string(u"Stopped"), std::u16string(u"Running"), std::u16string(u"Fault")};
    SetLevel(c.value);
    EXPECT_EQ(view_->AnimateTextDisplay(object, reference, data), 1);
    EXPECT_EQ(TextOf(object), c.shown);
    EXPECT_EQ(object.GetTranslation().m_translated, 0);
  }
}

TEST_F(PanelViewValuesTest, ListTextFieldsAndOddLists) {
  struct Case {
    const char16_t* templ;
    int32_t count;
    std::vector<OwnedText> texts;
    double value;
    const char16_t* shown;
  };
  const std::vector<OwnedText> three = {std::u16string(u"Stopped"), std::u16string(u"Running"), std::nullopt};
  // The field's length limits the chosen text, with "$" and "#" alike, and a template without a
  // field drops it. The usable count is the smaller of the record's count and the texts held:
  // count 9 over three texts gives 3, so value 5 picks index 2, which holds no text. Count 3 over
  // one text gives 1, so value 2 falls back to index 0 and shows "Stop".
  const Case cases[] = {
      {u"State: $$$", 3, three, 0, u"State: Sto"},
      {u"State: ## ok", 3, three, 0, u"State: St ok"},
      {u"No field", 3, three, 1, u"No field"},
      {u"[$$$$]", 0, {}, 0, u"[]"},            // a record without texts shows nothing
      {u"[$$$$]", 9, three, 5, u"[]"},         // only the texts held count; the last is none
      {u"[$$$$]", 3, {three[0]}, 2, u"[Stop]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.templ, c.templ + std::char_traits<char16_t>::length(c.templ)));
    CTextObject reference(0, 0, c.templ, 1);
    CTextObject object(0, 0, u"", 1);
    CAnimationData data;
    Prepare(data, kAnimTextDisplay, u"Level");
    data.textDisplay.count = c.count;
    data.textDisplay.texts = c.texts;
    SetLevel(c.value);
    EXPECT_EQ(view_->ShowListText(object, reference, data), 1);
    EXPECT_EQ(TextOf(object), c.shown);
  }

  TestButton buttonReference(0, 0, 80, 30, u"Mode $$$$$$$");
  TestButton button(0, 0, 80, 30, u"");
  CAnimationData data;
  Prepare(data, kAnimTextDisplay, u"Level");
  data.textDisplay.count = 2;
  data.textDisplay.texts = {std::u16string(u"Manual"), std::u16string(u"Auto")};
  SetLevel(1);
  EXPECT_EQ(view_->ShowListText(button, buttonReference, data), 1);
  EXPECT_EQ(button.caption_, u"Mode Auto");

  // Neither a text object nor a button, so ShowListText returns 0 before it evaluates the
  // expression; passing the same object as its own reference does no harm.
  CRectangleObject rectangle(0, 0, 10, 10, 0);
  EXPECT_EQ(view_->ShowListText(rectangle, rectangle, data), 0);
}

// ---- Text display: table-lookup objects.

TEST_F(PanelViewValuesTest, LookupObjectGetsTheWindowOnceTheTableTheValueAndTheTag) {
  TestLookupObject object;
  TestLookupObject reference;
  CAnimationData data;
  // No such table is registered in host_, and none is needed: for a table-lookup object the view
  // passes on the name alone and never asks the host for the table.
  PrepareTableRows(data, u"Alarms.tbl", u"rowtag");  // found by its exact name, case ignored
  SetLevel(3);
  EXPECT_EQ(view_->AnimateTextDisplay(object, reference, data), 1);
  EXPECT_EQ(object.owner, kWindowHandle);
  EXPECT_EQ(object.shownTable, u"Alarms.tbl");
  EXPECT_EQ(object.shownValue, 3.0);
  EXPECT_EQ(object.shownTag, Tag(u"RowTag"));

  // An unknown table tag does not stop the display: the object still gets the table name and the
  // new value, with a null tag.
  data.textDisplay.tableTag = u"Missing";
  SetLevel(4);
  EXPECT_EQ(view_->AnimateTextDisplay(object, reference, data), 1);
  EXPECT_EQ(object.ownerCalls, 2);
  EXPECT_EQ(object.shownValue, 4.0);
  EXPECT_EQ(object.shownTag, nullptr);
}

// ---- Text display: rows of project lookup tables.

TEST_F(PanelViewValuesTest, TableRowByValueOnATextObject) {
  CLookupTable& table = AddTable(u"States", kLookupTableByValue);
  AddRow(table, 1.0, u"One");
  CLookupTableRow& two = AddRow(table, 2.0, u"Two");
  two.pair.words[kPairTextColor] = 0x00FF8040;  // 0x00BBGGRR: red 0x40, green 0x80, blue 0xFF
  two.pair.words[kPairTextBlinks] = 1;
  AddRow(table, 5.0, u"Five");

  struct Case {
    int32_t zeroBased;
    double value;
    const char16_t* shown;
    double tagValue;
  };
  // The table tag gets the row's position. In a zero-based table that is the index itself, so
  // "Five" gives 2. Otherwise it is the index less one, so "Two" gives 0 and "Five" gives 1, and
  // the first row, which would come out as -1, the value for "no row", gets 32 instead.
  const Case cases[] = {
      {0, 1.0, u"One", 32.0},  // the first row of a table that is not zero-based
      {0, 2.0, u"Two", 0.0},
      {0, 5.0, u"Five", 1.0},
      {1, 1.0, u"One", 0.0},
      {1, 5.0, u"Five", 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    table.zeroBased = c.zeroBased;
    CTextObject reference(0, 0, u"?", 1);
    CTextObject object(0, 0, u"?", 1);
    // Hidden, and further down with a blink mode of 3, so that showing the object and resetting
    // the mode to 0 are visible effects of the row found.
    object.SetHidden(1);
    CAnimationData data;
    PrepareTableRows(data, u"States", u"RowTag");
    data.blink.mode = 3;
    SetLevel(c.value);
    EXPECT_EQ(view_->AnimateTextDisplay(object, reference, data), 1);
    EXPECT_EQ(TextOf(object), c.shown);
    EXPECT_EQ(Tag(u"RowTag")->GetValue(), c.tagValue);
    EXPECT_EQ(object.IsHidden(), 0);
    EXPECT_EQ(data.blink.mode, 0);
    // Only the row "Two" sets the blink word. The other rows must switch blinking off just as
    // explicitly, leaving the expression "0" compiled, so that the blinking of an earlier row does
    // not linger.
    const bool blinks = c.value == 2.0;
    EXPECT_EQ(data.IsOn(kAnimBlink), blinks);
    ASSERT_NE(data.Expression(kAnimBlink).GetText(), nullptr);
    EXPECT_EQ(std::u16string(data.Expression(kAnimBlink).GetText()), blinks ? u"1" : u"0");
    EXPECT_TRUE(data.Expression(kAnimBlink).IsCompiled());
    if (blinks) {
      ASSERT_NE(object.GetFont(), nullptr);
      const CGraphicColor* color = object.GetFont()->GetTextColor();
      ASSERT_NE(color, nullptr);
      EXPECT_EQ(color->GetRed(), 0x40);
      EXPECT_EQ(color->GetGreen(), 0x80);
      EXPECT_EQ(color->GetBlue(), 0xFF);
      EXPECT_FALSE(IsDefaultFont(object.GetFont()));  // the shared default font is not recoloured
    }
  }
}

// A missing row still counts as handled, so the result is 1. The same table is tried on a text
// object and on a rectangle, because hideWhenNoRow empties the text of the former and hides the
// latter.
TEST_F(PanelViewValuesTest, TableRowNotFound) {
  CLookupTable& table = AddTable(u"States", kLookupTableByValue);
  AddRow(table, 1.0, u"One");
  for (int32_t hide = 0; hide <= 1; ++hide) {
    SCOPED_TRACE(hide);
    table.hideWhenNoRow = hide;
    CAnimationData data;
    PrepareTableRows(data, u"States", u"RowTag");
    // Blinking starts switched on, with the tag at 3.0 and a value of 7 that matches no key, so
    // the search has to undo all of it: blinking off, expression "0", tag at -1.
    data.SetOn(kAnimBlink, true);
    data.Expression(kAnimBlink).SetText(u"1");
    SetLevel(7);
    Tag(u"RowTag")->SetValue(3.0);

    CTextObject reference(0, 0, u"Was", 1);
    CTextObject text(0, 0, u"Was", 1);
    EXPECT_EQ(view_->AnimateTextDisplay(text, reference, data), 1);
    EXPECT_EQ(TextOf(text), hide ? u"" : u"Was");
    EXPECT_EQ(Tag(u"RowTag")->GetValue(), -1.0);
    EXPECT_FALSE(data.IsOn(kAnimBlink));
    EXPECT_EQ(std::u16string(data.Expression(kAnimBlink).GetText()), u"0");

    CRectangleObject rectangleReference(0, 0, 20, 20, 0);
    CRectangleObject rectangle(0, 0, 20, 20, 0);
    // The record is reused after the text object's turn, which has already switched blinking off.
    // That matters here, because ShowTableRow unhides an object whose blink kind is still on when
    // no row is found.
    EXPECT_EQ(view_->AnimateTextDisplay(rectangle, rectangleReference, data), 1);
    EXPECT_EQ(rectangle.IsHidden(), hide);
  }
}

TEST_F(PanelViewValuesTest, TableRowColoursAndBlinkPartsOfShapes) {
  CLookupTable& table = AddTable(u"Colours", kLookupTableByValue);
  // One row carries two sets of colour and blink words. An object of type kEllipseEx reads the
  // ellipse set and other shapes read the plain one, so the sets differ in every word to show
  // which was taken.
  CLookupTableRow& row = AddRow(table, 1.0, u"");
  row.pair.words[kPairFillColor] = 0x000000FF;  // red
  row.pair.words[kPairLineColor] = 0x00FF0000;  // blue
  row.pair.words[kPairFillBlinks] = 1;
  row.pair.words[kPairEllipseFillColor] = 0x0000FF00;  // green
  row.pair.words[kPairEllipseLineColor] = 0x00000000;
  row.pair.words[kPairEllipseLineBlinks] = 1;
  row.pair.words[kPairBlinkMode] = 4;

  struct Case {
    std::unique_ptr<CGraphicObject> object;
    std::unique_ptr<CGraphicObject> reference;
    int32_t fill;  // 0x00RRGGBB expected
    int32_t line;
    int32_t fillPart;
    int32_t linePart;
  };
  // Packs a colour as 0x00RRGGBB, the reverse byte order of the row words: the word 0x000000FF is
  // red and is expected as 0xFF0000. A missing colour gives -1, which no real colour can equal.
  const auto rgb = [](const CGraphicColor* color) {
    return color == nullptr ? -1 : (color->GetRed() << 16) | (color->GetGreen() << 8) | color->GetBlue();
  };
  // Noted before any row is applied, for the check at the end. The shapes may start on the shared
  // brush and pen, and recolouring those instead of a copy would change other objects too.
  const int32_t defaultFill = rgb(GetDefaultBrush()->GetForeColor());
  const int32_t defaultLine = rgb(GetDefaultPen()->GetColor());
  std::vector<Case> cases;
  cases.push_back({std::make_unique<CRectangleObject>(0, 0, 9, 9, 0), std::make_unique<CRectangleObject>(0, 0, 9, 9, 0),
                   0xFF0000, 0x0000FF, 1, 0});
  cases.push_back({std::make_unique<CEllipseObjectEx>(0, 0, 9, 9, 0), std::make_unique<CEllipseObjectEx>(0, 0, 9, 9, 0),
                   0x00FF00, 0x000000, 0, 1});
  for (Case& c : cases) {
    SCOPED_TRACE(c.object->GetType());
    CAnimationData data;
    PrepareTableRows(data, u"Colours");
    // Any value other than 0 will do; applying a row to a shape must set it back to 0.
    data.blink.color = 0x123456;
    SetLevel(1);
    EXPECT_EQ(view_->AnimateTextDisplay(*c.object, *c.reference, data), 1);
    // The row's colours go into the reference as well as the object, so a style or colour later
    // taken from the reference matches the row and not the state as loaded.
    for (CGraphicObject* target : {c.object.get(), c.reference.get()}) {
      ASSERT_NE(target->GetBrush(), nullptr);
      ASSERT_NE(target->GetPen(), nullptr);
      EXPECT_EQ(rgb(target->GetBrush()->GetForeColor()), c.fill);
      EXPECT_EQ(rgb(target->GetPen()->GetColor()), c.line);
    }
    EXPECT_TRUE(data.IsOn(kAnimBlink));
    EXPECT_EQ(std::u16string(data.Expression(kAnimBlink).GetText()), u"1");
    EXPECT_EQ(data.blink.parts, 1);
    EXPECT_EQ(data.blink.fillPart, c.fillPart);
    EXPECT_EQ(data.blink.linePart, c.linePart);
    EXPECT_EQ(data.blink.mode, 4);
    EXPECT_EQ(data.blink.color, 0);
  }
  // The shared defaults keep their colours.
  EXPECT_EQ(rgb(GetDefaultBrush()->GetForeColor()), defaultFill);
  EXPECT_EQ(rgb(GetDefaultPen()->GetColor()), defaultLine);
}

// The first condition that holds decides, so the rows run from the strictest to the weakest: 500
// meets all three and must give "High". With the weakest row first, "Low" would hide the other
// two.
TEST_F(PanelViewValuesTest, TableRowByCondition) {
  CLookupTable& table = AddTable(u"Ranges", kLookupTableByCondition);
  ASSERT_NO_FATAL_FAILURE(
      AddConditionRows(table, {{u"Level > 100", u"High"}, {u"Level > 10", u"Mid"}, {u"Level > 5", u"Low"}}));
  struct Case {
    double value;
    const char16_t* shown;
    double tagValue;
    int32_t hidden;
  };
  table.hideWhenNoRow = 1;
  // The tag gets the plain row index, whether or not the table is zero-based, and -1 when no
  // condition holds. In that last case a text object is emptied but not hidden, which is why
  // hidden stays 0 throughout.
  const Case cases[] = {{500, u"High", 0, 0}, {50, u"Mid", 1, 0}, {7, u"Low", 2, 0}, {1, u"", -1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    CTextObject reference(0, 0, u"x", 1);
    CTextObject object(0, 0, u"x", 1);
    CAnimationData data;
    PrepareTableRows(data, u"Ranges", u"RowTag");
    SetLevel(c.value);
    EXPECT_EQ(view_->AnimateTextDisplay(object, reference, data), 1);
    EXPECT_EQ(TextOf(object), c.shown);
    EXPECT_EQ(Tag(u"RowTag")->GetValue(), c.tagValue);
    EXPECT_EQ(object.IsHidden(), c.hidden);
  }
}

// Three ways to end without a table to search: a name the host does not know, a table whose kind
// is neither by value nor by condition, and no name at all, which is looked up as an empty one.
// Each returns 0 and must leave the text alone.
TEST_F(PanelViewValuesTest, TableRowMissingTablesAndHideRequests) {
  CTextObject reference(0, 0, u"x", 1);
  CTextObject object(0, 0, u"x", 1);
  CAnimationData data;
  PrepareTableRows(data, u"Nowhere");
  EXPECT_EQ(view_->AnimateTextDisplay(object, reference, data), 0);
  AddTable(u"Odd", 7);
  data.textDisplay.tableName = u"Odd";
  EXPECT_EQ(view_->AnimateTextDisplay(object, reference, data), 0);
  data.textDisplay.tableName.reset();
  EXPECT_EQ(view_->AnimateTextDisplay(object, reference, data), 0);
  EXPECT_EQ(TextOf(object), u"x");

  // A hide request hides the object before the search; a found row shows it again.
  CLookupTable& table = AddTable(u"States", kLookupTableByValue);
  AddRow(table, 1.0, u"One");
  data.textDisplay.tableName = u"States";
  TestWordsRectangle rectangle;
  CRectangleObject rectangleReference(0, 0, 40, 40, 0);
  rectangle.hideRequest = 1;
  SetLevel(3);
  EXPECT_EQ(view_->AnimateTextDisplay(rectangle, rectangleReference, data), 1);
  EXPECT_EQ(rectangle.IsHidden(), 1);
  EXPECT_EQ(rectangle.hideRequest, 0);
  // Set again because the first evaluation consumed it: TakeHideRequest clears the word whether or
  // not a row is found. This time the row for 1 exists, and showing the object comes after the
  // request was taken, so the object ends up visible.
  rectangle.hideRequest = 1;
  SetLevel(1);
  EXPECT_EQ(view_->AnimateTextDisplay(rectangle, rectangleReference, data), 1);
  EXPECT_EQ(rectangle.IsHidden(), 0);
  EXPECT_EQ(rectangle.hideRequest, 0);
}

// ---- Translation: a language with texts in force.

class PanelViewValuesTranslationTest : public PanelViewValuesTest {
 protected:
  // Runs after the base fixture's constructor. The order counts: the project folder must be in
  // place before it is read, and read before the language file is loaded from it.
  void SetUp() override {
    // gen_project.py language Project GERMAN --pair ON=EIN --pair OFF=AUS --pair Stopped=Angehalten
    // --pair Low=Niedrig, at build time (panel_values.cmake).
    std::error_code error;
    // The error_code form reports a failed copy through the ASSERT below and not as an exception.
    std::filesystem::copy(std::filesystem::path(QZ_VIEW_VALUES_LANGUAGE_DIR) / "Project", temp_.root() / "Project",
                          std::filesystem::copy_options::recursive, error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_TRUE(ReadProjectFolder(u"\\Project"));
    SetTranslationDisabled(0);
    ASSERT_EQ(LoadLanguageFile(u"german"), 1);
  }
  // Language and project paths are set through free functions and outlive the fixture. Left in
  // force, they would reach later tests, some of which expect m_translated to be 0.
  void TearDown() override {
    LoadLanguageFile(u"");
    FreePaths();
  }
  qztest::TempPanel temp_;
};

// The value display's text changes at run time: what is drawn follows each new text into the language.
TEST_F(PanelViewValuesTranslationTest, ValueDisplayTextIsTranslatedAfterEveryChange) {
  CTextObject reference(0, 0, u"$$$", 1);
  CTextObject object(0, 0, u"$$$", 1);
  CAnimationData data;
  Prepare(data, kAnimValueDisplay, u"Level");
  data.valueDisplay.formatKind = kValueFormatOnOff;
  data.valueDisplay.width = 3;
  // The third value returns to the first text, so a cache that kept any earlier translation fails
  // on the second or third pass. The object's own text stays ON or OFF; only what
  // GetTranslatedText returns is German.
  for (double value : {1.0, 0.0, 1.0}) {
    SCOPED_TRACE(value);
    SetLevel(value);
    EXPECT_EQ(view_->AnimateValueDisplay(object, reference, data), 1);
    EXPECT_EQ(TextOf(object), value != 0 ? u"ON" : u"OFF");
    EXPECT_EQ(std::u16string(object.GetTranslatedText()), value != 0 ? u"EIN" : u"AUS");
  }
}

TEST_F(PanelViewValuesTranslationTest, ListTextsAndConditionRowsAreTranslated) {
  CTextObject reference(0, 0, u"State: $$$$$$$$$$$$", 1);
  CTextObject object(0, 0, u"", 1);
  CAnimationData data;
  Prepare(data, kAnimTextDisplay, u"Level");
  data.textDisplay.count = 2;
  // Only "Stopped" has a German text. The chosen text is translated before it goes into the field,
  // so the lookup sees "Stopped" and not "State: Stopped", and the field of twelve places has room
  // for the ten letters of "Angehalten".
  data.textDisplay.texts = {std::u16string(u"Stopped"), std::u16string(u"Running")};
  SetLevel(0);
  EXPECT_EQ(view_->ShowListText(object, reference, data), 1);
  EXPECT_EQ(TextOf(object), u"State: Angehalten");
  EXPECT_EQ(object.GetTranslation().m_translated, 1);
  SetLevel(1);
  EXPECT_EQ(view_->ShowListText(object, reference, data), 1);
  EXPECT_EQ(TextOf(object), u"State: Running");
  // The flag from the previous text must not survive: "Running" has no translation, so it is shown
  // as it is and m_translated goes back to 0.
  EXPECT_EQ(object.GetTranslation().m_translated, 0);
  EXPECT_EQ(std::u16string(object.GetTranslatedText()), u"State: Running");

  CLookupTable& table = AddTable(u"Ranges", kLookupTableByCondition);
  ASSERT_NO_FATAL_FAILURE(AddConditionRows(table, {{u"Level > 10", u"High"}, {u"Level > 0", u"Low"}}));
  CTextObject rowReference(0, 0, u"x", 1);
  CTextObject rowObject(0, 0, u"x", 1);
  CAnimationData rowData;
  PrepareTableRows(rowData, u"Ranges");
  // 5 fails the first condition and meets the second, so "Low" is found and "Niedrig" replaces it
  // in the copied row; the table's own row keeps "Low". With 50 the untranslated "High" follows,
  // and the flag must drop to 0 again.
  SetLevel(5);
  EXPECT_EQ(view_->AnimateTextDisplay(rowObject, rowReference, rowData), 1);
  EXPECT_EQ(TextOf(rowObject), u"Niedrig");
  EXPECT_EQ(rowObject.GetTranslation().m_translated, 1);
  SetLevel(50);
  EXPECT_EQ(view_->AnimateTextDisplay(rowObject, rowReference, rowData), 1);
  EXPECT_EQ(TextOf(rowObject), u"High");
  EXPECT_EQ(rowObject.GetTranslation().m_translated, 0);
}

}  // namespace panel_view_values_test
}  // namespace hmi
