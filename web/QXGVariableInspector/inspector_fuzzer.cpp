// The inspector's page on arbitrary form text with a stand-in HMI that echoes the reference as the value:
// no crash, and no text from the request reaches the page unescaped (no "<" but the page's own tags').
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/QXGVariableInspector/inspector_page.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto fields = web::ParseFormText(std::string_view(reinterpret_cast<const char*>(data), size));
  qxg::InspectorServices services;
  services.points = {u"Tank1", u"Pump"};
  for (const auto& f : fields) services.points.push_back(f.value);
  services.writesAllowed = [] { return true; };
  services.read = [](std::u16string_view reference) { return std::u16string(reference); };
  services.write = [](std::u16string_view, std::u16string_view value, std::u16string* error) {
    *error = value;
    return false;
  };
  services.text = [](uint32_t) { return std::u16string(u"text"); };
  const std::u16string page = qxg::InspectorPage(fields, services);
  for (size_t at = 0; (at = page.find(u'<', at)) != std::u16string::npos; ++at) {
    const std::u16string_view rest = std::u16string_view(page).substr(at + 1);
    bool known = false;
    for (std::u16string_view tag : {u"html>", u"/html>", u"body>", u"/body>", u"h1>", u"/h1>", u"form ", u"/form>",
                                    u"input ", u"p>", u"/p>", u"select ", u"/select>", u"option>", u"option selected>",
                                    u"/option>", u"font ", u"/font>"})
      known = known || rest.substr(0, tag.size()) == tag;
    if (!known) std::abort();
  }
  return 0;
}
