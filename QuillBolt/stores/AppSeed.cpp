#include "QuillBolt/stores/AppSeed.h"

#include "AutoCompleteCore/accessibility/LinuxAppIdentifiers.h"

#include <QCoreApplication>
#include <QStandardPaths>

namespace qb::app {

namespace {

using Kind = AppSeed::Kind;
using AX = AppSeed::AXMaturity;

// Localized with the current locale when a table is first built; a later language change shows
// in a new process only.
QString localized(const char* english) { return QCoreApplication::translate("QuillBolt", english); }

AppSeed row(const char* name, QStringList ids, Kind kind, QString reason = {},
            AX maturity = AX::none, bool proseComposer = false)
{
    return AppSeed{QString::fromUtf8(name), std::move(ids), kind, proseComposer, std::move(reason), maturity};
}

// Rows whose identifiers are chosen here rather than handed down: Strongbox (its four editions),
// KeeWeb, Ghostty, kitty, WezTerm and Rio. Each is the identifier the application's own macOS
// bundle declares (CFBundleIdentifier): "com.markmcguill.strongbox.mac" (Mac App Store),
// "com.markmcguill.strongbox.mac.pro" (Pro), "com.markmcguill.strongbox.zero" (Zero),
// "com.markmcguill.strongbox.graphite" (standalone), "net.antelle.keeweb", "com.mitchellh.ghostty",
// "net.kovidgoyal.kitty", "com.github.wez.wezterm" and "com.raphaelamorim.rio".
QList<AppSeed> buildPasswordManagers()
{
    const QString r = localized("QuillBolt stays off in password managers.");
    const QString keychain = localized("QuillBolt stays off in your keychain.");
    const Kind k = Kind::secureOff;
    return {
        row("1Password", {"com.1password.1password", "com.agilebits.onepassword", "com.agilebits.onepassword7"}, k, r),
        row("Bitwarden", {"com.bitwarden.desktop"}, k, r),
        row("LastPass", {"com.lastpass.lastpassmacdesktop"}, k, r),
        row("KeePassXC", {"org.keepassxc.keepassxc"}, k, r),
        row("Proton Pass", {"me.proton.pass.electron"}, k, r),
        row("NordPass", {"com.nordsec.nordpass"}, k, r),
        row("Enpass", {"in.sinew.Enpass-Desktop"}, k, r),
        row("Strongbox", {"com.markmcguill.strongbox.mac", "com.markmcguill.strongbox.mac.pro",
                          "com.markmcguill.strongbox.zero", "com.markmcguill.strongbox.graphite"}, k, r),
        row("Secrets", {"com.outercorner.Secrets"}, k, r),
        row("RoboForm", {"com.sibersystems.RoboFormMac", "com.SiberSystems.RoboForm"}, k, r),
        row("MacPass", {"com.hicknhacksoftware.MacPass"}, k, r),
        row("KeeWeb", {"net.antelle.keeweb"}, k, r),
        row("Buttercup", {"pw.buttercup.desktop"}, k, r),
        row("Apple Passwords", {"com.apple.Passwords"}, k, r),
        row("Keychain Access", {"com.apple.keychainaccess"}, k, keychain),
    };
}

QList<AppSeed> buildCryptoWallets()
{
    const QString r = localized("QuillBolt stays off in crypto wallets.");
    const Kind k = Kind::secureOff;
    return {
        row("Exodus", {"com.electron.exodus"}, k, r),
        row("Ledger Live", {"com.ledger.live"}, k, r),
        row("Trezor Suite", {"io.trezor.TrezorSuite"}, k, r),
        row("Monero GUI", {"org.monero-project.monero-wallet-gui"}, k, r),
        row("Atomic Wallet", {"io.atomicwallet"}, k, r),
        row("Sparrow", {"com.sparrowwallet.sparrow"}, k, r),
        row("Wasabi Wallet", {"zksnacks.wasabiwallet"}, k, r),
        row("BlueWallet", {"io.bluewallet.bluewallet"}, k, r),
        row("BitBox", {"ch.shiftcrypto.BitBoxApp"}, k, r),
        row("Specter", {"solutions.specter.desktop"}, k, r),
        row("Coinomi", {"com.coinomi.desktop"}, k, r),
    };
}

QList<AppSeed> buildFinanceApps()
{
    const QString r = localized("QuillBolt stays off in finance apps.");
    const Kind k = Kind::secureOff;
    return {
        row("Banktivity", {"com.iggsoftware.banktivity"}, k, r),
        row("MoneyMoney", {"com.moneymoney-app.retail"}, k, r),
        row("Quicken", {"com.quicken.Quicken"}, k, r),
        row("GnuCash", {"org.gnucash.Gnucash"}, k, r),
        row("MoneyWiz", {"com.moneywiz.personalfinance"}, k, r),
        row("Copilot Money", {"com.copilot.production"}, k, r),
    };
}

QList<AppSeed> buildFinder()
{
    return {row("Finder", {"com.apple.finder"}, Kind::secureOff,
                localized("QuillBolt stays off in Finder, where fields are short labels, not prose."))};
}

QList<AppSeed> buildTerminals()
{
    const Kind k = Kind::terminal;
    return {
        row("Terminal", {"com.apple.Terminal"}, k, {}, AX::knownGood),
        row("Ghostty", {"com.mitchellh.ghostty"}, k, {}, AX::knownGood),
        row("iTerm2", {"com.googlecode.iterm2"}, k, {}, AX::experimental),
        row("kitty", {"net.kovidgoyal.kitty"}, k, {}, AX::experimental),
        row("Alacritty", {"org.alacritty"}, k, {}, AX::experimental),
        row("WezTerm", {"com.github.wez.wezterm"}, k, {}, AX::experimental),
        row("Warp", {"dev.warp.Warp-Stable", "dev.warp.Warp-Preview"}, k, {}, AX::experimental),
        row("Hyper", {"co.zeit.hyper"}, k, {}, AX::experimental),
        row("Tabby", {"org.tabby"}, k, {}, AX::experimental),
        row("Rio", {"com.raphaelamorim.rio"}, k, {}, AX::experimental),
        row("cmux", {"com.cmuxterm.app"}, k, {}, AX::experimental),
        row("Wave", {"dev.commandline.waveterm"}, k, {}, AX::experimental),
    };
}

QList<AppSeed> buildCodeEditors()
{
    const Kind k = Kind::codeEditor;
    return {
        row("Xcode", {"com.apple.dt.Xcode"}, k),
        row("VS Code", {"com.microsoft.VSCode"}, k),
        row("Cursor", {"com.todesktop.230313mzl4w4u92"}, k),
        row("Windsurf", {"com.exafunction.windsurf"}, k),
        row("Zed", {"dev.zed.Zed"}, k),
        row("Sublime Text", {"com.sublimetext.4"}, k),
        row("Nova", {"com.panic.Nova"}, k),
        row("BBEdit", {"com.barebones.bbedit"}, k),
        row("TextMate", {"com.macromates.TextMate"}, k),
        row("CotEditor", {"com.coteditor.CotEditor"}, k),
        row("Emacs", {"org.gnu.Emacs"}, k),
        row("MacVim", {"org.vim.MacVim"}, k),
        row("Android Studio", {"com.google.android.studio"}, k),
        row("IntelliJ IDEA", {"com.jetbrains.intellij", "com.jetbrains.intellij.ce"}, k),
        row("PyCharm", {"com.jetbrains.pycharm", "com.jetbrains.pycharm.ce"}, k),
        row("WebStorm", {"com.jetbrains.WebStorm"}, k),
        row("GoLand", {"com.jetbrains.goland"}, k),
        row("PhpStorm", {"com.jetbrains.PhpStorm"}, k),
        row("Rider", {"com.jetbrains.rider"}, k),
        row("RubyMine", {"com.jetbrains.rubymine"}, k),
        row("CLion", {"com.jetbrains.CLion"}, k),
        row("DataGrip", {"com.jetbrains.datagrip"}, k),
        row("RustRover", {"com.jetbrains.rustrover"}, k),
        row("Conductor", {"com.conductor.app"}, k, {}, AX::none, true),
        row("VSCodium", {"com.vscodium"}, k),
        row("Pulsar", {"dev.pulsar-edit.pulsar"}, k),
        row("Void", {"com.voideditor.Void"}, k),
        row("Trae", {"com.trae.app"}, k),
        row("Positron", {"com.rstudio.positron"}, k),
    };
}

QList<AppSeed> buildPopularApps()
{
    const Kind k = Kind::popular;
    return {
        row("Messages", {"com.apple.MobileSMS"}, k),
        row("Mail", {"com.apple.mail"}, k),
        row("Notes", {"com.apple.Notes"}, k),
        row("Pages", {"com.apple.iWork.Pages"}, k),
        row("Safari", {"com.apple.Safari"}, k),
        row("Google Chrome", {"com.google.Chrome"}, k),
        row("Arc", {"company.thebrowser.Browser"}, k),
        row("Firefox", {"org.mozilla.firefox"}, k),
        row("Slack", {"com.tinyspeck.slackmacgap"}, k),
        row("Discord", {"com.hnc.Discord"}, k),
        row("WhatsApp", {"net.whatsapp.WhatsApp"}, k),
        row("Telegram", {"ru.keepcoder.Telegram"}, k),
        row("Notion", {"notion.id"}, k),
        row("Obsidian", {"md.obsidian"}, k),
        row("Microsoft Word", {"com.microsoft.Word"}, k),
    };
}

// The Linux applications of the off-by-default categories, under every identifier the X11
// workspace can report for them: the desktop-entry id its window is matched to (distribution
// packages, Flatpak exports, Snap's "<snap>_<app>"), else the executable's file name. Compiled in
// rather than read from the identifiers file, so a missing or damaged resource cannot switch
// suggestions on in a password manager. Applications whose Linux identifier is already a row's
// above (Bitwarden's and BitBox's Flatpak ids) are not repeated.
QList<AppSeed> buildLinuxApplications()
{
    const QString password = localized("QuillBolt stays off in password managers.");
    const QString keychain = localized("QuillBolt stays off in your keychain.");
    const QString wallet = localized("QuillBolt stays off in crypto wallets.");
    const QString finance = localized("QuillBolt stays off in finance apps.");
    const QString files = localized("QuillBolt stays off in the file manager, where fields are short labels, not prose.");
    const Kind k = Kind::secureOff;
    return {
        // Password managers.
        row("KeePassXC", {"org.keepassxc.KeePassXC", "keepassxc"}, k, password),
        row("KeePass", {"keepass2"}, k, password),
        row("Bitwarden", {"bitwarden", "bitwarden_bitwarden"}, k, password),
        row("1Password", {"1password"}, k, password),
        row("Proton Pass", {"proton-pass", "me.proton.Pass"}, k, password),
        row("Enpass", {"enpass", "Enpass"}, k, password),
        row("NordPass", {"nordpass", "nordpass_nordpass"}, k, password),
        row("KeeWeb", {"keeweb"}, k, password),
        row("Buttercup", {"buttercup"}, k, password),
        row("Secrets", {"org.gnome.World.Secrets", "org.gnome.PasswordSafe"}, k, password),
        row("QtPass", {"qtpass"}, k, password),
        // The keyring managers of GNOME and KDE.
        row("Passwords and Keys", {"org.gnome.seahorse.Application", "seahorse"}, k, keychain),
        row("KDE Wallet Manager", {"org.kde.kwalletmanager5", "kwalletmanager5", "org.kde.kwalletmanager", "kwalletmanager"},
            k, keychain),
        // Crypto wallets.
        row("Electrum", {"electrum", "org.electrum.electrum"}, k, wallet),
        row("Exodus", {"exodus", "Exodus", "io.exodus.Exodus"}, k, wallet),
        row("Ledger Live", {"ledger-live-desktop", "ledger-live"}, k, wallet),
        row("Trezor Suite", {"trezor-suite"}, k, wallet),
        row("Monero GUI", {"monero-wallet-gui", "org.getmonero.Monero"}, k, wallet),
        row("Feather Wallet", {"feather", "org.featherwallet.Feather"}, k, wallet),
        row("Sparrow", {"sparrow", "Sparrow", "sparrow-Sparrow", "com.sparrowwallet.Sparrow"}, k, wallet),
        row("Wasabi Wallet", {"wassabee", "wasabiwallet"}, k, wallet),
        row("Bitcoin Core", {"bitcoin-qt", "org.bitcoincore.bitcoin-qt"}, k, wallet),
        // Finance applications.
        row("GnuCash", {"gnucash", "org.gnucash.GnuCash"}, k, finance),
        row("HomeBank", {"homebank", "fr.free.Homebank"}, k, finance),
        row("KMyMoney", {"org.kde.kmymoney", "kmymoney"}, k, finance),
        row("Skrooge", {"org.kde.skrooge", "skrooge"}, k, finance),
        row("Grisbi", {"grisbi", "org.grisbi.Grisbi"}, k, finance),
        row("Money Manager Ex", {"mmex", "org.moneymanagerex.MMEX"}, k, finance),
        row("Denaro", {"org.nickvision.money"}, k, finance),
        // The file managers of GNOME, KDE, Xfce, Cinnamon, MATE, LXQt and LXDE.
        row("Files", {"org.gnome.Nautilus", "nautilus"}, k, files),
        row("Dolphin", {"org.kde.dolphin", "dolphin"}, k, files),
        row("Thunar", {"thunar"}, k, files),
        row("Nemo", {"nemo"}, k, files),
        row("Caja", {"caja", "caja-browser"}, k, files),
        row("PCManFM-Qt", {"pcmanfm-qt"}, k, files),
        row("PCManFM", {"pcmanfm"}, k, files),
    };
}

using core::LinuxAppIdentifiers;

// A Linux identifier that the identifier file lists as a secure-off application, terminal or code
// editor and that no row holds: a row of its own of that kind, named by the identifier.
std::optional<AppSeed> linuxSeed(const QString& id)
{
    const LinuxAppIdentifiers& ids = LinuxAppIdentifiers::shared();
    std::optional<AppSeed> seed;
    if (ids.contains(LinuxAppIdentifiers::kSecureOffApplications, id))
        seed = row("", {id}, Kind::secureOff, localized("QuillBolt stays off in password managers."));
    else if (ids.contains(LinuxAppIdentifiers::kTerminals, id))
        seed = row("", {id}, Kind::terminal);
    else if (ids.contains(LinuxAppIdentifiers::kCodeEditors, id))
        seed = row("", {id}, Kind::codeEditor);
    if (seed)
        seed->displayName = id;
    return seed;
}

} // namespace

const QList<AppSeed>& AppSeed::passwordManagers() { static const auto t = buildPasswordManagers(); return t; }
const QList<AppSeed>& AppSeed::cryptoWallets() { static const auto t = buildCryptoWallets(); return t; }
const QList<AppSeed>& AppSeed::financeApps() { static const auto t = buildFinanceApps(); return t; }
const QList<AppSeed>& AppSeed::finder() { static const auto t = buildFinder(); return t; }
const QList<AppSeed>& AppSeed::terminals() { static const auto t = buildTerminals(); return t; }
const QList<AppSeed>& AppSeed::codeEditors() { static const auto t = buildCodeEditors(); return t; }
const QList<AppSeed>& AppSeed::popularApps() { static const auto t = buildPopularApps(); return t; }

const QList<AppSeed>& AppSeed::linuxApplications() { static const auto t = buildLinuxApplications(); return t; }

const QList<AppSeed>& AppSeed::all()
{
    static const QList<AppSeed> table = [] {
        QList<AppSeed> rows;
        for (const auto* part : {&passwordManagers(), &cryptoWallets(), &financeApps(), &finder(),
                                 &terminals(), &codeEditors(), &popularApps()})
            rows.append(*part);
        return rows;
    }();
    return table;
}

const QSet<QString>& AppSeed::secureOffBundleIDs()
{
    static const QSet<QString> set = [] {
        QSet<QString> ids;
        for (const auto* table : {&all(), &linuxApplications()})
            for (const AppSeed& seed : *table)
                if (seed.kind == Kind::secureOff)
                    for (const QString& id : seed.bundleIDs)
                        ids.insert(id);
        return ids.unite(core::LinuxAppIdentifiers::shared().table(core::LinuxAppIdentifiers::kSecureOffApplications));
    }();
    return set;
}

const QSet<QString>& AppSeed::keychainBundleIDs()
{
    static const QSet<QString> set{QStringLiteral("com.apple.keychainaccess"), QStringLiteral("com.apple.Passwords")};
    return set;
}

std::optional<AppSeed> AppSeed::seed(const QString& bundleID)
{
    if (bundleID.isEmpty())
        return std::nullopt;
    // The exact identifier first: some differ from another row's only in letter case.
    for (const Qt::CaseSensitivity cs : {Qt::CaseSensitive, Qt::CaseInsensitive})
        for (const auto* table : {&all(), &linuxApplications()})
            for (const AppSeed& s : *table)
                if (s.bundleIDs.contains(bundleID, cs))
                    return s;
    return linuxSeed(bundleID);
}

std::optional<QString> AppSeed::installedBundleID(const ApplicationLocator& locator) const
{
    for (const QString& id : bundleIDs)
        if (locator(id))
            return id;
    return std::nullopt;
}

AppSeedInstallCache::AppSeedInstallCache(ApplicationLocator locator, const base::Clock& clock)
    : m_locator(std::move(locator)), m_clock(clock)
{
}

QList<AppSeed> AppSeedInstallCache::installedSeeds()
{
    if (m_stamp && m_clock.monotonicSeconds() - *m_stamp < kLifetimeSeconds)
        return m_cached;
    QList<AppSeed> rows;
    for (const auto* table : {&AppSeed::all(), &AppSeed::linuxApplications()})
        for (const AppSeed& seed : *table)
            if (seed.installedBundleID(m_locator))
                rows.append(seed);
    m_stamp = m_clock.monotonicSeconds();
    m_cached = rows;
    return rows;
}

ApplicationLocator desktopEntryLocator()
{
    return [](const QString& bundleID) {
        if (bundleID.isEmpty() || bundleID.contains(u'/'))
            return false;
        const QString name = bundleID + QStringLiteral(".desktop");
        return !QStandardPaths::locate(QStandardPaths::ApplicationsLocation, name).isEmpty();
    };
}

} // namespace qb::app
