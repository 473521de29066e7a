/*
 * Turns the scrambled password into its stored form, writes that and the sharing values to the
 * registry and a copy file, then restarts the VNC server and runs the backup program.
 * SetUpVncServer() keeps this order so that the programs started last find the new values. It
 * blocks its caller while the backup runs, up to the wait limit.
 */
#include "remote/server/vexil_vnc.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "platform/fs/panel_path.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/text/utf.h"
#include "platform/time/clock.h"
#include "platform/time/ticks.h"
#include "platform/window/window.h"
#include "remote/server/vexil_security.h"
#include "remote/server/vexil_settings.h"

namespace remote {
namespace {

// The fixed key VNC servers encrypt their stored passwords with.
constexpr std::array<uint8_t, 8> kVncFixedKey = {23, 82, 107, 6, 35, 78, 88, 7};

// Bit i moves to bit 7 - i: 6 (00000110) becomes 96 (01100000). VNC takes the key bits in the
// opposite order to standard DES.
uint8_t Reversed(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<uint8_t>(r | (((b >> i) & 1) << (7 - i)));
  return r;
}

// A null `password` means no authentication; the empty "Password" value then replaces one stored
// earlier.
void WriteValues(platform::RegKey& key, const VncPasswordValue* password) {
  if (password) {
    key.setValue(u"Password", platform::RegType::Binary, password->data(), static_cast<uint32_t>(password->size()));
    key.setString(u"SecurityTypes", u"VncAuth");
  } else {
    key.setValue(u"Password", platform::RegType::Binary, nullptr, 0);
    key.setString(u"SecurityTypes", u"None");
  }
  key.setNumber(u"AlwaysShared", 0);
  key.setNumber(u"QueryConnect", 0);
  key.setNumber(u"QueryOnlyIfLoggedOn", 0);
  key.setNumber(u"DisconnectClients", 1);
  key.setNumber(u"NeverShared", 1);
  key.setString(u"ReverseSecurityTypes", u"None");
}

void RestartVncServer() {
  const platform::WindowId window = platform::findWindow(u"", kVncWindowTitle);
  if (window == platform::kNoWindow) return;
  platform::trySendMessage(window, platform::kMsgCommand, kVncRestartCommand, 0);
  platform::startProcess(std::u16string_view(kVncProgram), std::u16string_view());
}

void RunBackup() {
  const platform::ProcessId pid =
      platform::startProcess(std::u16string_view(kBackupProgram), std::u16string_view(kBackupCommandLine));
  if (pid <= 0) return;
  const uint32_t start = platform::tickCount();
  for (;;) {
    int code = 0;
    if (platform::exitCode(pid, &code) != platform::ProcessStatus::kStillRunning) return;
    // At the limit only the wait ends; the program is left running. Its exit is checked first, so
    // one that has already ended costs no sleep.
    if (platform::ticksSince(start) >= kBackupWaitMs) return;
    platform::sleepMs(1000);
  }
}

}  // namespace

// Falls back to the default when the settings key or the value cannot be read. The cut follows the
// conversion, so it counts code page bytes, not UTF-16 units.
std::string VncScrambleKey() {
  platform::RegKey key;
  std::u16string text;
  if (key.open(platform::RegKey(platform::RegRoot::LocalMachine), kVexilSettingsKey, platform::RegAccess::Read) ==
          0 &&
      key.getString(kVncScrambleKeySetting, &text) == 0)
    return platform::toCodePage(text).substr(0, kVncScrambleKeyLength);
  return kVncDefaultScrambleKey;
}

// Past the end of a short key nothing is subtracted. The difference wraps: scrambled 0x6F less key
// 0x71 is -2, stored as 0xFE.
std::string UnscrambleVncPassword(std::string_view scrambled, std::string_view key) {
  std::string out(scrambled.substr(0, kVncScrambleKeyLength));
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t k = i < key.size() ? static_cast<uint8_t>(key[i]) : 0;
    out[i] = static_cast<char>(static_cast<uint8_t>(out[i]) - k);
  }
  return out;
}

VncPasswordValue EncodeVncPassword(std::string_view password) {
  VncPasswordValue block{};
  for (size_t i = 0; i < block.size() && i < password.size(); ++i) block[i] = static_cast<uint8_t>(password[i]);
  // Single DES as three-key DES with three equal keys, which the default provider has.
  std::array<uint8_t, 24> key{};
  // i % 8 repeats the eight key bytes three times. The middle step of triple DES decrypts and so
  // undoes the first, which leaves one DES encryption.
  for (size_t i = 0; i < key.size(); ++i) key[i] = Reversed(kVncFixedKey[i % 8]);
  VncPasswordValue out{};
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int n = 0;
  // The one full block comes out of the update itself, so no final call is needed; n must then be
  // 8.
  const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_des_ede3_ecb(), nullptr, key.data(), nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                  EVP_EncryptUpdate(ctx.get(), out.data(), &n, block.data(), static_cast<int>(block.size())) == 1 &&
                  n == static_cast<int>(out.size());
  OPENSSL_cleanse(block.data(), block.size());
  if (!ok) out.fill(0);
  return out;
}

void SetUpVncServer(std::u16string_view scrambledPassword) {
  platform::RegKey key;
  // If the key cannot be created, neither the values nor the copy are written, but the restart and
  // the backup still run.
  if (key.create(platform::RegKey(platform::RegRoot::CurrentUser), kVncSettingsKey) == 0) {
    if (!scrambledPassword.empty()) {
      // Named variables rather than temporaries, so that their bytes can be overwritten below.
      std::string scrambled = platform::toCodePage(scrambledPassword);
      std::string password = UnscrambleVncPassword(scrambled, VncScrambleKey());
      VncPasswordValue value = EncodeVncPassword(password);
      WriteValues(key, &value);
      const auto copy = platform::resolvePanelPath(kVncPasswordCopy);
      if (!copy.empty()) WriteOwnerOnlyFile(copy, value);
      OPENSSL_cleanse(scrambled.data(), scrambled.size());
      OPENSSL_cleanse(password.data(), password.size());
      OPENSSL_cleanse(value.data(), value.size());
    } else {
      WriteValues(key, nullptr);
    }
    key.close();
  }
  RestartVncServer();
  RunBackup();
}

}  // namespace remote
