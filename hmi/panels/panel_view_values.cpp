// The value display and text display evaluators of the panel view.
//
// The value display writes its expression's value (a number, an on/off text or the text of its tag) into the
// placeholder field of a text object's or a button's text, as the record formats it (panel_value_format.h),
// and places a text object within its loaded rectangle by the record's alignment. The text display shows one
// of the record's texts picked by the value, hands the value to a table-lookup object, or applies a row of a
// project lookup table (text, font, colours and blinking) to the object.
//
// The template is always the object as loaded (the reference copy), so every evaluation starts from the
// same text. Buttons and table-lookup objects are reached through panel_value_targets.h; an object of those
// types that does not implement the interface is left as it is.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "hmi/base/system_helpers.h"
#include "hmi/base/text_helpers.h"
#include "hmi/expressions/expr_language.h"
#include "hmi/objects/graphic_brush.h"
#include "hmi/objects/graphic_color.h"
#include "hmi/objects/graphic_font.h"
#include "hmi/objects/graphic_object.h"
#include "hmi/objects/graphic_pen.h"
#include "hmi/objects/panel_value_targets.h"
#include "hmi/objects/text_object.h"
#include "hmi/objects/translated_text.h"
#include "hmi/panels/panel_lookup.h"
#include "hmi/panels/panel_lookup_table.h"
#include "hmi/panels/panel_object_attributes.h"
#include "hmi/panels/panel_value_format.h"
#include "hmi/panels/panel_view.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_database.h"

namespace hmi {
namespace panel_view_values {

// The display text buffer of a text object: 512 characters with the terminator.
constexpr int32_t kDisplayTextBuffer = static_cast<int32_t>(kValueTemplateChars) + 1;
// The value the table tag gets when no row is found.
constexpr double kNoRowTagValue = -1.0;
// The value the table tag gets for the first row of a table that is not zero-based.
constexpr double kFirstRowTagValue = 32.0;

bool IsTextObject(const CGraphicObject& object) { return object.GetType() == type_id::kText; }

IButtonCaptionTarget* AsButton(CGraphicObject& object) {
  if (object.GetType() != type_id::kButton) return nullptr;
  return dynamic_cast<IButtonCaptionTarget*>(&object);
}

// The template: the reference copy's text (at most 511 characters) or its caption.
std::u16string TemplateOf(CGraphicObject& reference) {
  if (auto* text = dynamic_cast<CTextObject*>(&reference)) {
    char16_t buffer[kDisplayTextBuffer];
    text->GetDisplayText(buffer, kDisplayTextBuffer);
    return std::u16string(buffer);
  }
  if (IButtonCaptionTarget* button = AsButton(reference)) {
    std::u16string caption = button->GetCaption();
    if (caption.size() > kValueTemplateChars) caption.resize(kValueTemplateChars);
    return caption;
  }
  return std::u16string();
}

// The tag of an expression that is one tag reference; null otherwise.
CTag* SingleTagOf(const CExpression& expression, CTagDatabase* tags) {
  if (tags == nullptr || !expression.IsCompiled() || expression.GetTokenCount() != 1) return nullptr;
  const ExprToken& token = expression.GetTokens()[0];
  if (token.tokenClass != kExprTokenTag) return nullptr;
  return tags->GetTag(token.value.First());
}

bool IsNamed(const OwnedText& text) { return text.has_value() && !text->empty(); }

CTag* FindTableTag(const CAnimationData& data, CTagDatabase* tags) {
  if (tags == nullptr || !IsNamed(data.textDisplay.tableTag)) return nullptr;
  return tags->FindExact(*data.textDisplay.tableTag);
}

// ---- Attributes. Lookup rows carry colours as 0x00BBGGRR (red in the low byte); an object on a shared
// default attribute gets a copy of its own first (panel_object_attributes.h).
void SetFillColor(CGraphicObject& object, int32_t bgr) {
  panel_attributes::SetFillColor(object, panel_attributes::ColorFromBgrWord(bgr));
}

void SetLineColor(CGraphicObject& object, int32_t bgr) {
  panel_attributes::SetLineColor(object, panel_attributes::ColorFromBgrWord(bgr));
}

// The object's brush style := the reference copy's (nothing to do when they agree; an object on the
// shared default whose style agrees keeps the default).
void RestoreBrushStyle(CGraphicObject& object, const CGraphicObject& reference) {
  const int32_t style = panel_attributes::BrushStyleOf(reference);
  if (object.GetBrush() == nullptr && panel_attributes::BrushStyleOf(object) == style) return;
  panel_attributes::SetBrushStyle(object, style);
}

void RestorePenStyle(CGraphicObject& object, const CGraphicObject& reference) {
  const int32_t style = panel_attributes::PenStyleOf(reference);
  if (object.GetPen() == nullptr && panel_attributes::PenStyleOf(object) == style) return;
  panel_attributes::SetPenStyle(object, style);
}

// The hide request word of an object that has one: when set, the object is hidden and the word cleared.
void TakeHideRequest(CGraphicObject& object) {
  auto* words = dynamic_cast<ITextDisplayWordsTarget*>(&object);
  if (words == nullptr || words->GetHideRequest() == 0) return;
  object.SetHidden(1);
  words->ClearHideRequest();
}

}  // namespace panel_view_values

namespace view_values = panel_view_values;

// ---------------------------------------------------------------------------------------------------------
// Value display.

int32_t CPanelView::AnimateValueDisplay(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data) {
  auto* text = view_values::IsTextObject(object) ? dynamic_cast<CTextObject*>(&object) : nullptr;
  IButtonCaptionTarget* button = text == nullptr ? view_values::AsButton(object) : nullptr;
  if (text == nullptr && button == nullptr) return 0;

  const ValueDisplayParams& params = data.valueDisplay;
  const int32_t alignment = ValueFormatAlignment(params.format);
  const std::u16string templ = view_values::TemplateOf(reference);

  double value = 0.0;
  std::u16string tagText;
  if (params.formatKind != kValueFormatTagText) {
    value = EvaluateKind(data, kAnimValueDisplay);
  } else if (CTag* tag = view_values::SingleTagOf(data.Expression(kAnimValueDisplay), tags_)) {
    if (tag->GetQuality() == 0) NoteStatus(tag->GetStatus());
    const char16_t* tagValue = tag->GetText();
    if (tagValue != nullptr) tagText = tagValue;
  }

  const std::u16string shown = TrimmedBlanks(ComposeValueDisplayText(params, templ, value, tagText));

  if (button != nullptr) {
    button->CaptionTranslation().m_dynamic = 1;
    button->SetCaptionAlignment(alignment);
    button->SetCaption(shown);
    return 1;
  }

  text->SetText(shown.c_str());
  text->GetTranslation().m_dynamic = 1;
  if (alignment > kValueAlignRight) return 1;

  const char16_t* translated = text->GetTranslatedText();
  const std::u16string_view display = translated != nullptr ? std::u16string_view(translated) : std::u16string_view();
  const int64_t referenceLeft = reference.GetLeft();
  const int64_t referenceRight = reference.GetRight();
  const int64_t referenceWidth = reference.GetWidth();
  const int64_t textWidth = std::clamp<int64_t>(MeasureObjectText(object, display), 0, referenceWidth);
  const bool empty = shown.empty();
  int64_t left = referenceLeft;
  int64_t right = referenceRight;
  switch (alignment) {
    case kValueAlignLeft:
      right = empty ? referenceRight : referenceLeft + textWidth;
      break;
    case kValueAlignCentre: {
      const int64_t offset = empty ? 0 : (referenceWidth - textWidth) / 2;
      left = referenceLeft + offset;
      right = referenceRight - offset;
      break;
    }
    default:  // right
      left = empty ? referenceLeft : referenceRight - textWidth;
      break;
  }
  const auto narrow = [](int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
  };
  text->SetLeft(narrow(left));
  text->SetRight(narrow(right));
  text->SetAnchorX(narrow(left));
  return 1;
}

// ---------------------------------------------------------------------------------------------------------
// Text display.

int32_t CPanelView::AnimateTextDisplay(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data) {
  if (data.textDisplay.source == 0) return ShowListText(object, reference, data);
  if (object.GetType() == type_id::kTableLookup) return ShowLookupObject(object, reference, data);
  return ShowTableRow(object, reference, data);
}

int32_t CPanelView::ShowListText(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data) {
  auto* text = view_values::IsTextObject(object) ? dynamic_cast<CTextObject*>(&object) : nullptr;
  IButtonCaptionTarget* button = text == nullptr ? view_values::AsButton(object) : nullptr;
  if (text == nullptr && button == nullptr) return 0;

  const double value = EvaluateKind(data, kAnimTextDisplay);
  const TextDisplayParams& params = data.textDisplay;
  // Only the texts the record holds count; a list without texts (a record that skipped validation) shows
  // the empty text.
  const int32_t count = static_cast<int32_t>(
      std::min<int64_t>(std::max(params.count, 0), static_cast<int64_t>(params.texts.size())));
  std::u16string chosen;
  if (count > 0) {
    const int32_t index = Clamp(TruncateToInt32(value), 0, count - 1);
    if (params.texts[static_cast<size_t>(index)].has_value()) chosen = *params.texts[static_cast<size_t>(index)];
  }

  std::u16string translation;
  const bool found = TranslateText(chosen, translation) != 0;
  if (found) chosen = translation;
  CTranslatedText& cache = text != nullptr ? text->GetTranslation() : button->CaptionTranslation();
  cache.m_translated = found ? 1 : 0;
  // The text changes at run time: the cache must follow it rather than keep its first translation.
  cache.m_dynamic = 1;

  const std::u16string shown = ComposeListText(view_values::TemplateOf(reference), chosen);
  if (text != nullptr) {
    text->SetText(shown.c_str());
  } else {
    button->SetCaption(shown);
  }
  return 1;
}

int32_t CPanelView::ShowLookupObject(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data) {
  CTag* tag = view_values::FindTableTag(data, tags_);
  const double value = EvaluateKind(data, kAnimTextDisplay);
  if (auto* lookup = dynamic_cast<ITableLookupTarget*>(&object)) {
    lookup->SetOwnerWindowOnce(window_.Handle());
    const OwnedText& name = data.textDisplay.tableName;
    lookup->ShowLookup(name.has_value() ? std::u16string_view(*name) : std::u16string_view(), value, tag);
  }
  return 1;
}

int32_t CPanelView::ShowTableRow(CGraphicObject& object, CGraphicObject& reference, CAnimationData& data) {
  const double value = EvaluateKind(data, kAnimTextDisplay);
  const OwnedText& name = data.textDisplay.tableName;
  CLookupTable* table = host_.FindLookupTable(name.has_value() ? std::u16string_view(*name) : std::u16string_view());
  if (table == nullptr) return 0;

  CTextPair row;
  bool found = false;
  if (table->kind == kLookupTableByValue) {
    found = FindTableRowByValue(object, data, *table, value, row);
  } else if (table->kind == kLookupTableByCondition) {
    found = FindTableRowByCondition(object, data, *table, row);
  } else {
    return 0;
  }

  CExpression& blinkExpression = data.Expression(kAnimBlink);
  const auto setBlink = [&](bool on) {
    data.SetOn(kAnimBlink, on);
    blinkExpression.SetText(on ? u"1" : u"0");
    blinkExpression.Recompile(panelId_, object.GetObjectId(), tags_);
  };

  if (!found) {
    if (data.IsOn(kAnimBlink)) object.SetHidden(0);
    setBlink(false);
    view_values::RestoreBrushStyle(object, reference);
    view_values::RestorePenStyle(object, reference);
    return 1;
  }

  const auto& w = row.words;
  if (auto* text = view_values::IsTextObject(object) ? dynamic_cast<CTextObject*>(&object) : nullptr) {
    text->SetHidden(0);
    data.blink.mode = 0;
    text->SetText(row.secondText.c_str());
    auto* words = dynamic_cast<ITextDisplayWordsTarget*>(&object);
    if (words != nullptr) words->SetObjectTextWord(w[kPairObjectWord]);
    if (CGraphicFont* rowFont = row.GetFont()) text->SetFont(rowFont);
    if (words != nullptr) words->SetTextAttributeWord(w[kPairFontAttribute]);
    const panel_attributes::ColorComponents textColor = panel_attributes::ColorFromBgrWord(w[kPairTextColor]);
    if (CGraphicFont* font = panel_attributes::SetTextColor(*text, textColor)) font->ReleaseHandle();
    const bool blinks = w[kPairTextBlinks] != 0;
    setBlink(blinks);
    if (!blinks) text->SetHidden(0);
    return 1;
  }

  const bool newerEllipse = object.GetType() == type_id::kEllipseEx;
  const int32_t fillColor = w[newerEllipse ? kPairEllipseFillColor : kPairFillColor];
  const bool fillBlinks = w[newerEllipse ? kPairEllipseFillBlinks : kPairFillBlinks] != 0;
  const int32_t lineColor = w[newerEllipse ? kPairEllipseLineColor : kPairLineColor];
  const bool lineBlinks = w[newerEllipse ? kPairEllipseLineBlinks : kPairLineBlinks] != 0;
  view_values::SetFillColor(object, fillColor);
  view_values::SetFillColor(reference, fillColor);
  view_values::SetLineColor(object, lineColor);
  view_values::SetLineColor(reference, lineColor);
  data.blink.parts = 1;
  const bool blinks = fillBlinks || lineBlinks;
  setBlink(blinks);
  if (!blinks) object.SetHidden(0);
  if (!lineBlinks) view_values::RestorePenStyle(object, reference);
  if (!fillBlinks) view_values::RestoreBrushStyle(object, reference);
  data.blink.fillPart = fillBlinks ? 1 : 0;
  data.blink.linePart = lineBlinks ? 1 : 0;
  data.blink.mode = w[kPairBlinkMode];
  data.blink.color = 0;
  return 1;
}

// What both row searches do when no row is found.
namespace panel_view_values {

void ApplyNoRow(CGraphicObject& object, CLookupTable& table, CTag* tableTag) {
  if (table.hideWhenNoRow != 0) {
    if (auto* text = view_values::IsTextObject(object) ? dynamic_cast<CTextObject*>(&object) : nullptr) {
      text->SetText(u"");
    } else {
      object.SetHidden(1);
    }
  }
  if (tableTag != nullptr) tableTag->SetValue(kNoRowTagValue);
}

}  // namespace panel_view_values

bool CPanelView::FindTableRowByValue(CGraphicObject& object, CAnimationData& data, CLookupTable& table, double value,
                                     CTextPair& row) {
  const int32_t found = table.FindSorted(value);
  view_values::TakeHideRequest(object);
  CTag* tableTag = view_values::FindTableTag(data, tags_);
  if (found < 0) {
    view_values::ApplyNoRow(object, table, tableTag);
    return false;
  }
  const CLookupTableRow* foundRow = table.rows[static_cast<size_t>(found)].get();
  if (tableTag != nullptr) {
    for (size_t i = 0; i < table.rows.size(); ++i) {
      if (table.rows[i].get() != foundRow) continue;
      double position = static_cast<double>(i);
      if (table.zeroBased == 0) position = i == 0 ? view_values::kFirstRowTagValue : static_cast<double>(i) - 1.0;
      tableTag->SetValue(position);
    }
  }
  if (auto* text = view_values::IsTextObject(object) ? dynamic_cast<CTextObject*>(&object) : nullptr) {
    text->GetTranslation().m_dynamic = 1;
  }
  row.CopyFrom(foundRow->pair);
  object.SetHidden(0);
  return true;
}

bool CPanelView::FindTableRowByCondition(CGraphicObject& object, CAnimationData& data, CLookupTable& table,
                                         CTextPair& row) {
  int32_t found = -1;
  for (size_t i = 0; i < table.rows.size(); ++i) {
    if (table.rows[i] != nullptr && CLookupTable::EvaluateRowCondition(*table.rows[i], tags_)) {
      found = static_cast<int32_t>(i);
      break;
    }
  }
  view_values::TakeHideRequest(object);
  CTag* tableTag = view_values::FindTableTag(data, tags_);
  if (found < 0) {
    view_values::ApplyNoRow(object, table, tableTag);
    return false;
  }
  if (tableTag != nullptr) tableTag->SetValue(static_cast<double>(found));
  const CLookupTableRow& foundRow = *table.rows[static_cast<size_t>(found)];
  std::u16string translation;
  const bool translated = TranslateText(foundRow.pair.secondText, translation) != 0;
  if (auto* text = view_values::IsTextObject(object) ? dynamic_cast<CTextObject*>(&object) : nullptr) {
    text->GetTranslation().m_translated = translated ? 1 : 0;
    // The stale flag: the cache looks the (changing) text up again.
    text->GetTranslation().m_dynamic = 1;
  }
  row.CopyFrom(foundRow.pair);
  if (translated) row.secondText = translation;
  object.SetHidden(0);
  return true;
}

}  // namespace hmi
