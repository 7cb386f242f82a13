// The guard in front of the accessibility backend: an application that lets a call run out is
// not waited on again until its quiet period ends; every other answer keeps the calls flowing.
#include "Platform/linux/HungApplicationGuard.h"

#include <gtest/gtest.h>

namespace qb::platform {
namespace {

struct PidToken final : ElementToken {
    explicit PidToken(std::optional<int> p) : process(p) {}
    bool sameElement(const ElementToken& other) const override { return &other == this; }
    std::optional<int> pid() const override { return process; }
    std::optional<int> process;
};

AccessibilityElement elementOf(std::optional<int> pid) { return AccessibilityElement(std::make_shared<PidToken>(pid)); }

// Answers every read with `answer` after `cost` seconds of the manual clock; counts the reads.
class ScriptedAccessibility final : public Accessibility {
public:
    explicit ScriptedAccessibility(base::ManualClock& clock) : m_clock(clock) {}
    double cost = 0;
    std::optional<AccessibilityError> answer; // nothing: a value
    int reads = 0;

    bool isProcessTrusted(bool) override { return true; }
    AccessibilityElement systemWideElement() override { return elementOf(std::nullopt); }
    AccessibilityElement applicationElement(int pid) override { return elementOf(pid); }
    void setMessagingTimeout(const AccessibilityElement&, double) override {}
    AccessibilityResult<QStringList> attributeNames(const AccessibilityElement&) override { return read(QStringList{}); }
    AccessibilityResult<AccessibilityValue> attributeValue(const AccessibilityElement&, const QString&) override
    {
        return read(AccessibilityValue(QStringLiteral("text")));
    }
    AccessibilityResult<bool> isAttributeSettable(const AccessibilityElement&, const QString&) override { return read(true); }
    base::Expected<void, AccessibilityError> setAttributeValue(const AccessibilityElement&, const QString&,
                                                               const AccessibilityValue&) override
    {
        pass();
        if (answer)
            return base::unexpected(*answer);
        return {};
    }
    AccessibilityResult<QStringList> parameterizedAttributeNames(const AccessibilityElement&) override { return read(QStringList{}); }
    AccessibilityResult<AccessibilityValue> parameterizedAttributeValue(const AccessibilityElement&, const QString&,
                                                                        const AccessibilityValue&) override
    {
        return read(AccessibilityValue(QStringLiteral("text")));
    }
    AccessibilityResult<std::unique_ptr<AccessibilityObserver>> createObserver(int, ObserverCallback) override
    {
        return base::unexpected(AccessibilityError::notImplemented);
    }

private:
    void pass()
    {
        ++reads;
        m_clock.advance(cost);
    }
    template <class T>
    AccessibilityResult<T> read(T value)
    {
        pass();
        if (answer)
            return base::unexpected(*answer);
        return value;
    }
    base::ManualClock& m_clock;
};

struct HungApplicationGuardTest : ::testing::Test {
    base::ManualClock clock;
    ScriptedAccessibility* inner = nullptr;
    std::unique_ptr<HungApplicationGuard> guard;
    const AccessibilityElement hung = elementOf(42);
    const AccessibilityElement other = elementOf(43);

    void SetUp() override
    {
        auto scripted = std::make_unique<ScriptedAccessibility>(clock);
        inner = scripted.get();
        guard = std::make_unique<HungApplicationGuard>(std::move(scripted), 6.0, clock);
        guard->setMessagingTimeout(hung, 0.5);
        guard->setMessagingTimeout(other, 0.5);
    }
    AccessibilityResult<AccessibilityValue> value(const AccessibilityElement& e)
    {
        return guard->attributeValue(e, QStringLiteral("AXValue"));
    }
};

TEST_F(HungApplicationGuardTest, ARunOutHoldsTheApplicationBackForTheQuietPeriodThenOneCallTriesAgain)
{
    inner->cost = 0.5;
    inner->answer = AccessibilityError::cannotComplete;
    ASSERT_FALSE(value(hung));
    EXPECT_EQ(inner->reads, 1);
    EXPECT_TRUE(guard->isHeldBack(42));

    // Within the quiet period every kind of call fails at once without reaching the application.
    EXPECT_EQ(value(hung).error(), AccessibilityError::cannotComplete);
    EXPECT_EQ(guard->attributeNames(hung).error(), AccessibilityError::cannotComplete);
    EXPECT_FALSE(guard->setAttributeValue(hung, QStringLiteral("AXValue"), AccessibilityValue(QStringLiteral("x"))));
    EXPECT_FALSE(guard->parameterizedAttributeValue(hung, QStringLiteral("AXBoundsForRange"), AccessibilityValue(TextRange{0, 0})));
    EXPECT_EQ(inner->reads, 1);

    // Other applications are served meanwhile; the system-wide element, whose reads would reach
    // the focused (hung) application, is held back with it.
    inner->cost = 0;
    inner->answer.reset();
    EXPECT_TRUE(value(other));
    EXPECT_EQ(value(guard->systemWideElement()).error(), AccessibilityError::cannotComplete);
    EXPECT_EQ(inner->reads, 2);

    // After the quiet period one call goes through; an answer ends the holding back.
    clock.advance(HungApplicationGuard::kQuietPeriod);
    EXPECT_TRUE(value(hung));
    EXPECT_FALSE(guard->isHeldBack(42));
    EXPECT_TRUE(value(hung));
    EXPECT_TRUE(value(guard->systemWideElement()));
    EXPECT_EQ(inner->reads, 5);
}

// While an application has not answered since it ran out, a system-wide read that runs out is
// taken as its own: both are held back again, so the next pass costs no second timeout.
TEST_F(HungApplicationGuardTest, ASystemWideRunOutHoldsTheUnansweredApplicationBackAgain)
{
    const AccessibilityElement systemWide = guard->systemWideElement();
    guard->setMessagingTimeout(systemWide, 0.5);
    inner->cost = 0.5;
    inner->answer = AccessibilityError::cannotComplete;
    ASSERT_FALSE(value(hung));
    clock.advance(HungApplicationGuard::kQuietPeriod);
    ASSERT_FALSE(value(systemWide));
    EXPECT_EQ(inner->reads, 2);
    EXPECT_TRUE(guard->isHeldBack(HungApplicationGuard::kSystemWide));
    EXPECT_TRUE(guard->isHeldBack(42)) << "the hung application's probe would cost a second timeout";
    EXPECT_FALSE(guard->isHeldBack(43));
    EXPECT_FALSE(value(hung));
    EXPECT_EQ(inner->reads, 2);
}

TEST_F(HungApplicationGuardTest, OnlyAFailureThatUsedItsTimeoutCountsAsARunOut)
{
    struct Case {
        const char* name;
        double cost;
        std::optional<AccessibilityError> answer;
        bool holdsBack;
    };
    const Case cases[] = {
        {"ran out", 0.45, AccessibilityError::cannotComplete, true},
        {"failed fast", 0.01, AccessibilityError::cannotComplete, false},
        {"slow but answered", 0.5, std::nullopt, false},
        {"ran out, told as another error", 0.5, AccessibilityError::noValue, true},
        {"other error, fast", 0.01, AccessibilityError::invalidElement, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        inner->cost = c.cost;
        inner->answer = c.answer;
        (void)value(hung);
        EXPECT_EQ(guard->isHeldBack(42), c.holdsBack);
    }
    // A system-wide run-out with no application left unanswered holds back nothing else.
    SetUp();
    inner->cost = 0.5;
    inner->answer = AccessibilityError::cannotComplete;
    const AccessibilityElement systemWide = guard->systemWideElement();
    guard->setMessagingTimeout(systemWide, 0.5);
    (void)value(systemWide);
    EXPECT_TRUE(guard->isHeldBack(HungApplicationGuard::kSystemWide));
    EXPECT_FALSE(guard->isHeldBack(42));
    // Without a timeout of its own, an element runs out only after the backend's default.
    SetUp();
    const AccessibilityElement fresh = elementOf(44);
    inner->cost = 0.5;
    inner->answer = AccessibilityError::cannotComplete;
    (void)value(fresh);
    EXPECT_FALSE(guard->isHeldBack(44));
}

} // namespace
} // namespace qb::platform
