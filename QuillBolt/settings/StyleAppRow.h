#pragma once
// One row of the style editor's "Used in" section: the application's icon and name and a chevron;
// the whole row is one button that asks for that application's settings. Applications are found
// by their desktop entry ("<bundleID>.desktop" in the XDG applications folders), whose Name and
// Icon the row shows; an application that is not installed shows its bundle identifier and a
// dashed placeholder icon. Main thread.
#include <QAbstractButton>
#include <QIcon>
#include <QString>

#include <functional>
#include <optional>

namespace qb::app {

struct InstalledApplication {
    QString name;
    QIcon icon; // null: no icon of its own
};

using ApplicationLookup = std::function<std::optional<InstalledApplication>(const QString& bundleID)>;

// Reads "[Desktop Entry]"'s Name= and Icon= of the application's desktop entry (each call reads
// afresh); nothing when there is no entry or it names nothing.
ApplicationLookup desktopEntryApplications();
// Parses the text of a desktop entry; nothing when its main group has no Name.
std::optional<InstalledApplication> parseDesktopEntry(const QByteArray& contents);

// The installed name, else the bundle identifier.
QString appDisplayName(const QString& bundleID, const ApplicationLookup& lookup);

class StyleAppRow final : public QAbstractButton {
    Q_OBJECT
public:
    StyleAppRow(const QString& bundleID, const ApplicationLookup& lookup, QWidget* parent = nullptr);
    const QString& bundleID() const { return m_bundleID; }
    const QString& displayName() const { return m_name; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_bundleID;
    QString m_name;
    QIcon m_icon;
};

} // namespace qb::app
