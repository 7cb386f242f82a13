#pragma once
// The accessibility interface of other applications: read and write attributes of their
// elements, ask parameterized attributes, and observe notifications.
//
// Threads: reads and writes may be called from any thread (the engine calls them on the main
// thread, window-context extraction on its own queue); each call blocks until the application
// answers or the element's messaging timeout elapses. Observer callbacks run on the main loop.
#include "Base/Expected.h"
#include "Base/runtime/NotificationCenter.h"
#include "Platform/AccessibilityTypes.h"

#include <functional>

namespace qb::platform {

template <class T>
using AccessibilityResult = base::Expected<T, AccessibilityError>;

// Registrations of one observer on one application. Destroying it stops every callback.
class AccessibilityObserver {
public:
    virtual ~AccessibilityObserver() = default;
    // Starts delivering `notification` ("AXValueChanged" ...) raised by `element` or any of its
    // descendants. Registering on the application element covers the whole application.
    virtual base::Expected<void, AccessibilityError> addNotification(const AccessibilityElement& element,
                                                                     const QString& notification) = 0;
    virtual base::Expected<void, AccessibilityError> removeNotification(const AccessibilityElement& element,
                                                                        const QString& notification) = 0;
};

class Accessibility {
public:
    // Called on the main loop with the notification name and the element that raised it.
    using ObserverCallback = std::function<void(const QString& notification, const AccessibilityElement& element)>;

    virtual ~Accessibility() = default;

    // Whether this process may use the interface. With `prompt`, an untrusted process also asks the
    // user to grant access (the answer still reflects the state before the user acts).
    virtual bool isProcessTrusted(bool prompt) = 0;

    // The system-wide element (its "AXFocusedUIElement" is the focused element of the frontmost
    // application) and the application element of a process. Both always succeed; reads on an
    // element of a process that is gone fail with invalidElement.
    virtual AccessibilityElement systemWideElement() = 0;
    virtual AccessibilityElement applicationElement(int pid) = 0;

    // Upper bound for how long one call on this element reference (and its copies) may block;
    // 0 restores the default. A call that runs out fails with cannotComplete.
    virtual void setMessagingTimeout(const AccessibilityElement& element, double seconds) = 0;

    virtual AccessibilityResult<QStringList> attributeNames(const AccessibilityElement& element) = 0;
    virtual AccessibilityResult<AccessibilityValue> attributeValue(const AccessibilityElement& element,
                                                                   const QString& attribute) = 0;
    virtual AccessibilityResult<bool> isAttributeSettable(const AccessibilityElement& element,
                                                          const QString& attribute) = 0;
    // Writes "AXSelectedText", "AXValue", "AXSelectedTextRange" of a text element, or
    // "AXManualAccessibility" / "AXEnhancedUserInterface" of an application element.
    virtual base::Expected<void, AccessibilityError> setAttributeValue(const AccessibilityElement& element,
                                                                       const QString& attribute,
                                                                       const AccessibilityValue& value) = 0;

    virtual AccessibilityResult<QStringList> parameterizedAttributeNames(const AccessibilityElement& element) = 0;
    // Parameterized reads: "AXRangeForLine" (integer), "AXBoundsForRange", "AXStringForRange",
    // "AXAttributedStringForRange", "AXRTFForRange" (range), and the text-marker family
    // ("AXStringForTextMarkerRange", "AXAttributedStringForTextMarkerRange",
    // "AXBoundsForTextMarkerRange" (marker range), "AXIndexForTextMarker",
    // "AXPreviousTextMarkerForTextMarker", "AXNextTextMarkerForTextMarker" (marker),
    // "AXTextMarkerForIndex" (integer), "AXTextMarkerRangeForUnorderedTextMarkers" (list of two
    // markers), "AXTextMarkerRangeForLine" (integer)).
    virtual AccessibilityResult<AccessibilityValue> parameterizedAttributeValue(const AccessibilityElement& element,
                                                                                const QString& attribute,
                                                                                const AccessibilityValue& parameter) = 0;

    // An observer for one process. Fails (for instance for a process that is gone) with the
    // interface's error. Callbacks stop when the observer is destroyed.
    virtual AccessibilityResult<std::unique_ptr<AccessibilityObserver>> createObserver(int pid,
                                                                                       ObserverCallback callback) = 0;
};

} // namespace qb::platform
