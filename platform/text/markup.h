// Character references of markup (XML and HTML texts).
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The text with its references replaced: &amp; &lt; &gt; &quot; &apos; and &#N; / &#xH; of a character
// (U+0001..U+10FFFF, no surrogate); any other '&' stays as it is. With `anyCase` the names and the 'x' may be
// in any letter case (a text that was upper-cased, as the web templates' scan keeps a tag).
std::u16string unescapeMarkup(std::u16string_view text, bool anyCase = false);

}  // namespace platform
