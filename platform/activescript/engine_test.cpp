// The engine shell over a stand-in language: states and their changes told to the site, texts kept
// until the engine starts, named items asked of the site once and by name without case, what a
// persistent text and item keep across going back to INITIALIZED, and how errors are reported.
#include "platform/activescript/engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace platform::activescript;

namespace {

// Runs "fail" as an error at line 1, column 4; "item <name>" asks for the named item.
class FakeLanguage final : public ScriptLanguage {
 public:
  explicit FakeLanguage(std::vector<std::u16string>* log) : log_(log) {}
  std::optional<ScriptError> run(std::u16string_view code, bool persistent, bool, VARIANT*,
                                 ScriptContext& context) override {
    // The text is logged before anything else happens, so in the log a lookup's outcome follows
    // the text that asked for it: "run item thing", then "found". The plus sign is the only trace
    // of the persistent flag.
    log_->push_back(std::u16string(persistent ? u"run+ " : u"run ") + std::u16string(code));
    if (code == u"fail") return ScriptError{hresultOf(0x800A000Bu), u"src", u"Division by zero", 1, 4, u"x = 1 / 0"};
    // On a text shorter than five units substr(0, 5) gives what there is, so the comparison just
    // fails. A match means substr(5) is in range, though the name may be empty.
    if (code.substr(0, 5) == u"item ") {
      // The pointer is not released here, since the shell's own Item keeps the reference.
      IDispatch* item = context.namedItem(code.substr(5));
      log_->push_back(item != nullptr ? u"found" : u"none");
    }
    return std::nullopt;
  }
  void reset(bool everything) override { log_->push_back(everything ? u"reset all" : u"reset"); }

 private:
  std::vector<std::u16string>* log_;
};

// An object without members. The tests only look at whether a lookup gives an object or null, so
// every name and every call is turned down.
class Item final : public ComObject<Item, IDispatch> {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override { return *count = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, const char16_t* const*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
};

// A host that records what the engine tells it and offers a single item, "Thing". The tests read
// the recorded vectors and counters directly, and acceptErrors lets them switch between taking and
// declining an error.
class Site final : public ComObject<Site, IActiveScriptSite> {
 public:
  HRESULT GetLCID(LCID*) override { return E_NOTIMPL; }
  HRESULT GetItemInfo(const char16_t* name, DWORD mask, IUnknown** item, ITypeInfo**) override {
    // Recorded before the answer is decided, so requests that fail are counted as well; this is
    // how "Passing" gets into the list.
    asked.push_back(name);
    // The comparison keeps case, unlike the engine's own lookup: a request spelled "thing" would
    // fail here, so a found item also shows that the engine passes on the name as it was added.
    if (std::u16string(name) != u"Thing" || (mask & SCRIPTINFO_IUNKNOWN) == 0) return TYPE_E_ELEMENTNOTFOUND;
    *item = static_cast<IDispatch*>(new Item);
    return S_OK;
  }
  HRESULT GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
  HRESULT OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
  HRESULT OnStateChange(SCRIPTSTATE state) override {
    states.push_back(state);
    return S_OK;
  }
  // Flattens the error object into one line, "code cookie:line:column text", so that a test can
  // compare the whole report at once. The strings handed out belong to the caller and are freed
  // here, the description without being looked at.
  HRESULT OnScriptError(IActiveScriptError* error) override {
    EXCEPINFO info;
    error->GetExceptionInfo(&info);
    DWORD cookie = 0;
    ULONG line = 0;
    int32_t column = 0;
    error->GetSourcePosition(&cookie, &line, &column);
    BSTR text = nullptr;
    error->GetSourceLineText(&text);
    // The mask keeps the low 16 bits of the code, so 0x800A000B is written as 11. Copying the text
    // unit by unit into chars works because the tests' source lines are plain ASCII.
    errors.push_back(std::to_string(info.scode & 0xFFFF) + " " + std::to_string(cookie) + ":" + std::to_string(line) +
                     ":" + std::to_string(column) + " " + std::string(bstrView(text).begin(), bstrView(text).end()));
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(text);
    return acceptErrors ? S_OK : E_FAIL;
  }
  HRESULT OnEnterScript() override { return ++entered, S_OK; }
  HRESULT OnLeaveScript() override { return ++left, S_OK; }

  std::vector<SCRIPTSTATE> states;
  std::vector<std::u16string> asked;
  std::vector<std::string> errors;
  bool acceptErrors = true;
  int entered = 0, left = 0;
};

// One engine with its language and a site, not yet joined: each test calls SetScriptSite itself,
// so that the time before it can be tested too.
struct Fixture {
  Fixture() : site(ComPtr<Site>::adopt(new Site)) {
    engine = ComPtr<ScriptEngine>::adopt(new ScriptEngine(std::make_unique<FakeLanguage>(&log)));
  }
  // The cookie is always 7, which is the number to look for in the site's error lines.
  HRESULT parse(const char16_t* text, DWORD flags = 0, EXCEPINFO* info = nullptr, ULONG line = 0) {
    return engine->ParseScriptText(text, nullptr, nullptr, nullptr, 7, line, flags, nullptr, info);
  }
  // The order of the members matters: they are destroyed from the last to the first, so the engine
  // goes before the log its language writes to through a plain pointer.
  std::vector<std::u16string> log;
  ComPtr<Site> site;
  ComPtr<ScriptEngine> engine;
};

TEST(ScriptEngineShell, StatesAndTextsKeptUntilStarted) {
  Fixture f;
  SCRIPTSTATE state;
  f.engine->GetScriptState(&state);
  EXPECT_EQ(state, SCRIPTSTATE_UNINITIALIZED);
  EXPECT_EQ(f.parse(u"early"), E_UNEXPECTED);  // no site yet
  EXPECT_EQ(f.engine->SetScriptState(SCRIPTSTATE_STARTED), E_UNEXPECTED);
  ASSERT_EQ(f.engine->SetScriptSite(f.site.get()), S_OK);
  EXPECT_EQ(f.engine->SetScriptSite(f.site.get()), E_UNEXPECTED);
  EXPECT_EQ(f.parse(u"kept"), S_OK);
  // S_OK for a kept text says only that it was taken; the language sees it when the state becomes
  // STARTED.
  EXPECT_TRUE(f.log.empty());
  EXPECT_EQ(f.engine->SetScriptState(SCRIPTSTATE_STARTED), S_OK);
  EXPECT_EQ(f.engine->SetScriptState(SCRIPTSTATE_CONNECTED), S_OK);
  EXPECT_EQ(f.parse(u"now", SCRIPTTEXT_ISPERSISTENT), S_OK);
  EXPECT_EQ(f.log, (std::vector<std::u16string>{u"run kept", u"run+ now"}));
  // One pair of enter and leave for each text that ran, "kept" and "now"; the refused "early" adds
  // none.
  EXPECT_EQ(f.site->entered, 2);
  EXPECT_EQ(f.site->left, 2);
  EXPECT_EQ(f.engine->Close(), S_OK);
  EXPECT_EQ(f.parse(u"late"), E_UNEXPECTED);
  EXPECT_EQ(f.engine->SetScriptState(SCRIPTSTATE_STARTED), E_UNEXPECTED);
  // Only changes that took place are listed: the refused calls, among them the second
  // SetScriptSite and the start after Close, leave no entry.
  EXPECT_EQ(f.site->states, (std::vector<SCRIPTSTATE>{SCRIPTSTATE_INITIALIZED, SCRIPTSTATE_STARTED,
                                                      SCRIPTSTATE_CONNECTED, SCRIPTSTATE_CLOSED}));
  // As the last entry it also shows that "late", parsed after Close, never got to the language.
  EXPECT_EQ(f.log.back(), u"reset all");
}

TEST(ScriptEngineShell, NamedItemsAskedOnceWithoutCaseAndPersistentOnesKept) {
  Fixture f;
  f.engine->SetScriptSite(f.site.get());
  EXPECT_EQ(f.engine->AddNamedItem(u"Thing", SCRIPTITEM_ISVISIBLE | SCRIPTITEM_ISPERSISTENT), S_OK);
  // A name that differs only in case counts as a duplicate, because lookups could not tell the two
  // apart.
  EXPECT_EQ(f.engine->AddNamedItem(u"THING", SCRIPTITEM_ISVISIBLE), E_INVALIDARG);
  EXPECT_EQ(f.engine->AddNamedItem(u"Passing", SCRIPTITEM_ISVISIBLE), S_OK);
  f.engine->SetScriptState(SCRIPTSTATE_CONNECTED);
  f.parse(u"item thing");
  f.parse(u"item THING");
  f.parse(u"item passing");
  f.parse(u"item other");
  EXPECT_EQ(f.log, (std::vector<std::u16string>{u"run item thing", u"found", u"run item THING", u"found",
                                                u"run item passing", u"none", u"run item other", u"none"}));
  // Four lookups lead to two requests: "THING" is served from the object already held, and "other"
  // was never added, so the site is not asked about it.
  EXPECT_EQ(f.site->asked, (std::vector<std::u16string>{u"Thing", u"Passing"}));  // by the name added
  // Back to INITIALIZED: the language drops its passing texts, the passing item goes.
  f.log.clear();
  EXPECT_EQ(f.engine->SetScriptState(SCRIPTSTATE_INITIALIZED), S_OK);
  f.engine->SetScriptState(SCRIPTSTATE_STARTED);
  f.parse(u"item passing");
  f.parse(u"item thing");
  EXPECT_EQ(f.log, (std::vector<std::u16string>{u"reset", u"run item passing", u"none", u"run item thing", u"found"}));
  // The third request is for "Thing", whose name was kept but whose object was let go. "Passing"
  // is no longer a known name, so looking it up adds no request; had it stayed, there would be
  // four.
  EXPECT_EQ(f.site->asked.size(), 3u);  // the kept item is asked again after the reset
}

TEST(ScriptEngineShell, ErrorsReachTheSiteOrTheCaller) {
  Fixture f;
  f.engine->SetScriptSite(f.site.get());
  f.engine->SetScriptState(SCRIPTSTATE_STARTED);
  EXPECT_EQ(f.parse(u"fail", 0, nullptr, 10), SCRIPT_E_REPORTED);
  ASSERT_EQ(f.site->errors.size(), 1u);
  EXPECT_EQ(f.site->errors[0], "11 7:11:4 x = 1 / 0");  // the host's starting line added
  // A site that declines: the caller's record is filled.
  f.site->acceptErrors = false;
  // Without a record to fill, the script's own code is the return value; with one, as in the next
  // call, the return value is DISP_E_EXCEPTION and the code moves into scode.
  EXPECT_EQ(f.parse(u"fail"), hresultOf(0x800A000Bu));
  EXCEPINFO info;
  EXPECT_EQ(f.parse(u"fail", 0, &info), DISP_E_EXCEPTION);
  EXPECT_EQ(info.scode, hresultOf(0x800A000Bu));
  EXPECT_EQ(std::u16string(bstrView(info.bstrDescription)), u"Division by zero");
  EXPECT_EQ(std::u16string(bstrView(info.bstrSource)), u"src");
  // The strings in a filled record belong to the caller.
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
}

}  // namespace
