// The e-mail clients against a real mail server: aiosmtpd on 127.0.0.1 (smtp_test_server.py), with
// STARTTLS under a test CA made with openssl, and with a log-in.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <cstring>

#include "hmi/email/email_delivery.h"
#include "hmi/email/simple_sender.h"
#include "hmi/email/smtp_session.h"
#include "hmi/email/smtp_test_server_testing.h"
#include "platform/testing/test_support.h"
#include "platform/text/utf.h"

namespace hmi::email {
namespace {

namespace fs = std::filesystem;

// Two lower-case digits a byte, 0xAF as "af", the form in which the test server reports
// attachments. The loop variable is unsigned so that bytes from 0x80 up do not give a negative
// index.
std::string Hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {d[c >> 4], d[c & 15]};
  return out;
}

// The same seed gives the same bytes on every run, so a failure can be repeated.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(g());
  return s;
}

// Shares one temporary directory, with the test CA and the certificates, among all tests of the
// suite, since making the keys is slow. Each test gives its servers their own subdirectories
// through Out.
class SmtpServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The process id keeps test runs at the same time out of each other's directory.
    dir_ = new fs::path(fs::temp_directory_path() / ("qz-smtp-" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    const std::string d = dir_->string();
    // A test CA and a certificate for 127.0.0.1 and localhost signed by it.
    const std::string script =
        "set -e; cd '" + d + "'; "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=qz-test-ca 2>/dev/null; "
        "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null; "
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > ext.cnf; "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
        "-extfile ext.cnf 2>/dev/null; "
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2 -subj /CN=other.example "
        "-addext subjectAltName=DNS:other.example 2>/dev/null";
    // The whole script stands in double quotes for the outer shell, so it may use only single
    // quotes itself. With set -e the first failing command ends it with an exit code other than 0.
    ASSERT_EQ(std::system(("bash -c \"" + script + "\"").c_str()), 0);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // The overload with an error code does not throw, so a failed clean-up cannot break the end of
    // the suite.
    fs::remove_all(*dir_, ec);
    delete dir_;
  }
  // Trusts the test CA and cuts each time-out to 10 seconds, so that a stuck exchange fails in
  // seconds instead of the minutes of the defaults.
  EmailSettings Settings() const {
    EmailSettings s;
    s.caFile = (*dir_ / "ca.pem").string();
    for (uint32_t* t : {&s.connectTimeout, &s.tlsTimeout, &s.greetingTimeout, &s.commandTimeout,
                        &s.dataReplyTimeout, &s.dataBlockTimeout, &s.endOfDataTimeout, &s.simpleReplyTimeout})
      *t = 10;
    return s;
  }
  // Server arguments that switch on STARTTLS, with the certificate that is valid for both
  // localhost and 127.0.0.1.
  std::vector<std::string> Tls() const {
    return {"--cert", (*dir_ / "server.pem").string(), "--key", (*dir_ / "server.key").string()};
  }
  fs::path Out(const std::string& name) const { return *dir_ / name; }
  static fs::path* dir_;
};
fs::path* SmtpServerTest::dir_ = nullptr;

// The full client from end to end: STARTTLS, log-in, two recipients, a body and an attachment. A
// TLS record holds at most 16,384 bytes, so 108,000 bytes need several of them.
TEST_F(SmtpServerTest, StartTlsLoginAndAnAttachmentOf108000Bytes) {
  auto args = Tls();
  args.insert(args.end(), {"--user", "panel", "--password", "s3cret^pw"});
  MailServer server(Out("tls"), args);
  const std::string bytes = RandomBytes(108000, 7);
  const fs::path file = Out("tls") / "report.bin";
  std::ofstream(file, std::ios::binary) << bytes;
  LogCapture log;
  {
    CSmtpSession s(Settings());
    s.SetServer("127.0.0.1", server.port(), true);
    s.SetMessage("Level high", "Lumen Panel Plus", "panel", "s3cret^pw", "panel@plant.example",
                 "ops@plant.example; shift@plant.example");
    s.AddAttachment(file, "report.bin");
    // A line with a single dot would end the message if it were sent as it is. The check on the
    // received mail expects it back unchanged, with the line feeds turned into CR LF.
    s.AddBodyText("Tank 1 level high.\n.\nend");
    ASSERT_TRUE(s.Send()) << s.LastError();
  }
  const std::string mail = server.Mail(1);
  EXPECT_NE(mail.find("\"tls\": true"), std::string::npos);
  EXPECT_NE(mail.find("\"auth\": \"LOGIN\""), std::string::npos);
  EXPECT_NE(mail.find("\"Subject\": \"Level high\""), std::string::npos);
  EXPECT_NE(mail.find("\"From\": \"Lumen Panel Plus <panel@plant.example>\""), std::string::npos);
  // The server reports the mail as JSON, so CR LF appears as the four characters of its escapes.
  // The semicolon list given above must arrive as addresses in angle brackets with commas between
  // them.
  EXPECT_NE(mail.find("To: <ops@plant.example>,<shift@plant.example>\\r\\n"), std::string::npos);
  EXPECT_NE(mail.find("\"Date\": "), std::string::npos);
  EXPECT_NE(mail.find("\"rcpt_tos\": [\"ops@plant.example\", \"shift@plant.example\"]"), std::string::npos);
  EXPECT_NE(mail.find("Tank 1 level high.\\r\\n.\\r\\nend"), std::string::npos);
  EXPECT_NE(mail.find("{\"name\": \"report.bin\", \"hex\": \"" + Hex(bytes) + "\"}"), std::string::npos);
  const std::string trace = log.Text();
  EXPECT_NE(trace.find("C: STARTTLS"), std::string::npos);
  // The trace must show the commands but neither the password nor the user, not even encoded.
  EXPECT_EQ(trace.find("s3cret"), std::string::npos);
  EXPECT_EQ(trace.find("cGFuZWw"), std::string::npos);  // base64 of the user
}

// A Japanese installation adds the iso-2022-jp header before the US-ASCII one (both clients).
TEST_F(SmtpServerTest, JapaneseLanguagePackHeader) {
  MailServer server(Out("japanese"), {});
  EmailSettings settings = Settings();
  settings.languagePack = "Japanese";
  // Both clients talk to the same server, the simple sender through simplePort and the full client
  // through SetServer.
  settings.simplePort = server.port();
  {
    CSmtpSession s(settings);
    s.SetServer("127.0.0.1", server.port(), false);
    // The empty user and password mean no log-in, which suits a server started without an account.
    s.SetMessage("Full", "", "", "", "panel@plant.example", "ops@plant.example");
    s.AddBodyText("body");
    ASSERT_TRUE(s.Send());
  }
  EXPECT_NE(server.Mail(1).find("MIME-Version: 1.0\\r\\nContent-type: text/plain; charset=iso-2022-jp\\r\\n"
                                "Content-type: text/plain; charset=\\\"US-ASCII\\\""),
            std::string::npos)
      << server.Mail(1);
  bool accepted = false;
  EXPECT_EQ(SendSimpleEmail({u"127.0.0.1", u"ops@plant.example", u"panel@plant.example", u"Simple", u"body"}, settings,
                            &accepted),
            kSimpleSent);
  // Mails are numbered from 1 over the server's whole life, so the simple sender's is the second.
  EXPECT_NE(server.Mail(2).find("charset=iso-2022-jp"), std::string::npos);
}

// swaks, an independent client, checks the set-up: STARTTLS under the test CA and the log-in.
TEST_F(SmtpServerTest, SwaksChecksTheSetUp) {
  auto args = Tls();
  args.insert(args.end(), {"--user", "panel", "--password", "pw"});
  MailServer server(Out("swaks"), args);
  const qztest::ProgramRun run = qztest::runProgram(
      qztest::findProgram("swaks").string(),
      {"--server", "127.0.0.1:" + std::to_string(server.port()), "--tls", "--tls-verify", "--tls-ca-path",
       (*dir_ / "ca.pem").string(), "--auth", "LOGIN", "--auth-user", "panel", "--auth-password", "pw", "--from",
       "panel@plant.example", "--to", "ops@plant.example", "--header", "Subject: swaks"},
      std::chrono::seconds(30));
  // None of the clients under test runs here: a failure points to the test server, the
  // certificates or the swaks call.
  ASSERT_EQ(run.code, 0) << run.out << run.err;
  const std::string mail = server.Mail(1);
  EXPECT_NE(mail.find("\"tls\": true"), std::string::npos);
  EXPECT_NE(mail.find("\"auth\": \"LOGIN\""), std::string::npos);
}

TEST_F(SmtpServerTest, PlainWhenOnlyPlainIsOfferedAndA535SendsQuit) {
  auto args = Tls();
  args.insert(args.end(), {"--user", "panel", "--password", "pw", "--plain-only"});
  MailServer server(Out("plain"), args);
  {
    CSmtpSession s(Settings());
    // By name here and by address further down, so that both entries of the server certificate get
    // used.
    s.SetServer("localhost", server.port(), true);
    s.SetMessage("One", "", "panel", "pw", "panel@plant.example", "ops@plant.example");
    s.AddBodyText("body");
    ASSERT_TRUE(s.Send()) << s.LastError();
  }
  EXPECT_NE(server.Mail(1).find("\"auth\": \"PLAIN\""), std::string::npos);
  LogCapture log;
  CSmtpSession s(Settings());
  s.SetServer("127.0.0.1", server.port(), true);
  s.SetMessage("Two", "", "panel", "wrong", "panel@plant.example", "ops@plant.example");
  s.AddBodyText("body");
  EXPECT_FALSE(s.Send());
  // The server's own code must reach the caller, so that a wrong password can be told from other
  // failures.
  EXPECT_NE(s.LastError().find("535"), std::string::npos) << s.LastError() << log.Text();
  // After the refused log-in the session still says goodbye instead of just dropping the
  // connection.
  EXPECT_NE(log.Text().find("C: QUIT"), std::string::npos);
  // Asks for a mail that must not exist: Mail gives an empty text once the short wait is over.
  EXPECT_EQ(server.Mail(2, std::chrono::milliseconds(300)), "");
}

// Three reasons to stop before any message is handed over: too much attached, a certificate for
// another name, and a log-in that would go unencrypted.
TEST_F(SmtpServerTest, RefusalsBeforeTheMessage) {
  auto args = Tls();
  args.insert(args.end(), {"--user", "panel", "--password", "pw"});
  MailServer server(Out("refuse"), args);
  // Attachments of 10,486,784 bytes in total: no MAIL FROM.
  const fs::path big = Out("refuse") / "big.bin";
  // This size and the 100 bytes of the second file add up to exactly kMaxAttachmentTotal, while
  // neither file reaches it alone. So the test also pins that a total equal to the limit is
  // refused.
  std::ofstream(big, std::ios::binary) << std::string(kMaxAttachmentTotal - 100, 'a');
  const fs::path small = Out("refuse") / "small.bin";
  std::ofstream(small, std::ios::binary) << std::string(100, 'b');
  LogCapture log;
  {
    CSmtpSession s(Settings());
    s.SetServer("127.0.0.1", server.port(), true);
    s.SetMessage("Big", "", "panel", "pw", "panel@plant.example", "ops@plant.example");
    s.AddAttachment(big, "big.bin");
    s.AddAttachment(small, "small.bin");
    s.AddBodyText("body");
    EXPECT_FALSE(s.Send());
  }
  // The client may connect and log in, but the attachment total must stop it before the first
  // command of the mail itself.
  EXPECT_EQ(log.Text().find("MAIL FROM"), std::string::npos);
  EXPECT_NE(log.Text().find("C: QUIT"), std::string::npos);
  // A certificate for another name fails the check.
  {
    const std::string other = Out("refuse").string();
    MailServer wrong(Out("wrong"), {"--cert", (*dir_ / "other.pem").string(), "--key", (*dir_ / "other.key").string()});
    EmailSettings settings = Settings();
    // The certificate is self-signed and serves as its own authority here, so the chain is in
    // order and only the check of the address can fail.
    settings.caFile = (*dir_ / "other.pem").string();  // trusted, but not for 127.0.0.1
    CSmtpSession s(settings);
    s.SetServer("127.0.0.1", wrong.port(), false);
    s.SetMessage("Wrong", "", "", "", "panel@plant.example", "ops@plant.example");
    s.AddBodyText("body");
    EXPECT_FALSE(s.Send());
    EXPECT_NE(s.LastError().find("certificate"), std::string::npos) << s.LastError();
    EXPECT_EQ(wrong.Mail(1, std::chrono::milliseconds(300)), "");
  }
  // A plain server that offers AUTH gets no log-in without AllowAuthWithoutTls.
  MailServer plain(Out("plainauth"), {"--user", "panel", "--password", "pw"});
  LogCapture plainLog;
  CSmtpSession s(Settings());
  s.SetServer("127.0.0.1", plain.port(), true);
  s.SetMessage("Clear", "", "panel", "pw", "panel@plant.example", "ops@plant.example");
  s.AddBodyText("body");
  EXPECT_FALSE(s.Send());
  // The credentials must not be offered at all, and the log must name the setting that would allow
  // it.
  EXPECT_EQ(plainLog.Text().find("C: AUTH"), std::string::npos);
  EXPECT_NE(plainLog.Text().find("AllowAuthWithoutTls"), std::string::npos);
}

// Nothing calls accept, yet the kernel completes the connection through the backlog. Connecting
// therefore succeeds, and the wait for the greeting is what runs out.
TEST_F(SmtpServerTest, AServerThatNeverGreetsFailsAfterTheTimeOut) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  // The socket was bound to port 0, for which the kernel picks a free port; getsockname tells
  // which one.
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  EmailSettings settings = Settings();
  // The other time-outs stay at 10 seconds, so the upper bound of 8 seconds below shows that this
  // one was used.
  settings.greetingTimeout = 1;
  CSmtpSession s(settings);
  s.SetServer("127.0.0.1", ntohs(a.sin_port), false);
  s.SetMessage("Silent", "", "", "", "panel@plant.example", "ops@plant.example");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(s.Send());
  const auto took = std::chrono::steady_clock::now() - start;
  // A little under the full second, to allow for differences in timing.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::seconds(8));
  ::close(listener);
}

// Follows the simple sender through a complete send and then to both sides of its limits for the
// host's length and the attachment's size.
TEST_F(SmtpServerTest, SimpleSender) {
  MailServer server(Out("simple"), {});
  EmailSettings settings = Settings();
  settings.simplePort = server.port();
  // Stands in for the panel's directory: the attachment path "\trend.csv" is resolved to the file
  // written into its root.
  qztest::TempPanel panel;
  const std::string bytes = RandomBytes(100, 3);
  std::ofstream(panel.root() / "trend.csv", std::ios::binary) << bytes;
  LogCapture log;
  bool accepted = false;
  // The empty entry between the two semicolons and the space at the end must vanish: the server
  // should see exactly two recipients.
  SimpleEmail mail{u"127.0.0.1", u"ops@plant.example;; shift@plant.example ", u"panel@plant.example", u"Trend",
                   u"See the trend.", u"\\trend.csv"};
  EXPECT_EQ(SendSimpleEmail(mail, settings, &accepted), kSimpleSent);
  EXPECT_TRUE(accepted);
  const std::string got = server.Mail(1);
  EXPECT_NE(got.find("\"rcpt_tos\": [\"ops@plant.example\", \"shift@plant.example\"]"), std::string::npos) << got;
  EXPECT_NE(got.find("{\"name\": \"trend.csv\", \"hex\": \"" + Hex(bytes) + "\"}"), std::string::npos) << got;
  // The 100 bytes: a line of 72 characters with CR LF, then 64 characters and the closing delimiter.
  const std::string b64 = Base64Encode(bytes);
  EXPECT_NE(got.find(b64.substr(0, 72) + "\\r\\n" + b64.substr(72) + "\\r\\n--simple boundary--"), std::string::npos);
  // The name after HELO is the part of the sender after "@". Without a log-in the client must say
  // HELO, not EHLO, and no AUTH may appear.
  EXPECT_NE(log.Text().find("C: HELO plant.example"), std::string::npos);
  EXPECT_EQ(log.Text().find("AUTH"), std::string::npos);

  // Host texts of 255 and 256 characters; attachments of 10,240 and 10,241 bytes.
  SimpleEmail longHost = mail;
  longHost.attachment.clear();
  longHost.host = std::u16string(255, u'a');
  EXPECT_EQ(SendSimpleEmail(longHost, settings, &accepted), kSimpleBadHost);  // accepted, then not found
  longHost.host += u'a';
  EXPECT_EQ(SendSimpleEmail(longHost, settings, &accepted), kSimpleBadHost);
  // Both lengths return kSimpleBadHost, so only this log line shows that the second was refused
  // for its length and not by a failed look-up.
  EXPECT_NE(log.Text().find("256 characters"), std::string::npos);
  for (const auto& [size, code] : {std::pair<size_t, int32_t>{10240, kSimpleSent}, {10241, kSimpleAttachmentTooLarge}}) {
    // Truncated and written again for each size. The first size arrives as the server's second
    // mail; the second is refused before a connection is made.
    std::ofstream(panel.root() / "a.bin", std::ios::binary | std::ios::trunc) << std::string(size, 'z');
    SimpleEmail m = mail;
    m.attachment = u"\\a.bin";
    EXPECT_EQ(SendSimpleEmail(m, settings, &accepted), code) << size;
  }
  EXPECT_NE(server.Mail(2).find("a.bin"), std::string::npos);
}


// A listening socket on 127.0.0.1 that accepts (the kernel's backlog) and never says anything.
struct SilentServer {
  // Binds to port 0, so the kernel picks a free port and tests running side by side do not
  // collide; the number is read back for the clients.
  SilentServer() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~SilentServer() { ::close(fd); }
  int fd = -1;
  uint16_t port = 0;
};

// A port on 127.0.0.1 where nothing listens.
uint16_t ClosedPort() {
  // The port was free a moment ago, so a connection to it is normally refused at once, and a test
  // gets its failure without waiting for a time-out.
  SilentServer s;
  return s.port;  // closed when s goes
}

// Collects the status values a delivery reports, in order. The writer keeps a pointer to this
// object, so it must be declared before the delivery and outlive it. The lock is there because the
// values may come from another thread than the test's.
struct StatusLog {
  CEmailDelivery::StatusWriter Writer() {
    return [this](int32_t tag, double value) {
      std::lock_guard<std::mutex> hold(lock);
      values.emplace_back(tag, value);
    };
  }
  // Returns a copy made under the lock, so the test can examine it while a delivery goes on.
  std::vector<std::pair<int32_t, double>> Values() {
    std::lock_guard<std::mutex> hold(lock);
    return values;
  }
  std::mutex lock;
  std::vector<std::pair<int32_t, double>> values;
};

// With the default tag of -1 an e-mail reports no status; the alarm in the delivery test depends
// on that.
CEmailMessage Mail(const std::u16string& server, const std::u16string& subject, int32_t tag = -1) {
  return CEmailMessage(platform::WindowId{}, server, u"ops@plant.example", u"panel@plant.example", subject,
                       u"Tank 1 level high.", tag);
}

std::u16string At(uint16_t port) { return u"127.0.0.1:" + platform::fromUtf8(std::to_string(port)); }

// Walks one delivery through its states. An e-mail with a tag reports 1 when it starts and its
// outcome when it ends, 0 for success and a negative code otherwise.
TEST_F(SmtpServerTest, DeliveryStatusBusyAndQueue) {
  MailServer server(Out("delivery"), {});
  EmailSettings settings = Settings();
  settings.simplePort = ClosedPort();
  // Only one second, because the server that never greets has to run into this time-out.
  settings.greetingTimeout = 1;
  StatusLog status;
  LogCapture log;
  CEmailDelivery delivery(settings, status.Writer());
  // An empty subject ends at -3 without a connection.
  ASSERT_EQ(delivery.Start(Mail(At(server.port()), u"", 7)), kStarted);
  delivery.WaitIdle();
  EXPECT_EQ(status.Values(), (std::vector<std::pair<int32_t, double>>{{7, 1.0}, {7, -3.0}}));
  EXPECT_EQ(log.Text().find("C: "), std::string::npos);
  // A refusal without a connection says nothing about which client works, so the choice stays
  // open.
  EXPECT_FALSE(delivery.ChosenClient().has_value());  // the probe is still to come
  // host:port reaches that port (the simple sender's port is closed: the full client serves).
  ASSERT_EQ(delivery.Start(Mail(At(server.port()), u"First", 8)), kStarted);
  delivery.WaitIdle();
  EXPECT_NE(server.Mail(1).find("\"Subject\": \"First\""), std::string::npos);
  EXPECT_EQ(delivery.ChosenClient(), EmailClient::Full);
  // The outcome, not 0 whatever happened: a server that never greets.
  SilentServer silent;
  // This e-mail hangs for the one-second greeting time-out. The next two calls must fall into that
  // time to find the delivery busy.
  ASSERT_EQ(delivery.Start(Mail(At(silent.port), u"Lost", 9)), kStarted);
  // A second request while busy: -4 for a script; an alarm's waits in the queue.
  EXPECT_EQ(delivery.Start(Mail(At(server.port()), u"Second", 10)), kBusy);
  delivery.Send(Mail(At(server.port()), u"Alarm"));
  delivery.WaitIdle();
  const auto values = status.Values();
  // Two values each for the tags 7, 8 and 9. The refused request with tag 10 leaves none, nor does
  // the alarm, which has no tag.
  ASSERT_EQ(values.size(), 6u);
  EXPECT_EQ(values[2], (std::pair<int32_t, double>{8, 1.0}));
  EXPECT_EQ(values[3], (std::pair<int32_t, double>{8, 0.0}));
  EXPECT_EQ(values[4], (std::pair<int32_t, double>{9, 1.0}));
  EXPECT_EQ(values[5], (std::pair<int32_t, double>{9, double(kFullClientFailed)}));
  EXPECT_NE(server.Mail(2).find("\"Subject\": \"Alarm\""), std::string::npos);
  // Only "First" and "Alarm" arrive: the request answered with kBusy was dropped, not queued.
  EXPECT_EQ(server.Mail(3, std::chrono::milliseconds(300)), "");
  // A line break in a header field refuses the e-mail.
  ASSERT_EQ(delivery.Start(Mail(At(server.port()), u"Hi\r\nBcc: x@y", 11)), kStarted);
  delivery.WaitIdle();
  // The request itself was started; the refusal comes as its status. Sent unchanged, the text
  // after the line break would have become a Bcc header of its own.
  EXPECT_EQ(status.Values().back(), (std::pair<int32_t, double>{11, double(kFieldBreak)}));
}

// A stop ends an e-mail that waits for a server that never answers: the panel's close is not held up.
TEST_F(SmtpServerTest, AStopEndsTheWaitingDelivery) {
  SilentServer silent;
  EmailSettings settings;  // the long default time-outs
  settings.simplePort = ClosedPort();
  LogCapture log;
  // Held by a pointer so that the test can destroy it at a chosen moment and time just that.
  auto delivery = std::make_unique<CEmailDelivery>(settings);
  ASSERT_EQ(delivery->Start(Mail(At(silent.port), u"Waits")), kStarted);
  // The simple sender fails first on the closed port. Waiting for this log text makes sure that
  // the stop meets an e-mail already with the full client.
  ASSERT_TRUE(qztest::waitUntil([&] { return log.Text().find("full client") != std::string::npos; },
                                std::chrono::seconds(10)));
  const auto start = std::chrono::steady_clock::now();
  delivery.reset();
  // Far below the default of 300 seconds for the greeting. The wait looks at the abort flag every
  // quarter of a second, so 3 seconds leave ample room.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// The first e-mail of the process chooses the client for the others.
TEST_F(SmtpServerTest, DeliveryProbe) {
  // The full client's server has TLS and an account, the simple sender's has neither. Which of the
  // two receives a mail therefore shows which client sent it.
  auto tls = Tls();
  tls.insert(tls.end(), {"--user", "panel", "--password", "pw"});
  MailServer full(Out("probe-full"), tls);
  MailServer simple(Out("probe-simple"), {});
  // Uses the name and not the address, so that it can match the provider host "LocalHost" in the
  // second case.
  const std::u16string fullServer = u"localhost:" + platform::fromUtf8(std::to_string(full.port()));
  struct Case {
    const char* name;
    bool login;
    const char* provider;
    bool allowClear;
    EmailClient chosen;
  } cases[] = {
      {"no log-in: the simple sender works", false, "smtp.example", false, EmailClient::Simple},
      {"log-in at a provider's host (any case)", true, "LocalHost", false, EmailClient::Full},
      {"log-in elsewhere: no plain sender without the setting", true, "smtp.example", false, EmailClient::Full},
  };
  // Both servers live through all cases, so these counts give the number under which the next mail
  // of each is found.
  int fullMails = 0, simpleMails = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EmailSettings settings = Settings();
    settings.simplePort = simple.port();
    // Replaces only the first provider; the other three keep their defaults, and none of those
    // matches localhost.
    settings.providerHosts[0] = c.provider;
    settings.allowAuthWithoutTls = c.allowClear;
    // A new delivery starts without a chosen client, which keeps the cases independent of each
    // other.
    CEmailDelivery delivery(settings);
    CEmailMessage m = Mail(fullServer, platform::fromUtf8(c.name));
    if (c.login) m.SetCredentials(u"panel", u"pw");
    ASSERT_EQ(delivery.Start(m), kStarted);
    delivery.WaitIdle();
    EXPECT_EQ(delivery.ChosenClient(), c.chosen);
    const std::string got = c.chosen == EmailClient::Full ? full.Mail(++fullMails) : simple.Mail(++simpleMails);
    EXPECT_NE(got.find(c.name), std::string::npos);
    // The choice holds: the next e-mail goes the same way, with or without a log-in.
    CEmailMessage next = Mail(fullServer, u"next");
    if (c.chosen == EmailClient::Full) next.SetCredentials(u"panel", u"pw");
    ASSERT_EQ(delivery.Start(next), kStarted);
    delivery.WaitIdle();
    EXPECT_NE((c.chosen == EmailClient::Full ? full.Mail(++fullMails) : simple.Mail(++simpleMails)).find("next"),
              std::string::npos);
  }
  // Without a log-in, a failed simple send hands the e-mail to the full client.
  EmailSettings settings = Settings();
  // With nothing listening there, the simple send fails at the connection, so the message cannot
  // have been taken and may go to the full client.
  settings.simplePort = ClosedPort();
  CEmailDelivery delivery(settings);
  ASSERT_EQ(delivery.Start(Mail(fullServer, u"fallback")), kStarted);
  delivery.WaitIdle();
  EXPECT_EQ(delivery.ChosenClient(), EmailClient::Full);
  EXPECT_NE(full.Mail(++fullMails).find("fallback"), std::string::npos);
}


// A server that takes one message, answers 250 to its end and drops the connection before QUIT.
struct DroppingServer {
  DroppingServer() {
    // Started in the constructor's body, when all members, the listening socket among them,
    // already exist.
    thread = std::thread([this] {
      const int c = ::accept(listener.fd, nullptr, nullptr);
      if (c < 0) return;
      // The odd cast drops send's result without a compiler warning: if the client has gone, the
      // next recv ends the loop anyway.
      auto say = [&](const char* text) { (void)!::send(c, text, std::strlen(text), MSG_NOSIGNAL); };
      say("220 drop\r\n");
      std::string got;
      char buffer[4096];
      bool data = false;
      while (true) {
        const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
        if (data) {
          // Searches all the text collected since DATA, so the end mark is found even when it
          // arrives in two pieces.
          if (got.find("\r\n.\r\n") != std::string::npos) {
            say("250 taken\r\n");
            break;
          }
          continue;
        }
        size_t eol;
        // Takes out complete lines only; a half-received command stays in the buffer for the next
        // recv. Anything but DATA gets a 250, which suffices for HELO, MAIL FROM and RCPT TO.
        while ((eol = got.find("\r\n")) != std::string::npos) {
          const std::string line = got.substr(0, eol);
          got.erase(0, eol + 2);
          if (line == "DATA") {
            say("354 go\r\n");
            data = true;
            break;
          }
          say("250 ok\r\n");
        }
      }
      ::shutdown(c, SHUT_RDWR);
      ::close(c);
      messages = 1;
    });
  }
  ~DroppingServer() {
    ::shutdown(listener.fd, SHUT_RDWR);
    // The shutdown before it wakes an accept that is still waiting, so the join also returns when
    // no client ever came.
    thread.join();
  }
  SilentServer listener;
  std::thread thread;
  std::atomic<int> messages{0};
};

TEST_F(SmtpServerTest, ADropBeforeQuitAfterTheMessageWasTaken) {
  EmailSettings settings = Settings();
  {
    DroppingServer drop;
    settings.simplePort = drop.listener.port;
    bool accepted = false;
    SimpleEmail mail{u"127.0.0.1", u"ops@plant.example", u"panel@plant.example", u"Drop", u"body"};
    // The result reports the missing answer to QUIT, while the flag still says that the server has
    // the message. A caller needs both to decide whether sending again would deliver it twice.
    EXPECT_EQ(SendSimpleEmail(mail, settings, &accepted), kSimpleSendFailed);
    EXPECT_TRUE(accepted);
  }
  // In the probe the message was taken: it is not sent again by the full client.
  DroppingServer drop;
  // Ready to receive a second copy, so that its empty mailbox at the end proves something.
  MailServer full(Out("nodouble"), {});
  settings.simplePort = drop.listener.port;
  CEmailDelivery delivery(settings);
  ASSERT_EQ(delivery.Start(Mail(At(full.port()), u"Once")), kStarted);
  delivery.WaitIdle();
  // The drop gives a failure code, yet the simple sender stays the choice because the message was
  // accepted.
  EXPECT_EQ(delivery.ChosenClient(), EmailClient::Simple);
  EXPECT_EQ(full.Mail(1, std::chrono::milliseconds(300)), "");
}

// A server that answers STARTTLS with its 220 and, in the same clear-text write, the replies to every
// command that follows; over TLS it then refuses every command. Replies sent before the handshake are
// no answers of the TLS session.
TEST_F(SmtpServerTest, RepliesSentInTheClearAfterStartTlsAreNotTakenForTheSessionsOwn) {
  SilentServer listener;
  std::atomic<int> tlsCommands{0};
  std::thread server([&] {
    const int c = ::accept(listener.fd, nullptr, nullptr);
    if (c < 0) return;
    auto say = [&](const char* text) { (void)!::send(c, text, std::strlen(text), MSG_NOSIGNAL); };
    // Reads byte by byte up to the line end, so that it never swallows the first bytes of the TLS
    // handshake, which SSL_accept has to read itself.
    auto line = [&] {
      std::string got;
      char ch = 0;
      while (!got.ends_with("\r\n") && ::recv(c, &ch, 1, 0) == 1) got += ch;
      return got;
    };
    say("220 plant mail\r\n");
    line();  // EHLO
    say("250-plant\r\n250 STARTTLS\r\n");
    line();  // STARTTLS
    // After the 220 come replies that would fit EHLO, MAIL FROM, RCPT TO, DATA and the end of the
    // message. A client that kept them would report success, although over TLS each command gets a
    // 554.
    say("220 go ahead\r\n250 plant\r\n250 sender ok\r\n250 recipient ok\r\n354 go on\r\n250 queued\r\n");
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx, (*dir_ / "server.pem").c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx, (*dir_ / "server.key").c_str(), SSL_FILETYPE_PEM);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, c);
    // Fails when the client gives up before the handshake, as it should here; the thread then goes
    // straight on to the clean-up.
    if (SSL_accept(ssl) == 1) {
      std::string got;
      char buffer[4096];
      int n = 0;
      while ((n = SSL_read(ssl, buffer, sizeof buffer)) > 0) {
        got.append(buffer, static_cast<size_t>(n));
        for (size_t eol; (eol = got.find("\r\n")) != std::string::npos; got.erase(0, eol + 2)) {
          ++tlsCommands;
          // The 13 bytes are the three digits, a space, the seven letters and CR LF.
          SSL_write(ssl, "554 refused\r\n", 13);
        }
      }
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(c);
  });
  LogCapture log;
  {
    CSmtpSession s(Settings());
    s.SetServer("127.0.0.1", listener.port, false);
    s.SetMessage("Injected", "", "", "", "panel@plant.example", "ops@plant.example");
    s.AddBodyText("body");
    EXPECT_FALSE(s.Send()) << log.Text();
    // The reason must be the one StartTls gives for unread bytes, not a later refusal by the
    // server.
    EXPECT_NE(s.LastError().find("STARTTLS"), std::string::npos) << s.LastError();
  }
  ::shutdown(listener.fd, SHUT_RDWR);
  // The shutdown before it releases a thread still waiting in accept, so the join cannot hang if
  // the client never connected.
  server.join();
  EXPECT_EQ(log.Text().find("MAIL FROM"), std::string::npos) << log.Text();
}

}  // namespace
}  // namespace hmi::email
