// A small Qt application with a single-line, a multi-line and a password field, driven by the
// desktop tests over its standard input, one command a line; each answer is one line on standard
// output. Text travels percent-encoded UTF-8 so any character survives a line protocol.
//   focus NAME            gives the field keyboard focus; answers "ok"
//   set NAME TEXT         replaces the field's text, caret at the end; "ok"
//   cursor NAME N         puts the caret at UTF-16 offset N; "ok"
//   text NAME             "text TEXT"
//   caret NAME            "caret X Y W H": the caret rectangle the toolkit reports, global pixels
//   font NAME POINTS      sets the field's font size in points; "ok"
//   hang                  stops answering anything (the main thread blocks for good)
//   copy TEXT             puts TEXT on the clipboard (this application owns it); "ok"
//   paste                 "text TEXT": the clipboard's plain text, whoever owns it
//   presses KEYSYM        "presses N": how many presses of the key with that X keysym (decimal)
//                         the application's windows received
//   chorded KEYSYM        "presses N": how many of those came with Control, Shift or Alt held
//   stall-next-press MS   the main thread blocks MS milliseconds at the next key press (not a
//                         modifier's); "ok"
//   slow-answers MS       from now on the application takes MS milliseconds longer to answer
//                         each call it receives over D-Bus (accessibility questions among them),
//                         as a busy one does; 0 stops it; "ok"
//   refocus-after-key NAME MS
//                         from now on, after each key pressed while the field has the focus,
//                         the field gives the focus up (nothing in the window holds it) and takes
//                         it back MS milliseconds later, announcing both, as some editors do
//                         around their own key handling; "ok"
// NAME is single, multi or password. "ready" is printed once the window is shown.
#include <QApplication>
#include <QClipboard>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <utility>
#include <unistd.h>

namespace {

struct Fields {
    QLineEdit* single = nullptr;
    QPlainTextEdit* multi = nullptr;
    QLineEdit* password = nullptr;
    QWidget* byName(const QString& name) const
    {
        if (name == QLatin1String("single")) return single;
        if (name == QLatin1String("multi")) return multi;
        if (name == QLatin1String("password")) return password;
        return nullptr;
    }
};

void answer(const QString& line)
{
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QString decoded(const QString& s) { return QString::fromUtf8(QByteArray::fromPercentEncoding(s.toLatin1())); }
QString encoded(const QString& s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }

// Key presses by X keysym, counted once each where they enter the application: at its window.
// It can also stall the application on the next press, as a busy application does.
class KeyPressCounter : public QObject {
public:
    QHash<quint32, int> presses;
    QHash<quint32, int> chorded;
    int stallNextPressMs = 0;
    int slowAnswersMs = 0;
    QPointer<QWidget> refocusField;
    int refocusMs = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A call that came over D-Bus is delivered to its adaptor as a meta-call event.
        if (event->type() == QEvent::MetaCall && slowAnswersMs > 0)
            ::usleep(useconds_t(slowAnswersMs) * 1000);
        if (event->type() == QEvent::KeyPress && watched->isWindowType()) {
            ++presses[static_cast<QKeyEvent*>(event)->nativeVirtualKey()];
            if (static_cast<QKeyEvent*>(event)->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier))
                ++chorded[static_cast<QKeyEvent*>(event)->nativeVirtualKey()];
            const int key = static_cast<QKeyEvent*>(event)->key();
            const bool modifier = key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta;
            if (stallNextPressMs > 0 && !modifier)
                ::usleep(useconds_t(std::exchange(stallNextPressMs, 0)) * 1000);
            if (refocusField && refocusField->hasFocus() && !modifier) {
                QPointer<QWidget> field = refocusField;
                // After the key has been handled.
                QTimer::singleShot(0, field, [field] { field->clearFocus(); });
                QTimer::singleShot(refocusMs, field, [field] { field->setFocus(Qt::OtherFocusReason); });
            }
        }
        return false;
    }
};

KeyPressCounter* keyPresses = nullptr;

void handle(const Fields& f, QWidget& window, const QString& line)
{
    const QStringList parts = line.split(QLatin1Char(' '));
    const QString command = parts.value(0);
    if (command == QLatin1String("hang")) {
        for (;;)
            ::pause();
    }
    if (command == QLatin1String("copy")) {
        QApplication::clipboard()->setText(decoded(parts.value(1)));
        answer(QStringLiteral("ok"));
        return;
    }
    if (command == QLatin1String("paste")) {
        answer(QStringLiteral("text ") + encoded(QApplication::clipboard()->text()));
        return;
    }
    if (command == QLatin1String("stall-next-press")) {
        keyPresses->stallNextPressMs = parts.value(1).toInt();
        answer(QStringLiteral("ok"));
        return;
    }
    if (command == QLatin1String("slow-answers")) {
        keyPresses->slowAnswersMs = parts.value(1).toInt();
        answer(QStringLiteral("ok"));
        return;
    }
    if (command == QLatin1String("presses")) {
        answer(QStringLiteral("presses %1").arg(keyPresses->presses.value(parts.value(1).toUInt())));
        return;
    }
    if (command == QLatin1String("chorded")) {
        answer(QStringLiteral("presses %1").arg(keyPresses->chorded.value(parts.value(1).toUInt())));
        return;
    }
    QWidget* field = f.byName(parts.value(1));
    if (!field) {
        answer(QStringLiteral("error unknown field"));
        return;
    }
    if (command == QLatin1String("refocus-after-key")) {
        keyPresses->refocusField = field;
        keyPresses->refocusMs = parts.value(2).toInt();
        answer(QStringLiteral("ok"));
        return;
    }
    if (command == QLatin1String("focus")) {
        window.activateWindow();
        window.raise();
        field->setFocus(Qt::OtherFocusReason);
        answer(QStringLiteral("ok"));
    } else if (command == QLatin1String("set")) {
        const QString text = decoded(parts.value(2));
        if (auto* e = qobject_cast<QLineEdit*>(field))
            e->setText(text);
        else
            f.multi->setPlainText(text), f.multi->moveCursor(QTextCursor::End);
        answer(QStringLiteral("ok"));
    } else if (command == QLatin1String("cursor")) {
        const int n = parts.value(2).toInt();
        if (auto* e = qobject_cast<QLineEdit*>(field)) {
            e->setCursorPosition(n);
        } else {
            QTextCursor c = f.multi->textCursor();
            c.setPosition(n);
            f.multi->setTextCursor(c);
        }
        answer(QStringLiteral("ok"));
    } else if (command == QLatin1String("text")) {
        const QString text = qobject_cast<QLineEdit*>(field) ? qobject_cast<QLineEdit*>(field)->text() : f.multi->toPlainText();
        answer(QStringLiteral("text ") + encoded(text));
    } else if (command == QLatin1String("font")) {
        QFont font = field->font();
        font.setPointSize(parts.value(2).toInt());
        field->setFont(font);
        answer(QStringLiteral("ok"));
    } else if (command == QLatin1String("caret")) {
        const QRect r = field->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const QPoint g = field->mapToGlobal(r.topLeft());
        answer(QStringLiteral("caret %1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(r.width()).arg(r.height()));
    } else {
        answer(QStringLiteral("error unknown command"));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("qtfields"));
    KeyPressCounter counter;
    keyPresses = &counter;
    app.installEventFilter(&counter);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Qt Fields"));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSize(13);
    window.setFont(font);
    auto* layout = new QVBoxLayout(&window);
    Fields f;
    f.single = new QLineEdit(&window);
    f.single->setAccessibleName(QStringLiteral("single"));
    f.multi = new QPlainTextEdit(&window);
    f.multi->setAccessibleName(QStringLiteral("multi"));
    f.password = new QLineEdit(&window);
    f.password->setEchoMode(QLineEdit::Password);
    f.password->setAccessibleName(QStringLiteral("password"));
    layout->addWidget(f.single);
    layout->addWidget(f.multi);
    layout->addWidget(f.password);
    window.setGeometry(100, 100, 480, 320);
    window.show();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &window, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QApplication::quit();
            return;
        }
        pending.append(buffer, n);
        for (qsizetype nl = pending.indexOf('\n'); nl >= 0; nl = pending.indexOf('\n')) {
            const QString line = QString::fromUtf8(pending.left(nl));
            pending.remove(0, nl + 1);
            handle(f, window, line);
        }
    });
    answer(QStringLiteral("ready"));
    return app.exec();
}
