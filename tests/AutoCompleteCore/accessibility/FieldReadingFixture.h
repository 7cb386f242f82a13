#pragma once
// The field readers wired together over a simulated desktop, the way the accessibility service
// wires them: one attribute reader, caret reader, end-of-line detector and font reader shared
// with the builder, a padding reader with a caret reader of its own, the shared padding store and
// wake-up. Every accessibility call goes through a recorder. Fonts and text widths are fakes:
// widths are 0.5 × size per UTF-16 unit.
#include "RecordingAccessibility.h"

#include "AutoCompleteCore/accessibility/TextFieldInfoBuilder.h"
#include "Platform/fakes/FakeFontCatalog.h"
#include "Platform/fakes/FakeTextMeasurer.h"
#include "Platform/sim/SimulatedDesktop.h"

#include <gtest/gtest.h>

namespace qb::test {

class FieldReadingFixture : public ::testing::Test {
protected:
    FieldReadingFixture()
        : desk(loop)
        , ax(desk.accessibility())
        , attributes(ax, desk.workspace())
        , enabler(ax, desk.workspace(), desk.fileProbe(), loop.clock())
        , caretReader(ax, desk.workspace(), fonts, measurer)
        , endOfLine(attributes)
        , fontReader(ax, fonts)
        , paddingReader(ax, std::make_unique<core::CursorBoundsReader>(ax, desk.workspace(), fonts, measurer), paddingStore,
                        enabler)
        , builder(ax, attributes, caretReader, endOfLine, fontReader, paddingReader, enabler, fonts)
    {
        fonts.add(QStringLiteral("Helvetica"), {QStringLiteral("Helvetica")});
        fonts.add(QStringLiteral("Menlo"), {QStringLiteral("Menlo"), false, false, true});
    }

    // A snapshot of the focused field as the watcher asks for it: the element's own role, not
    // declared secure, reads bounded by a 0.5 s messaging timeout.
    std::optional<core::TextFieldInfo> snapshot(const platform::sim::SimElement& field, bool fullReads = false)
    {
        const auto element = desk.elementRef(field);
        ax.setMessagingTimeout(element, 0.5);
        return fullReads ? builder.buildWithFullReads(element, field.role, false) : builder.build(element, field.role, false);
    }

    base::ManualMainLoop loop;
    platform::sim::SimulatedDesktop desk;
    RecordingAccessibility ax;
    platform::FakeFontCatalog fonts;
    platform::FakeTextMeasurer measurer;
    core::AttributeReader attributes;
    core::AppPaddingStore paddingStore;
    core::ManualAccessibilityEnabler enabler;
    core::CursorBoundsReader caretReader;
    core::EndOfLineDetector endOfLine;
    core::FontInfoExtractor fontReader;
    core::PaddingReader paddingReader;
    core::TextFieldInfoBuilder builder;
};

} // namespace qb::test
