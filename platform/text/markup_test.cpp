// Character references: decoded in XML's own letter case, or in any case; anything else stays as written.
#include "platform/text/markup.h"

#include <gtest/gtest.h>

#include <string_view>

#include "platform/text/utf.h"

namespace {

TEST(Markup, CharacterReferencesAreDecodedAndAnythingElseStaysAsWritten) {
  const struct {
    std::u16string_view in, out;
    bool anyCase;
  } cases[] = {
      {u"&lt;b&gt;x &amp; &quot;y&quot; &apos;", u"<b>x & \"y\" '", false},
      {u"&#65;&#x42;&#X43;", u"AB&#X43;", false},
      {u"&#65;&#x42;&#X43;", u"ABC", true},
      {u"&LT;B&GT;&AMP;&QUOT;", u"&LT;B&GT;&AMP;&QUOT;", false},
      {u"&LT;B&GT;&AMP;&QUOT;", u"<B>&\"", true},  // as the web templates' scan keeps a tag
      {u"&#x1F600;", u"\U0001F600", false},
      {u"A & B", u"A & B", true},            // a lone '&'
      {u"&nbsp;&amp", u"&nbsp;&amp", true},  // an unknown name, a reference without its ';'
      {u"&#;&#x;&#0;&#xD800;&#1234567;", u"&#;&#x;&#0;&#xD800;&#1234567;", true},  // no digits, 0, a surrogate, too large
      {u"&&amp;", u"&&", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::unescapeMarkup(c.in, c.anyCase), c.out) << platform::toUtf8(std::u16string(c.in));
  }
}

}  // namespace
