// The set-up of the panel's VNC server after its security was set (command 42): the VNC password and
// sharing values under HKEY_CURRENT_USER "Software\RealVNC\WinVNC4", the password copy "\Windows\SecPwd.txt",
// a restart of a running VNC server, and a run of the backup program.
//
// The password arrives scrambled: each character plus the scramble key's character at its position
// (modulo 256, 8-bit text in the panel's code page). The scramble key is the setting "VncScrambleKey"
// (text, under the server's settings key; default kVncDefaultScrambleKey); it must equal the key of the PC
// tools that send passwords. Only the key's first 16 characters count, and a password is cut to 16
// characters before it is unscrambled.
//
// The stored value is the DES encryption of the password's first 8 bytes (zero-filled) under the VNC
// server's fixed key with each key byte's bits reversed, as VNC servers store passwords. With a password:
// "Password" the 8 bytes, "SecurityTypes" "VncAuth", and the copy file (mode 0600); without: "Password"
// empty and "SecurityTypes" "None". Always "AlwaysShared", "QueryConnect", "QueryOnlyIfLoggedOn" 0,
// "DisconnectClients", "NeverShared" 1 and "ReverseSecurityTypes" "None". Unscrambled password and value
// are zeroed after use.
//
// A running VNC server (a top-level window titled "VNC") is sent the command 0x7D102B20 (WM_COMMAND) and,
// once it handled it, "\Windows\VNC.exe" is started. "\Windows\Backup.exe /silent" is then started and
// waited for, checked once a second, at most 30 s of the clock in force.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace remote {

inline constexpr char16_t kVncSettingsKey[] = u"Software\\RealVNC\\WinVNC4";
inline constexpr char16_t kVncPasswordCopy[] = u"\\Windows\\SecPwd.txt";
inline constexpr char16_t kVncProgram[] = u"\\Windows\\VNC.exe";
inline constexpr char16_t kVncWindowTitle[] = u"VNC";
inline constexpr char16_t kBackupProgram[] = u"\\Windows\\Backup.exe";
inline constexpr char16_t kBackupCommandLine[] = u"/silent";
inline constexpr uint32_t kVncRestartCommand = 0x7D102B20;
inline constexpr uint32_t kBackupWaitMs = 30000;
inline constexpr char16_t kVncScrambleKeySetting[] = u"VncScrambleKey";
inline constexpr char kVncDefaultScrambleKey[] = "qzVexil#Scramble";
inline constexpr size_t kVncScrambleKeyLength = 16;

using VncPasswordValue = std::array<uint8_t, 8>;

// The scramble key in force: the setting, or the default.
std::string VncScrambleKey();
// The password from its scrambled form (cut to 16 characters) under `key`.
std::string UnscrambleVncPassword(std::string_view scrambled, std::string_view key);
// The 8-byte stored form of a password.
VncPasswordValue EncodeVncPassword(std::string_view password);

// The whole set-up for the characters of text A from its third one on.
void SetUpVncServer(std::u16string_view scrambledPassword);

}  // namespace remote
