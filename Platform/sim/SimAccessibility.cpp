// The simulated accessibility interface: attribute reads and writes over the desktop's model.
#include "Platform/sim/SimDesktopImpl.h"

#include "Platform/AccessibilityFonts.h"

#include <QTextBoundaryFinder>

#include <algorithm>

namespace qb::platform::sim {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
using Kind = SimElementToken::Kind;
using base::unexpected;

template <class T>
AccessibilityResult<T> fail(AccessibilityError e)
{
    return unexpected(e);
}

bool isWebArea(const SimElement& e) { return e.role == QLatin1String("AXWebArea"); }

// Grapheme boundary before / after `offset`; nothing at the ends.
std::optional<qint64> previousBoundary(const QString& text, qint64 offset)
{
    if (offset <= 0)
        return std::nullopt;
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text);
    f.setPosition(int(std::min<qint64>(offset, text.size())));
    const qsizetype p = f.toPreviousBoundary();
    return p < 0 ? std::nullopt : std::optional<qint64>(p);
}

std::optional<qint64> nextBoundary(const QString& text, qint64 offset)
{
    if (offset >= text.size())
        return std::nullopt;
    QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, text);
    f.setPosition(int(std::max<qint64>(offset, 0)));
    const qsizetype p = f.toNextBoundary();
    return p < 0 ? std::nullopt : std::optional<qint64>(p);
}

TextRange clampRange(const QString& text, TextRange r)
{
    const qint64 from = std::clamp<qint64>(r.location, 0, text.size());
    const qint64 to = std::clamp<qint64>(r.location + std::max<qint64>(r.length, 0), from, text.size());
    return {from, to - from};
}

QString roleDescription(const QString& role)
{
    if (role == QLatin1String("AXTextArea")) return QStringLiteral("text entry area");
    if (role == QLatin1String("AXTextField")) return QStringLiteral("text field");
    if (role == QLatin1String("AXWebArea")) return QStringLiteral("HTML content");
    if (role == QLatin1String("AXWindow")) return QStringLiteral("standard window");
    return role.mid(2).toLower();
}

AccessibilityDictionary fontAttributes(const SimFont& font)
{
    if (font.runAttributes)
        return *font.runAttributes;
    AccessibilityDictionary out;
    switch (font.shape) {
    case SimFontShape::axFontDictionary: {
        AccessibilityDictionary axFont{{QStringLiteral("AXFontFamily"), font.family},
                                       {QStringLiteral("AXFontName"), font.name},
                                       {QStringLiteral("AXFontSize"), AccessibilityValue::real(font.size)},
                                       {QStringLiteral("AXVisibleName"), font.name}};
        if (font.bold)
            axFont.emplace_back(QStringLiteral("AXFontBold"), AccessibilityValue::integer(1));
        if (font.italic)
            axFont.emplace_back(QStringLiteral("AXFontItalic"), AccessibilityValue::integer(1));
        out.emplace_back(QStringLiteral("AXFont"), AccessibilityValue(std::move(axFont)));
        out.emplace_back(QStringLiteral("AXForegroundColor"), AccessibilityValue(font.color));
        break;
    }
    case SimFontShape::fontObject:
        out.emplace_back(QString::fromLatin1(axattr::fontObjectAttribute),
                         fontObjectValue(FontObject{font.name, font.size, font.bold, font.italic}));
        out.emplace_back(QString::fromLatin1(axattr::foregroundColorAttribute), AccessibilityValue(font.color));
        break;
    case SimFontShape::coreTextFont:
        out.emplace_back(QString::fromLatin1(axattr::coreTextFontAttribute), fontObjectValue(FontObject{font.name, font.size}));
        out.emplace_back(QStringLiteral("AXForegroundColor"), AccessibilityValue(font.color));
        break;
    case SimFontShape::richTextOnly:
    case SimFontShape::cssOnly:
        break;
    }
    if (font.cssTraits || font.shape == SimFontShape::cssOnly) {
        out.emplace_back(QStringLiteral("font-weight"), font.bold ? QStringLiteral("700") : QStringLiteral("400"));
        out.emplace_back(QStringLiteral("font-style"), font.italic ? QStringLiteral("italic") : QStringLiteral("normal"));
    }
    return out;
}

AttributedString attributed(const SimElement& field, const QString& text)
{
    AttributedString a;
    a.text = text;
    if (!text.isEmpty())
        a.runs.push_back(AttributeRun{TextRange{0, text.size()}, fontAttributes(field.font)});
    return a;
}

QByteArray rtf(const SimElement& field, const QString& text)
{
    QString body;
    for (QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('{') || c == QLatin1Char('}'))
            body += QLatin1Char('\\');
        body += c;
    }
    // Rich-text-only fields write the font table in its braced form, which names the font for
    // readers that parse it; the others in the short form.
    const QString table = field.font.shape == SimFontShape::richTextOnly ? QStringLiteral("{\\fonttbl{\\f0\\fnil\\fcharset0 %1;}}")
                                                                         : QStringLiteral("{\\fonttbl\\f0\\fswiss %1;}");
    return (QStringLiteral("{\\rtf1\\ansi") + table + QStringLiteral("\\f0\\fs%2 %3}"))
        .arg(field.font.name)
        .arg(int(field.font.size * 2))
        .arg(body)
        .toUtf8();
}

class SimObserver final : public AccessibilityObserver {
public:
    SimObserver(SimulatedDesktop::Impl& d, std::shared_ptr<SimObserverRecord> record)
        : m_d(d.shared_from_this()), m_record(std::move(record)) {}

    ~SimObserver() override
    {
        if (auto d = m_d.lock()) {
            Lock lock(d->mutex);
            std::erase(d->observers, m_record);
        }
    }

    base::Expected<void, AccessibilityError> addNotification(const AccessibilityElement& element,
                                                             const QString& notification) override
    {
        auto d = m_d.lock();
        const auto* t = dynamic_cast<const SimElementToken*>(element.token());
        if (!d || !t || t->kind == Kind::systemWide || t->ownerPid != m_record->pid)
            return unexpected(AccessibilityError::illegalArgument);
        Lock lock(d->mutex);
        if (t->kind == Kind::node && !d->node(t->nodeId))
            return unexpected(AccessibilityError::invalidElement);
        m_record->registrations.push_back({t->kind, t->nodeId, notification});
        return {};
    }

    base::Expected<void, AccessibilityError> removeNotification(const AccessibilityElement& element,
                                                                const QString& notification) override
    {
        auto d = m_d.lock();
        const auto* t = dynamic_cast<const SimElementToken*>(element.token());
        if (!d || !t)
            return unexpected(AccessibilityError::illegalArgument);
        Lock lock(d->mutex);
        const auto before = m_record->registrations.size();
        std::erase_if(m_record->registrations, [&](const auto& r) {
            return r.kind == t->kind && r.notification == notification && (r.kind != Kind::node || r.nodeId == t->nodeId);
        });
        if (before == m_record->registrations.size())
            return unexpected(AccessibilityError::failure);
        return {};
    }

private:
    std::weak_ptr<SimulatedDesktop::Impl> m_d;
    std::shared_ptr<SimObserverRecord> m_record;
};

class SimAccessibility final : public Accessibility {
public:
    explicit SimAccessibility(SimulatedDesktop::Impl& d) : d(d) {}

    bool isProcessTrusted(bool prompt) override
    {
        Lock lock(d.mutex);
        if (prompt && !d.trusted)
            ++d.promptCount;
        return d.trusted;
    }

    AccessibilityElement systemWideElement() override
    {
        auto t = std::make_shared<SimElementToken>();
        t->kind = Kind::systemWide;
        return AccessibilityElement(t);
    }

    AccessibilityElement applicationElement(int pid) override { return d.appRef(pid); }

    void setMessagingTimeout(const AccessibilityElement& element, double seconds) override
    {
        if (auto* t = dynamic_cast<SimElementToken*>(element.token())) {
            Lock lock(d.mutex);
            t->timeout = std::max(seconds, 0.0);
        }
    }

    AccessibilityResult<QStringList> attributeNames(const AccessibilityElement& element) override
    {
        Lock lock(d.mutex);
        Target target;
        if (auto e = begin(element, target); e)
            return fail<QStringList>(*e);
        QStringList names{QStringLiteral("AXRole")};
        if (target.node) {
            const SimElement& n = *target.node;
            names << QStringLiteral("AXRoleDescription") << QStringLiteral("AXParent") << QStringLiteral("AXChildren")
                  << QStringLiteral("AXWindow") << QStringLiteral("AXFocused");
            if (!n.subrole.isEmpty())
                names << QStringLiteral("AXSubrole");
            if (n.frame)
                names << QStringLiteral("AXPosition") << QStringLiteral("AXSize");
            if (n.isTextField) {
                names << QStringLiteral("AXValue") << QStringLiteral("AXSelectedTextRange") << QStringLiteral("AXSelectedText")
                      << QStringLiteral("AXNumberOfCharacters") << QStringLiteral("AXInsertionPointLineNumber");
                if (!n.placeholder.isEmpty())
                    names << QStringLiteral("AXPlaceholderValue");
                if (!n.domIdentifier.isEmpty())
                    names << QStringLiteral("AXDOMIdentifier");
                if (isWebArea(n))
                    names << QStringLiteral("AXEditableAncestor") << QStringLiteral("AXStartTextMarker")
                          << QStringLiteral("AXEndTextMarker") << QStringLiteral("AXSelectedTextMarkerRange");
            }
            for (const auto& [k, v] : n.extraAttributes)
                names << k;
        } else if (target.app) {
            names << QStringLiteral("AXTitle") << QStringLiteral("AXFocusedUIElement") << QStringLiteral("AXWindows")
                  << QStringLiteral("AXChildren") << QStringLiteral("AXEnhancedUserInterface");
            if (target.app->acceptsManualAccessibility)
                names << QStringLiteral("AXManualAccessibility");
        } else {
            names << QStringLiteral("AXFocusedUIElement") << QStringLiteral("AXFocusedApplication");
        }
        return names;
    }

    AccessibilityResult<AccessibilityValue> attributeValue(const AccessibilityElement& element,
                                                           const QString& attribute) override
    {
        Lock lock(d.mutex);
        Target target;
        if (auto e = begin(element, target); e)
            return fail<AccessibilityValue>(*e);
        if (target.node && target.node->quirks.failingAttributes.contains(attribute))
            return fail<AccessibilityValue>(target.node->quirks.failWith);
        if (target.node)
            return nodeAttribute(*target.node, attribute);
        if (target.app)
            return appAttribute(*target.app, attribute);
        return systemWideAttribute(attribute);
    }

    AccessibilityResult<bool> isAttributeSettable(const AccessibilityElement& element, const QString& attribute) override
    {
        Lock lock(d.mutex);
        Target target;
        if (auto e = begin(element, target); e)
            return fail<bool>(*e);
        if (target.app && !target.node)
            return attribute == QLatin1String("AXEnhancedUserInterface")
                || (attribute == QLatin1String("AXManualAccessibility") && target.app->acceptsManualAccessibility);
        if (target.node && target.node->isTextField)
            return attribute == QLatin1String("AXSelectedText") || attribute == QLatin1String("AXSelectedTextRange")
                || (attribute == QLatin1String("AXValue") && !isWebArea(*target.node));
        return false;
    }

    base::Expected<void, AccessibilityError> setAttributeValue(const AccessibilityElement& element,
                                                               const QString& attribute,
                                                               const AccessibilityValue& value) override
    {
        Lock lock(d.mutex);
        Target target;
        if (auto e = begin(element, target); e)
            return unexpected(*e);
        if (target.app && !target.node) {
            const auto b = value.toBool();
            const bool manual = attribute == QLatin1String("AXManualAccessibility");
            if (!(manual && target.app->acceptsManualAccessibility) && attribute != QLatin1String("AXEnhancedUserInterface"))
                return unexpected(AccessibilityError::attributeUnsupported);
            if (!b)
                return unexpected(AccessibilityError::illegalArgument);
            (manual ? target.app->manualAccessibility : target.app->enhancedUserInterface) = *b;
            return {};
        }
        if (!target.node || !target.node->isTextField)
            return unexpected(AccessibilityError::attributeUnsupported);
        SimElement& field = *target.node;
        if (field.quirks.failingWrites.contains(attribute))
            return unexpected(field.quirks.failWith);
        if (field.quirks.ignoredWrites.contains(attribute))
            return {};
        if (field.quirks.lateWrites.contains(attribute)) {
            auto quirks = std::exchange(field.quirks.lateWrites, {});
            const auto written = setAttributeValue(element, attribute, value);
            field.quirks.lateWrites = std::move(quirks);
            if (!written)
                return written;
            return unexpected(field.quirks.failWith);
        }
        if (attribute == QLatin1String("AXSelectedTextRange")) {
            const auto r = value.toRange();
            if (!r)
                return unexpected(AccessibilityError::illegalArgument);
            d.select(field, *r);
            return {};
        }
        const auto s = value.toString();
        if (attribute == QLatin1String("AXSelectedText") || (attribute == QLatin1String("AXValue") && !isWebArea(field))) {
            if (!s)
                return unexpected(AccessibilityError::illegalArgument);
            if (attribute == QLatin1String("AXValue"))
                d.replaceAll(field, *s, std::nullopt);
            else
                d.replaceSelection(field, *s);
            if (field.quirks.renewedOnWrite) {
                d.elementsById.erase(field.id);
                field.id = d.nextElementId++;
                d.elementsById[field.id] = &field;
            }
            return {};
        }
        return unexpected(AccessibilityError::attributeUnsupported);
    }

    AccessibilityResult<QStringList> parameterizedAttributeNames(const AccessibilityElement& element) override
    {
        Lock lock(d.mutex);
        Target target;
        if (auto e = begin(element, target); e)
            return fail<QStringList>(*e);
        if (!target.node || !target.node->isTextField)
            return QStringList{};
        return parameterizedNames(*target.node);
    }

    AccessibilityResult<AccessibilityValue> parameterizedAttributeValue(const AccessibilityElement& element,
                                                                        const QString& attribute,
                                                                        const AccessibilityValue& parameter) override;

    AccessibilityResult<std::unique_ptr<AccessibilityObserver>> createObserver(int pid, ObserverCallback callback) override
    {
        Lock lock(d.mutex);
        if (!d.trusted)
            return fail<std::unique_ptr<AccessibilityObserver>>(AccessibilityError::apiDisabled);
        if (!d.runningApp(pid))
            return fail<std::unique_ptr<AccessibilityObserver>>(AccessibilityError::failure);
        auto record = std::make_shared<SimObserverRecord>();
        record->pid = pid;
        record->callback = std::move(callback);
        d.observers.push_back(record);
        return std::unique_ptr<AccessibilityObserver>(std::make_unique<SimObserver>(d, record));
    }

private:
    struct Target {
        const SimElementToken* token = nullptr;
        SimApplication* app = nullptr;
        SimElement* node = nullptr;
    };

    // Resolves the element and spends the read's latency; an error ends the call.
    std::optional<AccessibilityError> begin(const AccessibilityElement& element, Target& target)
    {
        if (!d.trusted)
            return AccessibilityError::apiDisabled;
        target.token = dynamic_cast<const SimElementToken*>(element.token());
        if (!target.token)
            return AccessibilityError::illegalArgument;
        if (target.token->kind == Kind::systemWide)
            return std::nullopt;
        target.app = d.runningApp(target.token->ownerPid);
        if (!target.app)
            return AccessibilityError::invalidElement;
        if (target.token->kind == Kind::node) {
            target.node = d.node(target.token->nodeId);
            if (!target.node)
                return AccessibilityError::invalidElement;
        }
        const double latency = target.app->readLatency + (target.node ? target.node->quirks.readLatency : 0.0);
        if (latency > 0) {
            const double timeout = target.token->timeout > 0 ? target.token->timeout : SimulatedDesktop::Impl::defaultMessagingTimeout;
            d.loop.manualClock().advance(std::min(latency, timeout));
            if (latency > timeout)
                return AccessibilityError::cannotComplete;
        }
        return std::nullopt;
    }

    AccessibilityResult<AccessibilityValue> systemWideAttribute(const QString& a)
    {
        SimApplication* front = d.runningApp(d.frontmostPid);
        if (a == QLatin1String("AXRole"))
            return AccessibilityValue(QStringLiteral("AXSystemWide"));
        if (a == QLatin1String("AXFocusedApplication"))
            return front ? AccessibilityResult<AccessibilityValue>(AccessibilityValue(d.appRef(front->pid())))
                         : fail<AccessibilityValue>(AccessibilityError::noValue);
        if (a == QLatin1String("AXFocusedUIElement"))
            return front && front->focused && front->reportsFocusedElement
                ? AccessibilityResult<AccessibilityValue>(AccessibilityValue(d.ref(*front->focused)))
                : fail<AccessibilityValue>(AccessibilityError::noValue);
        return fail<AccessibilityValue>(AccessibilityError::attributeUnsupported);
    }

    AccessibilityResult<AccessibilityValue> appAttribute(SimApplication& app, const QString& a)
    {
        if (a == QLatin1String("AXRole"))
            return AccessibilityValue(QStringLiteral("AXApplication"));
        if (a == QLatin1String("AXTitle"))
            return AccessibilityValue(app.info.localizedName.value_or(QString()));
        if (a == QLatin1String("AXFocusedUIElement"))
            return app.focused && app.reportsFocusedElement
                ? AccessibilityResult<AccessibilityValue>(AccessibilityValue(d.ref(*app.focused)))
                : fail<AccessibilityValue>(AccessibilityError::noValue);
        if (a == QLatin1String("AXWindows") || a == QLatin1String("AXChildren")) {
            AccessibilityList list;
            for (const auto& w : app.windows)
                list.emplace_back(d.ref(*w->element));
            return AccessibilityValue(std::move(list));
        }
        if (a == QLatin1String("AXFocusedWindow")) {
            if (app.focused && app.focused->window)
                return AccessibilityValue(d.ref(*app.focused->window->element));
            if (!app.windows.empty())
                return AccessibilityValue(d.ref(*app.windows.front()->element));
            return fail<AccessibilityValue>(AccessibilityError::noValue);
        }
        if (a == QLatin1String("AXEnhancedUserInterface"))
            return AccessibilityValue(app.enhancedUserInterface);
        if (a == QLatin1String("AXManualAccessibility") && app.acceptsManualAccessibility)
            return AccessibilityValue(app.manualAccessibility);
        return fail<AccessibilityValue>(AccessibilityError::attributeUnsupported);
    }

    AccessibilityResult<AccessibilityValue> nodeAttribute(SimElement& n, const QString& a)
    {
        if (const AccessibilityValue* v = findIn(n.extraAttributes, a))
            return *v;
        SimWindow* w = n.window;
        const bool isWindow = w && w->element.get() == &n;
        if (a == QLatin1String("AXRole"))
            return AccessibilityValue(n.role);
        if (a == QLatin1String("AXSubrole"))
            return n.subrole.isEmpty() ? fail<AccessibilityValue>(AccessibilityError::noValue)
                                       : AccessibilityResult<AccessibilityValue>(AccessibilityValue(n.subrole));
        if (a == QLatin1String("AXRoleDescription"))
            return AccessibilityValue(roleDescription(n.role));
        if (a == QLatin1String("AXParent"))
            return n.parent ? AccessibilityValue(d.ref(*n.parent)) : AccessibilityValue(d.appRef(n.pid));
        if (a == QLatin1String("AXWindow"))
            return w ? AccessibilityResult<AccessibilityValue>(AccessibilityValue(d.ref(*w->element)))
                     : fail<AccessibilityValue>(AccessibilityError::noValue);
        if (a == QLatin1String("AXChildren")) {
            AccessibilityList list;
            for (const auto& c : n.children)
                list.emplace_back(d.ref(*c));
            return AccessibilityValue(std::move(list));
        }
        if (a == QLatin1String("AXFocused")) {
            const SimApplication* app = d.app(n.pid);
            return AccessibilityValue(bool(app && app->focused == &n));
        }
        if (a == QLatin1String("AXPosition") || a == QLatin1String("AXSize")) {
            if (!n.frame)
                return fail<AccessibilityValue>(AccessibilityError::noValue);
            return a == QLatin1String("AXPosition") ? AccessibilityValue(n.frame->topLeft()) : AccessibilityValue(n.frame->size());
        }
        if (isWindow) {
            if (a == QLatin1String("AXTitle"))
                return AccessibilityValue(w->title);
            if (a == QLatin1String("AXDocument"))
                return w->documentURL.isEmpty() ? fail<AccessibilityValue>(AccessibilityError::noValue)
                                                : AccessibilityResult<AccessibilityValue>(AccessibilityValue(w->documentURL));
            if (a == QLatin1String("AXFullScreen"))
                return AccessibilityValue(w->fullScreen);
        }
        if (n.isTextField)
            return textAttribute(n, a);
        return fail<AccessibilityValue>(AccessibilityError::attributeUnsupported);
    }

    AccessibilityResult<AccessibilityValue> textAttribute(SimElement& n, const QString& a)
    {
        if (a == QLatin1String("AXPlaceholderValue"))
            return n.placeholder.isEmpty() ? fail<AccessibilityValue>(AccessibilityError::noValue)
                                           : AccessibilityResult<AccessibilityValue>(AccessibilityValue(n.placeholder));
        if (a == QLatin1String("AXDOMIdentifier"))
            return n.domIdentifier.isEmpty() ? fail<AccessibilityValue>(AccessibilityError::attributeUnsupported)
                                             : AccessibilityResult<AccessibilityValue>(AccessibilityValue(n.domIdentifier));
        if (a == QLatin1String("AXEditableAncestor") && isWebArea(n))
            return AccessibilityValue(d.ref(n));
        static const QStringList textAttributes{
            QStringLiteral("AXValue"), QStringLiteral("AXSelectedTextRange"), QStringLiteral("AXSelectedText"),
            QStringLiteral("AXNumberOfCharacters"), QStringLiteral("AXInsertionPointLineNumber"),
            QStringLiteral("AXStartTextMarker"), QStringLiteral("AXEndTextMarker"), QStringLiteral("AXSelectedTextMarkerRange")};
        if (!textAttributes.contains(a))
            return fail<AccessibilityValue>(AccessibilityError::attributeUnsupported);
        const bool markerAttribute = a.contains(QLatin1String("TextMarker"));
        if (markerAttribute != isWebArea(n) || n.secure || (n.quirks.textNeedsManualAccessibility && !d.isWoken(n)))
            return fail<AccessibilityValue>(markerAttribute ? AccessibilityError::attributeUnsupported : AccessibilityError::noValue);
        const SimTextState& s = d.visibleState(n);
        if (a == QLatin1String("AXValue"))
            return AccessibilityValue(s.text);
        if (a == QLatin1String("AXSelectedTextRange"))
            return AccessibilityValue(s.selection);
        if (a == QLatin1String("AXSelectedText"))
            return AccessibilityValue(s.text.mid(s.selection.location, s.selection.length));
        if (a == QLatin1String("AXNumberOfCharacters"))
            return AccessibilityValue::integer(s.text.size());
        if (a == QLatin1String("AXInsertionPointLineNumber"))
            return AccessibilityValue::integer(n.layout().lineForIndex(s.text, s.selection.location));
        if (a == QLatin1String("AXStartTextMarker"))
            return AccessibilityValue(marker(n, 0));
        if (a == QLatin1String("AXEndTextMarker"))
            return AccessibilityValue(marker(n, s.text.size()));
        return AccessibilityValue(TextMarkerRange{marker(n, s.selection.location), marker(n, s.selection.end())});
    }

    static QStringList parameterizedNames(const SimElement& n)
    {
        QStringList names{QStringLiteral("AXRangeForLine"), QStringLiteral("AXLineForIndex"),
                          QStringLiteral("AXStringForRange"), QStringLiteral("AXAttributedStringForRange"),
                          QStringLiteral("AXRTFForRange")};
        if (!n.quirks.noBoundsForRange)
            names << QStringLiteral("AXBoundsForRange");
        if (isWebArea(n))
            names << QStringLiteral("AXReplaceRangeWithText") << QStringLiteral("AXStringForTextMarkerRange")
                  << QStringLiteral("AXAttributedStringForTextMarkerRange") << QStringLiteral("AXBoundsForTextMarkerRange")
                  << QStringLiteral("AXIndexForTextMarker") << QStringLiteral("AXTextMarkerForIndex")
                  << QStringLiteral("AXPreviousTextMarkerForTextMarker") << QStringLiteral("AXNextTextMarkerForTextMarker")
                  << QStringLiteral("AXTextMarkerRangeForUnorderedTextMarkers") << QStringLiteral("AXTextMarkerRangeForLine");
        return names;
    }

    static TextMarker marker(const SimElement& n, qint64 offset)
    {
        auto t = std::make_shared<SimMarkerToken>();
        t->nodeId = n.id;
        t->offset = offset;
        return TextMarker(t);
    }

    // The offset of a marker of this field; nothing for a foreign or null marker.
    static std::optional<qint64> offsetOf(const SimElement& n, const std::optional<TextMarker>& m)
    {
        const auto* t = m ? dynamic_cast<const SimMarkerToken*>(m->token()) : nullptr;
        if (!t || t->nodeId != n.id)
            return std::nullopt;
        return t->offset;
    }

    std::optional<TextRange> markerRange(const SimElement& n, const AccessibilityValue& v, const QString& text)
    {
        const auto r = v.toTextMarkerRange();
        if (!r)
            return std::nullopt;
        const auto s = offsetOf(n, r->start);
        const auto e = offsetOf(n, r->end);
        if (!s || !e)
            return std::nullopt;
        return clampRange(text, TextRange{std::min(*s, *e), std::abs(*e - *s)});
    }

    // The caret as the field's quirks make it report itself through text markers.
    static AccessibilityValue markerCaretBounds(const SimElement& n, const SimTextLayout& layout, const QString& text,
                                                qint64 offset)
    {
        const QRectF caret = layout.boundsForRange(text, TextRange{offset, 0});
        if (n.quirks.markerCaretAsPoint)
            return AccessibilityValue(caret.topLeft());
        if (n.quirks.markerCaretAsLineBox)
            return AccessibilityValue(QRectF(layout.frame.x() + layout.leftInset, caret.y(),
                                             layout.frame.width() - 2 * layout.leftInset, caret.height()));
        if (const auto h = n.quirks.markerCaretHeight)
            return AccessibilityValue(QRectF(caret.x(), caret.bottom() - *h, caret.width(), *h));
        return AccessibilityValue(caret);
    }

    SimulatedDesktop::Impl& d;
};

AccessibilityResult<AccessibilityValue> SimAccessibility::parameterizedAttributeValue(const AccessibilityElement& element,
                                                                                      const QString& a,
                                                                                      const AccessibilityValue& p)
{
    Lock lock(d.mutex);
    Target target;
    if (auto e = begin(element, target); e)
        return fail<AccessibilityValue>(*e);
    if (!target.node || !target.node->isTextField)
        return fail<AccessibilityValue>(AccessibilityError::parameterizedAttributeUnsupported);
    SimElement& n = *target.node;
    if (n.quirks.failingAttributes.contains(a))
        return fail<AccessibilityValue>(n.quirks.failWith);
    if (!parameterizedNames(n).contains(a))
        return fail<AccessibilityValue>(AccessibilityError::parameterizedAttributeUnsupported);
    if (n.secure || (n.quirks.textNeedsManualAccessibility && !d.isWoken(n)))
        return fail<AccessibilityValue>(AccessibilityError::noValue);
    const QString& text = d.visibleState(n).text;
    const SimTextLayout layout = n.layout();
    const auto illegal = fail<AccessibilityValue>(AccessibilityError::illegalArgument);

    if (a == QLatin1String("AXRangeForLine") || a == QLatin1String("AXTextMarkerRangeForLine")) {
        const auto line = p.toInteger();
        if (!line)
            return illegal;
        const auto r = layout.rangeForLine(text, int(*line));
        if (!r)
            return fail<AccessibilityValue>(AccessibilityError::noValue);
        if (a == QLatin1String("AXRangeForLine"))
            return AccessibilityValue(*r);
        return AccessibilityValue(TextMarkerRange{marker(n, r->location), marker(n, r->end())});
    }
    if (a == QLatin1String("AXLineForIndex")) {
        const auto i = p.toInteger();
        return i ? AccessibilityResult<AccessibilityValue>(AccessibilityValue::integer(layout.lineForIndex(text, *i))) : illegal;
    }
    if (a == QLatin1String("AXTextMarkerForIndex")) {
        const auto i = p.toInteger();
        return i ? AccessibilityResult<AccessibilityValue>(AccessibilityValue(marker(n, *i)))
                 : illegal;
    }
    if (a == QLatin1String("AXIndexForTextMarker") || a == QLatin1String("AXPreviousTextMarkerForTextMarker")
        || a == QLatin1String("AXNextTextMarkerForTextMarker")) {
        const auto offset = offsetOf(n, p.toTextMarker());
        if (!offset)
            return illegal;
        if (a == QLatin1String("AXIndexForTextMarker"))
            return AccessibilityValue::integer(*offset);
        const auto moved = a == QLatin1String("AXPreviousTextMarkerForTextMarker") ? previousBoundary(text, *offset)
                                                                                   : nextBoundary(text, *offset);
        return moved ? AccessibilityResult<AccessibilityValue>(AccessibilityValue(marker(n, *moved)))
                     : fail<AccessibilityValue>(AccessibilityError::noValue);
    }
    if (a == QLatin1String("AXTextMarkerRangeForUnorderedTextMarkers")) {
        const auto* list = p.toList();
        if (!list || list->size() != 2)
            return illegal;
        const auto s = offsetOf(n, (*list)[0].toTextMarker());
        const auto e = offsetOf(n, (*list)[1].toTextMarker());
        if (!s || !e)
            return illegal;
        return AccessibilityValue(TextMarkerRange{marker(n, std::min(*s, *e)), marker(n, std::max(*s, *e))});
    }

    std::optional<TextRange> range;
    if (a.contains(QLatin1String("TextMarkerRange")))
        range = markerRange(n, p, text);
    else if (auto r = p.toRange())
        range = clampRange(text, *r);
    if (!range || a == QLatin1String("AXReplaceRangeWithText"))
        return illegal;
    if (a == QLatin1String("AXBoundsForTextMarkerRange") && range->length == 0)
        return markerCaretBounds(n, layout, text, range->location);
    if (a == QLatin1String("AXBoundsForRange") && n.quirks.boundsAtFirstLine) {
        QRectF r = layout.boundsForRange(text, *range);
        r.moveTop(layout.boundsForRange(text, TextRange{0, 0}).top());
        return AccessibilityValue(r);
    }
    if (a == QLatin1String("AXBoundsForRange") || a == QLatin1String("AXBoundsForTextMarkerRange"))
        return AccessibilityValue(layout.boundsForRange(text, *range));
    const QString part = text.mid(range->location, range->length);
    if (a == QLatin1String("AXStringForRange") || a == QLatin1String("AXStringForTextMarkerRange"))
        return AccessibilityValue(part);
    if (a == QLatin1String("AXAttributedStringForRange") || a == QLatin1String("AXAttributedStringForTextMarkerRange"))
        return AccessibilityValue(attributed(n, part));
    if (a == QLatin1String("AXRTFForRange"))
        return AccessibilityValue(rtf(n, part));
    return fail<AccessibilityValue>(AccessibilityError::parameterizedAttributeUnsupported);
}

} // namespace

std::unique_ptr<Accessibility> makeSimAccessibility(SimulatedDesktop::Impl& d)
{
    return std::make_unique<SimAccessibility>(d);
}

} // namespace qb::platform::sim
