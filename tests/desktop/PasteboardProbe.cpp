// A child of the clipboard test: a Qt process on the xcb platform (as the program runs on the
// desktop) that drives X11Pasteboard over its standard input, one command a line, one answer a
// line. Text travels percent-encoded UTF-8.
//   write TEXT   writes TEXT as plain text; "ok" or "refused"
//   read         "text TEXT", or "none" without plain text
//   types        "types T..." the pasteboard types of the current item
//   count        "count N": looks at the clipboard and answers the change count
// "ready" is printed once the pasteboard is open; "error ..." when it cannot be.
#include "Platform/linux/X11Pasteboard.h"

#include <QGuiApplication>
#include <QSocketNotifier>
#include <QUrl>

#include <cstdio>
#include <unistd.h>

using namespace qb::platform;

namespace {

void answer(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString decoded(const QString& s) { return QString::fromUtf8(QByteArray::fromPercentEncoding(s.toLatin1())); }
QString encoded(const QString& s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }

void handle(X11Pasteboard& pasteboard, const QString& line)
{
    const QStringList parts = line.split(QLatin1Char(' '));
    const QString command = parts.value(0);
    if (command == QLatin1String("write")) {
        pasteboard.clearContents();
        answer(pasteboard.writeItems({PasteboardItem::fromString(decoded(parts.value(1)))}) ? QStringLiteral("ok")
                                                                                            : QStringLiteral("refused"));
    } else if (command == QLatin1String("read")) {
        const auto text = pasteboard.string();
        answer(text ? QStringLiteral("text ") + encoded(*text) : QStringLiteral("none"));
    } else if (command == QLatin1String("types")) {
        const auto items = pasteboard.items();
        answer((QStringList{QStringLiteral("types")} + (items.empty() ? QStringList() : items.front().types())).join(QLatin1Char(' ')));
    } else if (command == QLatin1String("count")) {
        answer(QStringLiteral("count %1").arg(pasteboard.look()));
    } else {
        answer(QStringLiteral("error unknown command"));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    auto pasteboard = X11Pasteboard::open();
    if (!pasteboard) {
        answer(QStringLiteral("error no pasteboard"));
        return 1;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QGuiApplication::quit();
            return;
        }
        pending.append(buffer, n);
        for (qsizetype nl = pending.indexOf('\n'); nl >= 0; nl = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(nl));
            pending.remove(0, nl + 1);
            handle(*pasteboard, line);
        }
    });
    answer(QStringLiteral("ready"));
    return app.exec();
}
