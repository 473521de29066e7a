// Attach modes, controller commands, rung edits and run-file reads through the dispatcher, with a
// controller stepped one pass at a time by a test thread. Requests are built and replies read by the IPC
// client's own message classes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "control/controller/tests/controller_harness.h"
#include "control/server/command_handlers.h"
#include "control/server/ipc_command_thread.h"
#include "control/server/ipc_transport_api.h"
#include "control/variables/system_variables.h"
#include "control/variables/variable_database.h"
#include "ipc/ipc_api.h"
#include "ipc/wire/ipc_messages.h"
#include "ipc/wire/pstream.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace control::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

IpcNetHandle Handle(uintptr_t n) { return reinterpret_cast<IpcNetHandle>(n); }

// The transaction time-outs of the fake transport, per connection.
std::map<IpcNetHandle, uint32_t>& Timeouts() {
  static std::map<IpcNetHandle, uint32_t> timeouts;
  return timeouts;
}
IpcNetHandle FakeGetTimeout(IpcNetHandle h, uint32_t* ms) {
  *ms = Timeouts()[h];
  return h;
}
IpcNetHandle FakeSetTimeout(IpcNetHandle h, uint32_t ms) {
  Timeouts()[h] = ms;
  return h;
}

struct Reply {
  uint16_t count = 0;
  uint16_t status = 0;
  std::vector<int32_t> results;
  size_t unread = 0;
  std::vector<uint8_t> bytes;  // the whole reply envelope
};

template <class... M>
std::vector<std::unique_ptr<IpcMessage>> Messages(M*... messages) {
  std::vector<std::unique_ptr<IpcMessage>> list;
  (list.emplace_back(messages), ...);
  return list;
}

Reply Dispatch(IpcCommandThread& thread, const std::vector<std::unique_ptr<IpcMessage>>& messages) {
  std::vector<uint8_t> request(16 + 64 * messages.size());
  for (const auto& m : messages) request.resize(request.size() + std::min<uint32_t>(m->Budget(), 1u << 20));
  MemStreamBuf buffer(request.data(), request.size());
  opstream out(&buffer);
  out.WriteU16(static_cast<uint16_t>(messages.size()));
  for (const auto& m : messages) m->WriteRequest(out);
  request.resize(buffer.BytesWritten());
  const uint8_t* reply = nullptr;
  uint32_t length = 0;
  IpcCommandDispatcher(thread, request.data(), static_cast<uint32_t>(request.size()), &reply, &length);
  Reply r;
  r.bytes.assign(reply, reply + length);
  MemStreamBuf replyBuffer(r.bytes.data(), r.bytes.size());
  ipstream in(&replyBuffer);
  r.count = in.ReadU16();
  r.status = in.ReadU16();
  for (const auto& m : messages) {
    if (in.Remaining() == 0) break;
    r.results.push_back(m->ReadReply(in));
  }
  r.unread = in.Remaining();
  return r;
}

class ControllerHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetExclusiveOwnership().Reset();
    transport_.getTransactionTimeout = &FakeGetTimeout;
    transport_.setTransactionTimeout = &FakeSetTimeout;
    context_.database = &h_.App().GetVariableDatabase();
    context_.eventLog = &h_.App().GetEventLog();
    context_.app = &h_.App();
    context_.transport = &transport_;
    a_ = std::make_unique<IpcCommandThread>(kA, nullptr, context_);
    b_ = std::make_unique<IpcCommandThread>(kB, nullptr, context_);
  }
  void TearDown() override {
    a_.reset();
    b_.reset();
    GetExclusiveOwnership().Reset();
  }

  // Sends the request on a thread of its own and runs controller passes until it is answered.
  Reply Served(IpcCommandThread& thread, std::vector<std::unique_ptr<IpcMessage>> messages) {
    auto answer = std::async(std::launch::async, [&] { return Dispatch(thread, messages); });
    // A pass in a state that waits for a command (Ready, Stopped, ...) blocks until one is queued: a
    // pass runs only for a queued command, so a request that posts none never leaves one blocked.
    for (int i = 0; i < 10000 && answer.wait_for(1ms) != std::future_status::ready; ++i) {
      if (!h_.Ctl().QueueEmpty()) h_.Pass();
    }
    return answer.get();
  }
  int32_t Status1(IpcCommandThread& thread, IpcMessage* message) {
    Reply r = Served(thread, Messages(message));
    return r.results.empty() ? -1 : r.results[0];
  }
  int32_t Mode(IpcCommandThread& thread, uint16_t mode) {
    return Status1(thread, new SetAttachModeMessage(kCmdSetAttachMode, mode, 0));
  }
  int32_t ModeEx(IpcCommandThread& thread, uint16_t mode, uint32_t word) {
    return Status1(thread, new SetAttachModeExMessage(mode, 0, word));
  }
  int32_t Solver(IpcCommandThread& thread, uint16_t command, uint16_t argument = 0) {
    return Status1(thread, new SolverCommandMessage(kCmdSolverCommand, command, argument, 0));
  }
  IpcNetHandle Owner() { return GetExclusiveOwnership().Snapshot().owner; }
  int32_t OclStatus() { return h_.GetDInt(SystemRow::kOCLStatus); }

  static inline const IpcNetHandle kA = Handle(0x1000);
  static inline const IpcNetHandle kB = Handle(0x2000);

  ControllerHarness h_;
  IpcTransportApi transport_;
  ServerContext context_;
  std::unique_ptr<IpcCommandThread> a_, b_;
};

TEST_F(ControllerHandlerTest, ExclusiveOwnershipAndAttachModes) {
  struct Step {
    const char* what;
    IpcCommandThread* thread;
    uint16_t mode;
    int32_t status;
    IpcNetHandle owner;
  };
  const Step steps[] = {
      {"A takes mode 3", a_.get(), 3, 0, kA},
      {"A again", a_.get(), 3, 0, kA},
      {"B is refused", b_.get(), 3, 5, kA},
      {"B shares in mode 4", b_.get(), 4, 0, kA},
      {"A gives it up", a_.get(), 2, 0, nullptr},
      {"B takes it", b_.get(), 3, 0, kB},
      {"A is refused", a_.get(), 3, 5, kB},
      {"B goes back to 0", b_.get(), 0, 0, nullptr},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(Mode(*s.thread, s.mode), s.status);
    EXPECT_EQ(Owner(), s.owner);
    if (s.status == 0) {
      EXPECT_EQ(s.thread->AttachMode(), s.mode);
    }
  }
  // A mode out of range changes nothing.
  EXPECT_EQ(Mode(*a_, 9), 7);
  EXPECT_EQ(OclStatus(), 7);
  EXPECT_EQ(a_->AttachMode(), 2u);
}

TEST_F(ControllerHandlerTest, OwnerWordTakesOwnershipBackOnANewConnection) {
  ASSERT_EQ(ModeEx(*a_, 3, 0xC0FFEE), 0);
  // A's link broke; before the server notices, A comes back on a new connection.
  IpcCommandThread again(Handle(0x3000), nullptr, context_);
  IpcCommandThread stranger(Handle(0x4000), nullptr, context_);
  EXPECT_EQ(ModeEx(stranger, 3, 0xBAD), 5);
  EXPECT_EQ(Mode(stranger, 3), 5);
  EXPECT_EQ(Owner(), kA);
  EXPECT_EQ(ModeEx(again, 3, 0xC0FFEE), 0);
  EXPECT_EQ(Owner(), Handle(0x3000));
  EXPECT_TRUE(MayChangeController(again));
  EXPECT_FALSE(MayChangeController(*a_));
  // Giving the ownership up keeps the word.
  EXPECT_EQ(Mode(again, 1), 0);
  EXPECT_EQ(Owner(), nullptr);
  EXPECT_EQ(GetExclusiveOwnership().Snapshot().ownerWord, 0xC0FFEEu);
}

TEST_F(ControllerHandlerTest, ServiceCommandsReachTheController) {
  h_.Enter(StateId::kReady);
  // Mode 0 may not command; the refusal reads the whole message.
  Reply refused = Served(*a_, Messages(new SolverCommandMessage(kCmdSolverCommand, 2, 0, 0),
                                       new IpcMessage(kCmdNoOperation)));
  EXPECT_EQ(refused.results, (std::vector<int32_t>{5, 0}));
  EXPECT_EQ(refused.unread, 0u);
  EXPECT_EQ(OclStatus(), 5);
  EXPECT_EQ(h_.State(), StateId::kReady);

  ASSERT_EQ(Mode(*b_, 3), 0);
  ASSERT_EQ(Mode(*a_, 4), 0);  // mode 4 commands without owning
  struct Case {
    const char* what;
    uint16_t command, argument;
    int32_t status;
    StateId after;
  };
  const Case cases[] = {
      {"start", 2, 0, 0, StateId::kStarting},
      {"stop", 3, 0, 0, StateId::kStopped},
      {"step", 5, 0, 0, StateId::kStarting},
      {"stop again", 3, 0, 0, StateId::kStopped},
      {"no such sub-command", 11, 0, 7, StateId::kStopped},
      {"reset", 1, 0, 0, StateId::kLoading},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Solver(*a_, c.command, c.argument), c.status);
    EXPECT_EQ(OclStatus(), c.status);
    EXPECT_EQ(h_.State(), c.after);
  }
  // A reset makes the next check re-resolve this client's items.
  EXPECT_TRUE(a_->ReResolvePending());
  EXPECT_FALSE(b_->ReResolvePending());

  EXPECT_EQ(Solver(*b_, 10, 0), 0);
  EXPECT_EQ(h_.App().GetSolverFlag(), 1u);
  EXPECT_EQ(Solver(*b_, 8, 0), 0);
}

TEST_F(ControllerHandlerTest, ReadinessNoOperationAndTimeouts) {
  Reply nop = Dispatch(*a_, Messages(new IpcMessage(kCmdNoOperation)));
  EXPECT_EQ(std::vector<uint8_t>(nop.bytes.begin() + 9, nop.bytes.end()), (std::vector<uint8_t>{0x2F, 0, 0, 0}));

  h_.OnController([](Controller& c) { c.Database().ClearStatusBits(0x8000); });
  EXPECT_EQ(Dispatch(*a_, Messages(new IpcMessage(kCmdCheckControllerReady))).results, std::vector<int32_t>{0});
  h_.OnController([](Controller& c) { c.Database().SetStatusBits(0x8000); });
  EXPECT_EQ(Dispatch(*a_, Messages(new IpcMessage(kCmdCheckControllerReady))).results, std::vector<int32_t>{8});
  h_.App().SetRmsSwitchActive(1);
  EXPECT_EQ(Dispatch(*a_, Messages(new IpcMessage(kCmdCheckControllerReady))).results, std::vector<int32_t>{28});
  h_.App().SetRmsSwitchActive(0);

  uint32_t ms = 0;
  EXPECT_EQ(Dispatch(*a_, Messages(new SetServerTimeoutMessage(2500), new GetServerTimeoutMessage(&ms))).results,
            (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(ms, 2500u);
  EXPECT_EQ(Timeouts()[kA], 2500u);
  EXPECT_EQ(Timeouts()[kB], 0u);
}

TEST_F(ControllerHandlerTest, RungEditsNeedTheRightModeAndOneAtATime) {
  const uint8_t block[4] = {1, 2, 3, 4};
  // Refused: the delete's two words are read, so the message behind it is answered.
  Reply refused = Served(*a_, Messages(new SetAttachModeMessage(kCmdDeleteRung, 3, 0), new IpcMessage(kCmdNoOperation)));
  EXPECT_EQ(refused.results, (std::vector<int32_t>{5, 0}));
  EXPECT_EQ(refused.unread, 0u);
  EXPECT_EQ(OclStatus(), 5);
  // A block message ends its request: nothing behind it is read out of step.
  Reply insert = Served(*a_, Messages(new BlockMessage(kCmdInsertRung, block, sizeof block), new IpcMessage(kCmdNoOperation)));
  EXPECT_EQ(insert.count, 2);
  EXPECT_EQ(insert.results, std::vector<int32_t>{5});
  EXPECT_EQ(insert.unread, 0u);

  ASSERT_EQ(Mode(*a_, 4), 0);
  // This controller's program has no rungs: nothing can be prepared, the edits answer 10 (no such rung)
  // and the controller is never asked (one edit at a time is the logic engine's slot:
  // control_logic_edits_test and the end-to-end test of qzControl).
  EXPECT_EQ(Status1(*a_, new SetAttachModeMessage(kCmdDeleteRung, 3, 0)), 10);
  EXPECT_EQ(Status1(*a_, new WordBlockMessage(kCmdInsertLabel, 1, block, sizeof block)), 10);
  EXPECT_TRUE(h_.App().GetController().QueueEmpty());
}

// ---- Run-file sections ----

// A run file of the generator's minimal preset, made at build time (handlers_notify.cmake).
class GeneratedRunFile {
 public:
  static GeneratedRunFile& Get() {
    static GeneratedRunFile file;
    return file;
  }
  const fs::path& Path() const { return path_; }
  const std::string& Failure() const { return failure_; }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // The section's bytes as the file's directory places them (sections lie back to back up to the
  // directory).
  std::vector<uint8_t> Section(uint32_t id) const {
    auto u32 = [&](size_t at) {
      uint32_t v;
      std::memcpy(&v, bytes_.data() + at, 4);
      return v;
    };
    // Optional stream header (':' and a u32), then magic, version and the directory's offset.
    const size_t head = bytes_[0] == ':' ? 5 : 0;
    const uint32_t directory = u32(head + 8);
    if (directory + 8 > bytes_.size()) return {};
    const uint32_t count = u32(directory + 4);
    std::vector<uint32_t> starts;
    uint32_t start = 0;
    bool found = false;
    for (uint32_t i = 0; i < count; ++i) {
      starts.push_back(u32(directory + 8 + 8 * i + 4));
      if (u32(directory + 8 + 8 * i) == id) {
        start = starts.back();
        found = true;
      }
    }
    if (!found) return {};
    uint32_t end = directory;
    for (uint32_t s : starts)
      if (s > start && s < end) end = s;
    return std::vector<uint8_t>(bytes_.begin() + start, bytes_.begin() + end);
  }

 private:
  GeneratedRunFile() {
    path_ = fs::path(QZ_HANDLERS_RUN_FILE_DIR) / "minimal" / "qzControl.run";
    std::ifstream in(path_, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    if (bytes_.size() < 32) failure_ = "no generated run file at " + path_.string();
  }
  fs::path path_;
  std::vector<uint8_t> bytes_;
  std::string failure_;
};

class RunFileSectionTest : public ControllerHandlerTest {
 protected:
  void SetUp() override {
    ControllerHandlerTest::SetUp();
    ASSERT_EQ(GeneratedRunFile::Get().Failure(), "");
    h_.App().SetProjectName(platform::fromUtf8(GeneratedRunFile::Get().Path().string()));
  }
};

TEST_F(RunFileSectionTest, PathOfTheRunFile) {
  char path[512] = {};
  EXPECT_EQ(Dispatch(*a_, Messages(new GetInfoTextMessage(path, sizeof path))).results, std::vector<int32_t>{0});
  EXPECT_EQ(std::string(path), GeneratedRunFile::Get().Path().string());
}

TEST_F(RunFileSectionTest, WholeSectionsAndBlocks) {
  for (uint32_t id : {11u, 2u}) {
    SCOPED_TRACE(id);
    const std::vector<uint8_t> expected = GeneratedRunFile::Get().Section(id);
    ASSERT_GT(expected.size(), 8u);
    const uint32_t size = static_cast<uint32_t>(expected.size());

    // Code 34: the whole section, or its first bytes with 19; a second ask gives the same bytes.
    std::vector<uint8_t> buffer(size + 16, 0xEE);
    uint16_t length = 0;
    Reply whole = Dispatch(*a_, Messages(new GetRunFileSectionMessage(static_cast<uint16_t>(id), buffer.data(), static_cast<uint16_t>(buffer.size()), &length)));
    EXPECT_EQ(whole.results, std::vector<int32_t>{0});
    EXPECT_EQ(length, size);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + size), expected);
    for (int again = 0; again < 2; ++again) {
      std::vector<uint8_t> small(5);
      Reply part = Dispatch(*a_, Messages(new GetRunFileSectionMessage(static_cast<uint16_t>(id), small.data(), 5, &length)));
      EXPECT_EQ(part.results, std::vector<int32_t>{19});
      EXPECT_EQ(length, size);
      EXPECT_EQ(small, std::vector<uint8_t>(expected.begin(), expected.begin() + 5));
    }

    // Code 53 by offset.
    struct Block {
      uint32_t offset, room;
      int32_t status;
      uint32_t bytes;
    };
    const Block blocks[] = {
        {0, 4, 0, 4},
        {3, 1000, 0, size - 3},
        {size - 1, 8, 0, 1},
        {size, 8, 0, 0},
        {size + 1, 8, 7, 0},
        {0xFFFFFFFF, 1000, 0, size},
    };
    for (const Block& b : blocks) {
      SCOPED_TRACE(b.offset);
      std::vector<uint8_t> out(b.room, 0xEE);
      uint32_t got = 0;
      Reply r = Dispatch(*a_, Messages(new ReadFileBlockMessage(static_cast<uint16_t>(id), out.data(), b.offset, b.room, &got), new IpcMessage(kCmdNoOperation)));
      ASSERT_EQ(r.results.size(), 2u);
      EXPECT_EQ(r.results[0], b.status);
      // A refusal carries its two sizes too; the client stops reading at a refusal.
      if (b.status != 0) continue;
      EXPECT_EQ(r.results[1], 0);
      EXPECT_EQ(got, b.offset == 0xFFFFFFFF ? size : b.bytes);
      const uint32_t from = b.offset == 0xFFFFFFFF ? 0 : b.offset;
      EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + b.bytes),
                std::vector<uint8_t>(expected.begin() + from, expected.begin() + from + b.bytes));
    }
  }
}

// The project information comes from the controller's copy, which follows a run file written anew.
TEST_F(RunFileSectionTest, ProjectInfoFollowsANewRunFile) {
  const GeneratedRunFile& generated = GeneratedRunFile::Get();
  const std::vector<uint8_t> section = generated.Section(11);
  ASSERT_GT(section.size(), 4u);
  // A copy of its own: the generated file is shared with the other tests.
  const fs::path copy = fs::temp_directory_path() / ("qz_server_runfile_copy_" + std::to_string(::getpid()) + ".run");
  fs::copy_file(generated.Path(), copy, fs::copy_options::overwrite_existing);
  h_.App().SetProjectName(platform::fromUtf8(copy.string()));
  auto read11 = [&] {
    std::vector<uint8_t> out(section.size());
    uint32_t got = 0;
    EXPECT_EQ(Dispatch(*a_, Messages(new ReadFileBlockMessage(11, out.data(), 0, static_cast<uint32_t>(out.size()), &got))).results,
              std::vector<int32_t>{0});
    return out;
  };
  EXPECT_EQ(read11(), section);

  // The last byte of section 11 changes in a file written later.
  std::vector<uint8_t> bytes = generated.Bytes();
  const auto at = std::search(bytes.begin(), bytes.end(), section.begin(), section.end());
  ASSERT_NE(at, bytes.end());
  at[section.size() - 1] ^= 0x5A;
  {
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  fs::last_write_time(copy, fs::last_write_time(copy) + 10s);
  std::vector<uint8_t> changed = section;
  changed.back() ^= 0x5A;
  EXPECT_EQ(read11(), changed);
  fs::remove(copy);
}

TEST_F(RunFileSectionTest, SectionsThatCannotBeServed) {
  uint8_t buffer[16];
  uint32_t got = 0;
  uint16_t length = 0;
  EXPECT_EQ(Dispatch(*a_, Messages(new ReadFileBlockMessage(12, buffer, 0, 16, &got))).results, std::vector<int32_t>{7});
  EXPECT_EQ(Dispatch(*a_, Messages(new GetRunFileSectionMessage(40, buffer, 16, &length))).results, std::vector<int32_t>{7});
  EXPECT_EQ(Dispatch(*a_, Messages(new GetRunFileSectionMessage(7, buffer, 16, &length))).results, std::vector<int32_t>{16});
  h_.App().SetProjectName(platform::fromUtf8((fs::temp_directory_path() / "qz-no-such-dir" / "none.run").string()));
  EXPECT_EQ(Dispatch(*a_, Messages(new ReadFileBlockMessage(2, buffer, 0, 16, &got))).results, std::vector<int32_t>{16});
}

}  // namespace
}  // namespace control::testing
