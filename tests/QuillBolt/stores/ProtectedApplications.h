#pragma once
// Linux applications whose suggestions must stay off until the user turns them on, under the
// identifiers the X11 workspace reports for them (desktop-entry ids of distribution packages and
// Flatpak, executable names when no entry matches the window), with the sentence the user reads.
#include <QString>

namespace qb::app::testing {

struct ProtectedApplication {
    const char* bundleID;
    const char* reason;
};

inline constexpr const char* kPasswordManagerReason = "QuillBolt stays off in password managers.";
inline constexpr const char* kKeychainReason = "QuillBolt stays off in your keychain.";
inline constexpr const char* kWalletReason = "QuillBolt stays off in crypto wallets.";
inline constexpr const char* kFinanceReason = "QuillBolt stays off in finance apps.";
inline constexpr const char* kFileManagerReason =
    "QuillBolt stays off in the file manager, where fields are short labels, not prose.";

inline constexpr ProtectedApplication kProtectedApplications[] = {
    {"keepassxc", kPasswordManagerReason},          // KeePassXC found by its executable
    {"org.keepassxc.KeePassXC", kPasswordManagerReason},
    {"keepass2", kPasswordManagerReason},
    {"bitwarden", kPasswordManagerReason},
    {"org.gnome.World.Secrets", kPasswordManagerReason},
    {"org.gnome.seahorse.Application", kKeychainReason},
    {"seahorse", kKeychainReason},
    {"org.kde.kwalletmanager5", kKeychainReason},
    {"kwalletmanager", kKeychainReason},
    {"electrum", kWalletReason},
    {"exodus", kWalletReason},
    {"ledger-live-desktop", kWalletReason},
    {"sparrow", kWalletReason},
    {"monero-wallet-gui", kWalletReason},
    {"trezor-suite", kWalletReason},
    {"bitcoin-qt", kWalletReason},
    {"gnucash", kFinanceReason},
    {"org.gnucash.GnuCash", kFinanceReason},
    {"homebank", kFinanceReason},
    {"kmymoney", kFinanceReason},
    {"org.kde.kmymoney", kFinanceReason},
    {"org.kde.skrooge", kFinanceReason},
    {"org.gnome.Nautilus", kFileManagerReason},
    {"org.kde.dolphin", kFileManagerReason},
    {"thunar", kFileManagerReason},
    {"nemo", kFileManagerReason},
    {"caja", kFileManagerReason},
    {"pcmanfm-qt", kFileManagerReason},
};

// Applications people write in, beside them: suggestions stay on.
inline constexpr const char* kOrdinaryApplications[] = {"org.gnome.TextEditor", "org.xfce.mousepad", "firefox-esr"};

} // namespace qb::app::testing
