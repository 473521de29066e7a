// The alarm simulation of qzalarmsim (the program, its script and its output: hmi/app/qzalarmsim_main.cpp):
// a project loaded into a main window as the start-up does, a value script played through the main window's
// real store and write paths, every alarm record that the alarm manager hands to its outputs printed.
#include "hmi/alarm_sim/alarm_sim.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "hmi/alarms/alarm_group.h"
#include "hmi/alarms/alarm_outputs.h"
#include "hmi/app/main_frame.h"
#include "hmi/app/panel_system.h"
#include "hmi/base/app_settings.h"
#include "hmi/base/gui_thread.h"
#include "hmi/base/paths.h"
#include "hmi/base/string_table.h"
#include "hmi/tags/tag.h"
#include "hmi/tags/tag_alarm.h"
#include "hmi/tags/tag_database.h"
#include "platform/text/utf.h"
#include "platform/time/sim_clock.h"

namespace {

// Fifteen significant digits hide the noise of binary fractions: 0.1 prints as 0.1, where
// seventeen digits would print 0.10000000000000001. Whole numbers come out without a decimal
// point, so 5.0 prints as 5.
std::string Number(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.15g", v);
  return buffer;
}

// The quotes keep an empty text visible as "" and show leading or trailing spaces.
std::string Quoted(std::u16string_view text) { return "\"" + platform::toUtf8(text) + "\""; }

// Flushes after each line, so what was played so far is already out when an error message follows
// on stderr.
void Say(const std::string& line) {
  std::cout << line << "\n";
  std::cout.flush();
}

// The outputs, printed.
class PrintedList : public hmi::IAlarmList {
 public:
  // Takes ownership of the record and keeps it until the list is destroyed. The slot handed back
  // is the record's index, 0 for the first; nothing is ever removed here, so a slot is not reused
  // and stays valid for the whole run.
  int32_t AddRecord(std::unique_ptr<hmi::CAlarmRecord> record, int32_t, hmi::CAlarmRecord** kept) override {
    const hmi::CAlarmRecord& r = *record;
    // A missing comment prints as the bare word none, which differs from a comment whose text is
    // "none", since that one comes out in quotes.
    Say("record point=" + platform::toUtf8(r.GetPointName()) + " level=" + std::to_string(r.GetLevel()) +
        " type=" + std::to_string(r.GetType()) + " ack=" + std::to_string(r.IsAcknowledged() ? 1 : 0) +
        " value=" + Number(r.GetValue()) + " limit=" + Number(r.GetLimit()) + " group=" + Quoted(r.GetGroup()) +
        " priority=" + std::to_string(r.GetPriority()) + " message=" + Quoted(r.GetMessage()) +
        " comment=" + (r.HasComment() ? Quoted(r.GetComment()) : std::string("none")));
    records_.push_back(std::move(record));
    // The pointer stays good as the vector grows, because growing moves the owning pointers and
    // not the records themselves. The caller may pass null when it does not need it.
    if (kept != nullptr) *kept = records_.back().get();
    return static_cast<int32_t>(records_.size()) - 1;
  }
  bool IsHistoryConfigured() const override { return true; }
  void AppendRecord(const hmi::CAlarmRecord& record) override {
    // The group comes from the record's group pointer here, not from the group text that AddRecord
    // prints, and may be null.
    const hmi::CAlarmGroup* group = record.GetAlarmGroup();
    Say("history point=" + platform::toUtf8(record.GetPointName()) +
        " group=" + (group != nullptr ? Quoted(group->Name()) : std::string("none")));
  }
  void Flush() override { Say("flush"); }

 private:
  std::vector<std::unique_ptr<hmi::CAlarmRecord>> records_;
};

class PrintedNetwork : public hmi::IAlarmNetwork {
 public:
  void NetQueueAlarmRecord(hmi::CAlarmGroup& group, const hmi::CAlarmRecord&) override {
    Say("net group=" + Quoted(group.Name()));
  }
};

class PrintedMail : public hmi::IEmailSender {
 public:
  void Send(const hmi::CEmailMessage& m) override {
    Say("mail to=" + Quoted(m.Recipients()) + " subject=" + Quoted(m.Subject()));
    // The body, one line of it a line.
    const std::u16string body = m.Body();
    // Splits at CR LF. For "a\r\nb" the first round prints a and moves to 3, the second finds no
    // further break, prints b and moves past the end. An empty line in the middle prints as a bare
    // prefix, while a break at the very end adds no extra line.
    for (size_t at = 0; at < body.size();) {
      size_t end = body.find(u"\r\n", at);
      if (end == std::u16string::npos) end = body.size();
      Say("  | " + platform::toUtf8(std::u16string_view(body).substr(at, end - at)));
      at = end + 2;
    }
  }
};

class PrintedPrinter : public hmi::IAlarmPrinter {
 public:
  int32_t PrintRecord(const hmi::CAlarmRecord& r, const hmi::CTag&) override {
    Say("print point=" + platform::toUtf8(r.GetPointName()));
    return 1;
  }
};

class PrintedDisplays : public hmi::IAlarmDisplays {
 public:
  void NotifyAlarmDisplays(hmi::CTag&, const hmi::CAlarmRecord& r, int32_t slot, const hmi::AlarmEntry&) override {
    Say("display slot=" + std::to_string(slot) + " point=" + platform::toUtf8(r.GetPointName()));
  }
};

// Exit code 1 stands for a set-up that did not get as far as playing the script; a bad script line
// gives 2 through BadLine.
int Fail(const std::string& why) {
  std::fprintf(stderr, "qzalarmsim: %s\n", why.c_str());
  return 1;
}

int BadLine(const std::string& script, int number, const std::string& line, const std::string& why) {
  std::fprintf(stderr, "qzalarmsim: %s line %d: %s: %s\n", script.c_str(), number, why.c_str(), line.c_str());
  return 2;
}

// Plays a script one command a line against the main window and the simulated clock. It holds both
// by reference, so it must not outlive either. Play stops at the first line that Run refuses; the
// effects of the lines before it remain.
class Player {
 public:
  Player(hmi::CMainFrame& frame, platform::SimClock& clock) : frame_(frame), clock_(clock) {}

  // 0, or the exit code of a bad line.
  int Play(std::istream& in, const std::string& name) {
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      // Counted before blank and comment lines are skipped, so the number in an error message
      // matches the one an editor shows.
      ++number;
      // A script saved with CR LF line ends leaves the CR on the line, where it would end up in
      // names and make numbers unreadable.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t first = line.find_first_not_of(" \t");
      if (first == std::string::npos || line[first] == '#') continue;
      line = line.substr(first);
      Say("> " + line);
      std::string why;
      if (!Run(line, &why)) return BadLine(name, number, line, why);
    }
    return 0;
  }

 private:
  hmi::CTag* Find(const std::string& name) const {
    return frame_.TagDatabase()->FindTag(platform::fromUtf8(name));
  }

  // Splits off the command word and hands the rest on: "set Level 12.5" gives the command set, the
  // target Level and the value 12.5. The target of set and write ends at the first white space,
  // while ack, event and syserror take the whole rest, spaces included. On false, why holds the
  // reason; on true it is left alone.
  bool Run(const std::string& line, std::string* why) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::string rest;
    std::getline(words, rest);
    const size_t start = rest.find_first_not_of(' ');
    rest = start == std::string::npos ? std::string() : rest.substr(start);
    std::istringstream args(rest);
    if (command == "set" || command == "write") {
      std::string target;
      args >> target;
      std::string value;
      std::getline(args, value);
      // With no value, or only spaces, the search returns npos; the minimum turns that into the
      // length, so substr yields an empty text instead of throwing.
      value = value.substr(std::min(value.find_first_not_of(' '), value.size()));
      return command == "set" ? Set(target, value, why) : Write(target, value, why);
    }
    if (command == "tick") {
      long long ms = -1;
      // Negative values must be refused before the cast, which would turn them into a huge
      // unsigned step.
      if (!(args >> ms) || ms < 0) return Error(why, "a tick needs milliseconds");
      // Milliseconds become nanoseconds: tick 250 advances the clock by 250000000. Queued changes
      // are not drained here; the script does that with its own drain command.
      clock_.advance(static_cast<uint64_t>(ms) * 1000000u);
      return true;
    }
    if (command == "ack") {
      hmi::CTag* tag = Find(rest);
      // An unknown tag and a tag without a level alarm both end up as null and share one error.
      hmi::CTagAlarm* record = tag ? tag->GetAlarmRecord(hmi::kAlarmClassLevel) : nullptr;
      if (!record) return Error(why, "no tag with a level alarm record");
      // Acknowledged first, because the call below reads the record's state to report it and has
      // to see the new one.
      record->Acknowledge(0);
      frame_.m_alarms.manager.OnAlarmStateChange(*tag, record->GetState(), hmi::kAlarmClassLevel, 1,
                                                 tag->GetValue(), u"", hmi::AlarmEntry{}, 0);
      return true;
    }
    if (command == "event") {
      frame_.Alarms().LogEvent(platform::fromUtf8(rest), 999);
      return true;
    }
    if (command == "syserror") {
      frame_.Alarms().LogSystemError(platform::fromUtf8(rest), 0.0, 999);
      return true;
    }
    if (command == "drain") {
      frame_.DrainChangeQueue();
      return true;
    }
    if (command == "counts") {
      const hmi::CGroupList& groups = frame_.m_alarmGroups.groups;
      for (int32_t i = 0; i < groups.GetCount(); ++i) {
        // Groups of the list that are not alarm groups are passed over; they have no counts to
        // print.
        const auto* group = dynamic_cast<const hmi::CAlarmGroup*>(groups.GroupAt(i));
        if (!group) continue;
        Say("counts " + platform::toUtf8(group->Name()) + " unack=" + std::to_string(group->UnacknowledgedCount()) +
            " active=" + std::to_string(group->ActiveCount()));
      }
      return true;
    }
    return Error(why, "unknown command");
  }

  // Returns false so that a caller can set the reason and leave in one statement.
  static bool Error(std::string* why, const std::string& text) {
    *why = text;
    return false;
  }

  // Stores a value as if a driver had delivered it with good status, whereas Write goes through
  // the main window's write path. A value that starts with a double quote is a text, whatever the
  // tag's type; anything else must be a number.
  bool Set(const std::string& name, const std::string& value, std::string* why) {
    hmi::CTag* tag = Find(name);
    if (!tag) return Error(why, "no tag " + name);
    hmi::TagWriteValue v{};
    // Declared outside the branch because v.text only points into it, and it has to live until
    // StoreTagValue returns.
    std::u16string text;
    if (!value.empty() && value.front() == '"') {
      // The length check catches a lone quote, which would otherwise count as both the opening and
      // the closing one.
      if (value.size() < 2 || value.back() != '"') return Error(why, "a text ends with a double quote");
      text = platform::fromUtf8(value.substr(1, value.size() - 2));
      v.text = text.c_str();
    } else {
      double number = 0.0;
      if (!ParseNumber(value, &number)) return Error(why, "no number: " + value);
      // A digital tag takes any nonzero number as 1, so 0.5 stores 1.
      if (tag->GetDataType() == hmi::kTagTypeDigital) {
        v.digital = number != 0.0 ? 1 : 0;
      } else {
        v.analog = number;
      }
    }
    frame_.StoreTagValue(*tag, hmi::kFieldValue, v, hmi::kStoreFromDriver, hmi::kTagStatusGood);
    return true;
  }

  // The reference may name a sub-field as well as a tag; ParseReference yields the tag's id and
  // the field code. Only numbers are accepted here, no quoted texts.
  bool Write(const std::string& reference, const std::string& value, std::string* why) {
    int32_t id = -1;
    int32_t code = -1;
    if (!frame_.TagDatabase()->ParseReference(platform::fromUtf8(reference).c_str(), &id, &code)) {
      return Error(why, "no tag or sub-field " + reference);
    }
    hmi::CTag* tag = frame_.TagDatabase()->GetTag(id);
    double number = 0.0;
    if (!ParseNumber(value, &number)) return Error(why, "no number: " + value);
    hmi::TagWriteRequest request;
    request.id = id;
    request.fieldCode = code;
    // Just the value field has the tag's own data type; the other fields are written as analog,
    // even on a digital tag.
    request.type = code == hmi::kFieldValue ? tag->GetDataType() : hmi::kWriteTypeAnalog;
    if (request.type == hmi::kWriteTypeDigital) {
      request.value.digital = number != 0.0 ? 1 : 0;
    } else {
      request.value.analog = number;
    }
    frame_.WriteTag(request, false, false, 0);
    return true;
  }

  // Accepts a number only when it fills the whole text: for "12abc" stod stops after 2 of 5
  // characters, which gives false. Text without a number, or a number out of range, makes stod
  // throw and ends in false too.
  static bool ParseNumber(const std::string& text, double* out) {
    if (text.empty()) return false;
    size_t used = 0;
    try {
      *out = std::stod(text, &used);
    } catch (...) {
      return false;
    }
    return used == text.size();
  }

  hmi::CMainFrame& frame_;
  platform::SimClock& clock_;
};

}  // namespace

namespace hmi {

// Returns 0 after a complete run, 1 when the set-up fails and 2 for a bad script line.
int SimulateAlarms(const std::u16string& project, const std::string& script, platform::SimClock& clock) {
  if (!hmi::ReadProjectFolder(project.c_str())) return Fail("no project folder " + platform::toUtf8(project));
  hmi::AppSettingsEnvironment environment;
  // Folder and id are there to fetch only after ReadProjectFolder has succeeded, and the settings
  // are loaded from them.
  environment.projectFolder = hmi::GetProjectFolder();
  environment.projectId = hmi::GetProjectId();
  hmi::CAppSettings::Load(environment);
  std::ifstream in(script);
  if (!in) return Fail("cannot read the script " + script);

  // The outputs, the panel system and the services are declared ahead of the block that holds the
  // main window, so the window is destroyed first and its pointers to them stay valid throughout
  // its life.
  PrintedList list;
  PrintedNetwork network;
  PrintedMail mail;
  PrintedPrinter printer;
  PrintedDisplays displays;
  const hmi::AlarmOutputs outputs{&list, &network, &mail, &printer, &displays};
  hmi::CPanelSystem panels;
  hmi::MainFrameServices services;
  services.panelSystem = &panels;
  services.alarmOutputs = &outputs;
  int result = 0;
  {
    auto frame = std::make_unique<hmi::CMainFrame>(true, false, false, services);
    if (!frame->Create(u"", hmi::kMainFrameTitle, 0)) return Fail("the main window cannot be made");
    if (!frame->LoadTagDatabase()) return Fail("the project's tags cannot be loaded");
    // The start-up's steps of the alarm system, in its order.
    frame->m_alarmGroups.LoadAlarmGroups();
    hmi::CTagDatabase* tags = frame->TagDatabase();
    panels.LoadProjectData(*frame, tags);
    frame->m_alarmGroups.TakeAlarmTexts(*frame);
    frame->m_alarmGroups.NumberAlarmGroups();
    frame->BindTagsToGroups();
    // A project without one of these system tags gets -1 for its id.
    auto id = [tags](std::u16string_view name) {
      const hmi::CTag* tag = tags->FindExact(name);
      return tag != nullptr ? tag->GetId() : -1;
    };
    frame->m_alarms.eventTag = id(u"#EventTag");
    frame->m_alarms.systemErrorTag = id(u"#SystemError");
    frame->m_alarms.alarmPrintingTag = id(u"#AlarmPrinting");
    frame->m_alarmGroups.BuildAlarmGroupTree();
    frame->m_alarmGroups.CountAlarmGroupMembers(tags);
    frame->ResolveAliasTags();
    frame->m_alarmGroups.AddTagsToAlarmGroups(tags);
    // The queue is sized by the number of tags, so it can be made only once the tag database is
    // loaded.
    frame->changeQueue = hmi::CTagChangeQueue::ForTags(tags->GetCount());
    frame->m_alarms.eventLogging = 1;
    frame->m_alarms.systemErrorLogging = 1;
    frame->started = 1;
    Player player(*frame, clock);
    result = player.Play(in, script);
    // Freed while the main window, which the project data was loaded with, still exists; this also
    // runs after a bad script line.
    panels.FreeProjectData();
  }
  return result;
}

}  // namespace hmi
