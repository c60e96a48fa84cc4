/*
 * Exercises QGuiValue both as a single value and as a node in a graph of leaders and followers.
 * Most tests build values on the stack, count emissions with QSignalSpy and then compare the
 * state. The deletion tests allocate on the heap instead, so that a receiver can destroy a value
 * in the middle of a signal. Receiver and PercentProvider play the partners a value talks to: a
 * listener connected through its slot, and a converter between text and number. Every test makes
 * its own values, so none relies on another having run.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "core/QGuiValue.h"
#include "support/window_language.h"

namespace {

// NaN compares unequal even to itself, so a plain "new != old" test would count it as a change
// every time.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Receiver with the slot name connectTo expects.
class Receiver : public QObject
{
    Q_OBJECT
public:
    int calls = 0;
    // Keeps the argument of the latest call only, enough to check that the sender passes itself.
    QGuiValue *last = nullptr;
public slots:
    void valueChanged(QGuiValue *v)
    {
        ++calls;
        last = v;
    }
};

// Provider that parses percent texts back into the value.
class PercentProvider : public IValueTextProvider
{
public:
    // Counts calls, including those whose text does not parse, so a test can tell "not asked" from
    // "asked and refused".
    int parsed = 0;
    QString valueToText(QGuiValue *v) override { return QString::number(v->value() * 100.0) + "%"; }
    // Removes the percent sign, reads the rest as a number and divides by 100: "40%" becomes "40",
    // then 0.4. A text that does not read as a number leaves the value alone.
    void textToValue(QGuiValue *v, const QString &text) override
    {
        ++parsed;
        QString t = text;
        t.remove('%');
        bool ok = false;
        const double d = QGuiValue::numberFromText(t, &ok);
        if (ok)
            v->setValue(d / 100.0);
    }
};

} // namespace

TEST(QGuiValue, StartsInItsDocumentedState)
{
    QGuiValue v(7);
    EXPECT_EQ(v.id(), 7);
    EXPECT_EQ(v.value(), 0.0);
    EXPECT_EQ(v.defaultValue(), 0.0);
    EXPECT_TRUE(v.isEnabled());
    EXPECT_TRUE(v.isStored());
    EXPECT_FALSE(v.isLocked());
    EXPECT_FALSE(v.isEditing());
    EXPECT_FALSE(v.optionFlag());
    EXPECT_FALSE(v.isSquareLaw());
    EXPECT_EQ(v.typeName(), "QGuiValue");
    EXPECT_EQ(v.ownerObject(), nullptr);
    EXPECT_TRUE(v.dragDocument().isNull());
    EXPECT_TRUE(v.droppedDocument().isNull());
}

TEST(QGuiValue, SetValueEmitsOnlyOnChangeAndNotifyAlwaysEmits)
{
    QGuiValue v(1);
    QSignalSpy spy(&v, &QGuiValue::valueChangedSignal);
    // A new value already holds 0.0, so this is no change and must stay silent.
    v.setValue(0.0);
    EXPECT_EQ(spy.count(), 0);
    v.setValue(0.25);
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<QGuiValue *>(), &v);
    v.setValue(0.25);
    EXPECT_EQ(spy.count(), 1);
    v.setValueAndNotify(0.25);
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(v.value(), 0.25);
}

TEST(QGuiValue, NonFiniteValuesAreIgnored)
{
    QGuiValue v(1);
    QGuiValue f(2);
    // Linked before the first change, so f holds 0.5 by way of its leader. The spies come later
    // and therefore count only what the non-finite values cause.
    f.linkTo(&v);
    v.setValue(0.5);
    QSignalSpy spy(&v, &QGuiValue::valueChangedSignal);
    QSignalSpy fspy(&f, &QGuiValue::valueChangedSignal);
    for (double x : {kNaN, kInf, -kInf}) {
        v.setValue(x);
        // The notifying setter emits even for an unchanged value, but a non-finite one must stop
        // it too, before anything reaches the follower.
        v.setValueAndNotify(x);
    }
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(fspy.count(), 0);
    EXPECT_EQ(v.value(), 0.5);
    EXPECT_EQ(f.value(), 0.5);
}

TEST(QGuiValue, LockBlocksSetValueButNotNotifyOrLeader)
{
    QGuiValue leader(1), v(2);
    QSignalSpy lockSpy(&v, &QGuiValue::lockedStateChanged);
    v.setLocked(true);
    // The second call repeats the state, so lockedStateChanged must fire once in all.
    v.setLocked(true);
    EXPECT_EQ(lockSpy.count(), 1);
    v.setValue(0.7);
    EXPECT_EQ(v.value(), 0.0);
    v.setValueAndNotify(0.3);
    EXPECT_EQ(v.value(), 0.3);
    // A new follower takes the leader's value through its own lock test...
    leader.setValue(0.9);
    v.linkTo(&leader);
    EXPECT_EQ(v.value(), 0.3);
    // ...but later changes of the leader pass the lock.
    leader.setValue(0.6);
    EXPECT_EQ(v.value(), 0.6);
}

TEST(QGuiValue, ToggleAndNormalizedValue)
{
    struct Case { double in, toggled; };
    for (const Case &c : {Case{0.0, 1.0}, Case{0.3, 0.0}, Case{1.0, 0.0}}) {
        QGuiValue v(1);
        v.setValueAndNotify(c.in);
        v.toggle();
        EXPECT_EQ(v.value(), c.toggled) << c.in;
    }
    struct Norm { double in, out; };
    for (const Norm &c : {Norm{-0.2, 0.0}, Norm{1.7, 1.0}, Norm{0.4, 0.4}}) {
        QGuiValue v(1);
        // The setter does not limit the value to 0..1; menu values such as 2.9 depend on that. The
        // clamping belongs to normalizedValue alone.
        v.setValue(c.in);
        EXPECT_EQ(v.normalizedValue(), c.out) << c.in;
    }
}

TEST(QGuiValue, MenuItemIndexRules)
{
    const QStringList items{"Low", "Mid", "High"};
    struct Case { double value; QString text; };
    // Truncation toward zero; out of range leaves the text as it was.
    const Case cases[] = {{2.9, "High"}, {-0.5, "Low"}, {1.0, "Mid"}, {3.0, "Mid"},
                          {-1.0, "Mid"}, {1e300, "Mid"}, {-1e300, "Mid"}};
    QGuiValue v(1);
    v.setMenuItems(items);
    // Setting the items picks the text at once: the value is still 0.0, so item 0 applies.
    EXPECT_EQ(v.text(), "Low");
    v.setValue(1.0);
    // With three items the valid indices are 0 to 2. 2.9 truncates to 2 and -0.5 to 0, while 3.0
    // and -1.0 fall outside and keep "Mid". The 1e300 cases fit no integer type, and converting
    // them is undefined in C++, so the range has to be tested on the double first.
    for (const Case &c : cases) {
        v.setValue(c.value);
        EXPECT_EQ(v.text(), c.text) << c.value;
        // Back to index 1, so that each case starts from "Mid" and an untouched text can be
        // recognised.
        v.setValue(1.0);
    }
}

TEST(QGuiValue, SetMenuItemsAlwaysEmitsAndSkipsEmptyItems)
{
    QGuiValue v(1);
    QSignalSpy items(&v, &QGuiValue::menuItemsChanged);
    QSignalSpy texts(&v, &QGuiValue::textChangedSignal);
    v.setMenuItems({"", "One"});
    v.setMenuItems({"", "One"});
    EXPECT_EQ(items.count(), 2);
    // The value is 0.0 and item 0 is empty, so neither call had a text to set.
    EXPECT_EQ(texts.count(), 0);
    v.setText("Typed");
    v.setValue(0.5); // index 0 is empty: the text stays
    EXPECT_EQ(v.text(), "Typed");
    // 1.5 truncates to index 1, the first item here with a text to give.
    v.setValue(1.5);
    EXPECT_EQ(v.text(), "One");
    v.setMenuItems({});
    EXPECT_EQ(items.count(), 3);
}

TEST(QGuiValue, TextFallsBackToTheCurrentItemAndKeepsIt)
{
    QGuiValue v(1);
    // Set before the items exist, so that index 1 is already current when they arrive.
    v.setValueAndNotify(1.0);
    v.setMenuItems({"A", "B"});
    v.setText("");
    // Created after the text was cleared, so the count covers only the getter and the setText that
    // follows it.
    QSignalSpy texts(&v, &QGuiValue::textChangedSignal);
    EXPECT_EQ(v.text(), "B");
    EXPECT_EQ(texts.count(), 0);
    v.setText("B"); // already stored by text(): no signal
    EXPECT_EQ(texts.count(), 0);
}

TEST(QGuiValue, SetTextEmitsOnceAndParsesThroughTheProvider)
{
    QGuiValue v(1);
    PercentProvider provider;
    v.setTextProvider(&provider);
    QSignalSpy texts(&v, &QGuiValue::textChangedSignal);
    v.setText("40%");
    EXPECT_EQ(texts.count(), 1);
    EXPECT_DOUBLE_EQ(v.value(), 0.4);
    // An equal text ends the call early: no signal, and the provider is not asked again, which is
    // why parsed stays at 1.
    v.setText("40%");
    EXPECT_EQ(texts.count(), 1);
    EXPECT_EQ(provider.parsed, 1);
    // NaN and infinity texts do not read as numbers.
    for (const char *t : {"nan%", "inf%", "-inf%", "1e999%", "abc%"}) {
        // Each text differs from the one before, so the provider does run. 1e999 is beyond the
        // range of a double and must be refused like a written "inf", leaving 0.4 in place.
        v.setText(t);
        EXPECT_DOUBLE_EQ(v.value(), 0.4) << t;
    }
}

// Typed figures read as the window's language writes them; the other
// decimal mark reads where it cannot be a grouping.
TEST(QGuiValue, NumberFromTextInTheWindowsLanguage)
{
    struct Case { const char *text; bool ok; double english; double german; };
    // A mark counts as grouping only where the language uses it so and the digits allow it.
    // "1,000" is 1000 in English and 1.0 in German. "0,500", "1,0000" and "12500,000" cannot be
    // grouped figures, so both languages read the comma as a decimal mark. Refused texts return 0.
    const Case cases[] = {
        {"0.25", true, 0.25, 0.25},       {"  -3 ", true, -3.0, -3.0},       {"1e3", true, 1000.0, 1000.0},
        {"1,5", true, 1.5, 1.5},          {" -0,25 ", true, -0.25, -0.25},   {"4000,5", true, 4000.5, 4000.5},
        {"4000.5", true, 4000.5, 4000.5}, {"1,000", true, 1000.0, 1.0},      {"12,500", true, 12500.0, 12.5},
        {"4.000", true, 4.0, 4000.0},     {"12.500", true, 12.5, 12500.0},   {"1,0000", true, 1.0, 1.0},
        {"0,500", true, 0.5, 0.5},        {"0.500", true, 0.5, 0.5},         {"12500,000", true, 12500.0, 12500.0},
        {"+2,5e3", true, 2500.0, 2500.0}, {"5.", true, 5.0, 5.0},            {".5", true, 0.5, 0.5},
        {"nan", false, 0, 0},             {"NaN", false, 0, 0},              {"inf", false, 0, 0},
        {"-inf", false, 0, 0},            {"+Infinity", false, 0, 0},        {"1e400", false, 0, 0},
        {"", false, 0, 0},                {",", false, 0, 0},                {".", false, 0, 0},
        {"-", false, 0, 0},               {"x", false, 0, 0},                {"1,2,3", false, 0, 0},
        {"1.2.3", false, 0, 0},           {"1,00,000", false, 0, 0},         {"4 000", false, 0, 0},
        {"1e", false, 0, 0},              {"1e3x", false, 0, 0},             {"0x10", false, 0, 0},
    };
    // Only one language writes these.
    struct OneLanguage { const char *text; double english; bool germanOk; double german; };
    // With both marks present their order decides: grouping first, decimal last, as the language
    // has it. "1,000.5" is 1000.5 in English and refused in German.
    const OneLanguage only[] = {
        {"1,000.5", 1000.5, false, 0},        {"1,234,567.25", 1234567.25, false, 0},
        {"1.000,5", 0, true, 1000.5},         {"1.234.567,25", 0, true, 1234567.25},
    };
    for (const QLocale::Language language : {QLocale::English, QLocale::German}) {
        // A named object lasts to the end of the pass; an unnamed temporary would be destroyed
        // before the first text is read.
        const WindowLanguage window(language);
        const bool german = language == QLocale::German;
        for (const Case &c : cases) {
            // Starts as the opposite of the expected result, so a function that never writes ok
            // fails the test.
            bool ok = !c.ok;
            EXPECT_EQ(QGuiValue::numberFromText(c.text, &ok), german ? c.german : c.english) << c.text << german;
            EXPECT_EQ(ok, c.ok) << c.text << german;
        }
        for (const OneLanguage &c : only) {
            bool ok = false;
            EXPECT_EQ(QGuiValue::numberFromText(c.text, &ok), german ? c.german : c.english) << c.text << german;
            // Exactly one language accepts each of these texts, so the English result is the
            // negation of germanOk.
            EXPECT_EQ(ok, german ? c.germanOk : !c.germanOk) << c.text << german;
        }
    }
}

TEST(QGuiValue, DecibelsFromText)
{
    const WindowLanguage window(QLocale::German);
    struct Case { const char *text; bool ok; double db; };
    // The window is German, so "-1.000 dB" is minus one thousand, while "-6.5dB" still reads as a
    // decimal. Minus infinity is accepted in either case of letters, being the level of zero
    // amplitude; plus infinity is refused. The unit itself is case-sensitive: "db" fails.
    const Case cases[] = {
        {"-6,02 dB", true, -6.02}, {"-6.5dB", true, -6.5}, {" +3 ", true, 3.0},      {"-1.000 dB", true, -1000.0},
        {"-inf dB", true, -kInf},  {"-INF", true, -kInf},   {"inf dB", false, 0.0},   {"+inf", false, 0.0},
        {"nan dB", false, 0.0},    {"-6 db", false, 0.0},   {"laut", false, 0.0},     {"dB", false, 0.0},
        // The unit counts only at the end.
        {"-6 dB", true, -6.0},     {" -6dB ", true, -6.0},  {"-6dB5", false, 0.0},    {"-6 dB 5", false, 0.0},
        {"dB -6", false, 0.0},     {"-6 dB dB", false, 0.0}, {"-6,5dB", true, -6.5},   {"-infdB", true, -kInf},
    };
    for (const Case &c : cases) {
        bool ok = !c.ok;
        EXPECT_EQ(QGuiValue::decibelsFromText(c.text, &ok), c.db) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
}

// What the fields show reads back as the same figure in either language,
// never grouped.
TEST(QGuiValue, NumberTextInTheWindowsLanguage)
{
    struct Case { double v; char format; int precision; const char *english; const char *german; };
    const Case cases[] = {
        {4533.6141, 'f', 3, "4533.614", "4533,614"}, {-6.0206, 'f', 2, "-6.02", "-6,02"},
        {1234567.0, 'f', 0, "1234567", "1234567"},   {0.5, 'f', 2, "0.50", "0,50"},
        {220.5, 'g', QLocale::FloatingPointShortest, "220.5", "220,5"},
        {-kInf, 'f', 2, "-inf", "-inf"},
    };
    for (const QLocale::Language language : {QLocale::English, QLocale::German}) {
        const WindowLanguage window(language);
        const bool german = language == QLocale::German;
        for (const Case &c : cases) {
            const QString text = QGuiValue::numberText(c.v, c.format, c.precision);
            EXPECT_EQ(text.toStdString(), german ? c.german : c.english) << c.v;
            // numberFromText refuses "-inf", so that figure can be shown but not read back by it.
            if (std::isfinite(c.v)) {
                // Rounding to two decimals moves a figure by at most 0.005; the tolerance lies
                // just above that. -6.0206 is shown as -6.02 and comes back 0.0006 off.
                EXPECT_NEAR(QGuiValue::numberFromText(text), c.v, 0.0051) << c.v;
            }
        }
    }
}

TEST(QGuiValue, EnabledAndEditSignalsReachFollowers)
{
    QGuiValue leader(1), f(2);
    f.linkTo(&leader);
    // All three spies sit on the follower while only the leader is operated, so each count proves
    // a signal came through the link.
    QSignalSpy en(&f, &QGuiValue::valueChangedEnabled);
    QSignalSpy start(&f, &QGuiValue::startEditSignal);
    QSignalSpy end(&f, &QGuiValue::endEditSignal);
    leader.setEnabled(true); // unchanged
    EXPECT_EQ(en.count(), 0);
    leader.setEnabled(false);
    ASSERT_EQ(en.count(), 1);
    EXPECT_FALSE(en.at(0).at(0).toBool());
    EXPECT_FALSE(f.isEnabled());
    leader.startEdit();
    leader.startEdit(); // no test of the previous state
    EXPECT_EQ(start.count(), 2);
    EXPECT_TRUE(f.isEditing());
    leader.endEdit();
    EXPECT_EQ(end.count(), 1);
    EXPECT_FALSE(f.isEditing());
}

TEST(QGuiValue, ConnectToDeliversOnceAndDisconnects)
{
    QGuiValue v(1);
    Receiver r1, r2;
    v.attach(&r1, 42);
    // r1 is named in both attach and connectTo, yet gets one call for each change.
    v.connectTo(&r1);
    v.connectTo(&r2);
    EXPECT_EQ(v.id(), 42);
    v.setValue(0.1);
    EXPECT_EQ(r1.calls, 1);
    EXPECT_EQ(r1.last, &v);
    EXPECT_EQ(r2.calls, 1);
    v.disconnectFrom(&r1);
    v.setValue(0.2);
    EXPECT_EQ(r1.calls, 1);
    EXPECT_EQ(r2.calls, 2);
    // A null receiver means all of them: r2 was never named in a disconnect and still hears
    // nothing afterwards.
    v.disconnectFrom(nullptr);
    v.setValue(0.3);
    EXPECT_EQ(r2.calls, 2);
}

TEST(QGuiValue, FollowersTakeTheLeadersValueAndEveryChange)
{
    QGuiValue leader(1), a(2), b(3);
    leader.setValue(0.5);
    QSignalSpy aspy(&a, &QGuiValue::valueChangedSignal);
    a.linkTo(&leader);
    EXPECT_EQ(a.value(), 0.5);
    // Taking over 0.5 changes a from 0.0, so linking itself emits once.
    EXPECT_EQ(aspy.count(), 1);
    EXPECT_EQ(a.leaders(), QList<QGuiValue *>{&leader});

    // A follower that already holds the value emits nothing when added.
    b.setValue(0.5);
    QSignalSpy bspy(&b, &QGuiValue::valueChangedSignal);
    leader.addFollower(&b);
    // Adding the same follower again must not enter it twice, or every change would reach it
    // twice.
    leader.addFollower(&b);
    EXPECT_EQ(bspy.count(), 0);
    EXPECT_EQ(leader.followers(), (QList<QGuiValue *>{&a, &b}));
    EXPECT_EQ(b.leaders(), QList<QGuiValue *>{&leader});

    // setValueAndNotify on an unchanged value still reaches every follower.
    leader.setValueAndNotify(0.5);
    EXPECT_EQ(aspy.count(), 2);
    EXPECT_EQ(bspy.count(), 1);

    leader.setText("Shared");
    EXPECT_EQ(a.text(), "Shared");
    EXPECT_EQ(b.text(), "Shared");

    a.unlinkFrom(&leader);
    EXPECT_TRUE(a.leaders().isEmpty());
    leader.setValue(0.8);
    // Unlinking keeps the last value taken over; it does not go back to an earlier one.
    EXPECT_EQ(a.value(), 0.5);
    EXPECT_EQ(b.value(), 0.8);
    leader.removeFollower(&b);
    EXPECT_TRUE(b.leaders().isEmpty());
    leader.setValue(0.1);
    EXPECT_EQ(b.value(), 0.8);
}

// Changes are passed on from leader to follower, so a closed ring could hand a notifying set round
// without end. Both ways of linking, linkTo and addFollower, have to refuse one.
TEST(QGuiValue, CyclesAreRefused)
{
    QGuiValue a(1), b(2), c(3);
    a.addFollower(&a);
    EXPECT_TRUE(a.followers().isEmpty());
    EXPECT_TRUE(a.leaders().isEmpty());
    b.linkTo(&a); // a -> b
    c.linkTo(&b); // b -> c
    a.linkTo(&c); // c -> a would close a -> b -> c -> a
    c.addFollower(&a);
    EXPECT_TRUE(c.followers().isEmpty());
    EXPECT_TRUE(a.leaders().isEmpty());
    b.addFollower(&a);
    EXPECT_TRUE(a.leaders().isEmpty());
    // A diamond is not a cycle.
    c.linkTo(&a);
    // c now follows a directly and also through b, so a change of a can reach it by two routes
    // carrying the same value.
    EXPECT_EQ(c.leaders().size(), 2);
    a.setValue(0.4);
    EXPECT_EQ(c.value(), 0.4);
}

TEST(QGuiValue, DeletingLeaderOrFollowerLeavesNoDanglingLink)
{
    auto leader = std::make_unique<QGuiValue>(1);
    auto f = std::make_unique<QGuiValue>(2);
    QGuiValue other(3);
    f->linkTo(leader.get());
    other.linkTo(leader.get());
    // The destructor has to take the follower out of its leader's list, leaving only the other
    // one.
    f.reset();
    EXPECT_EQ(leader->followers(), QList<QGuiValue *>{&other});
    leader->setValue(0.3); // must not touch the deleted follower
    EXPECT_EQ(other.value(), 0.3);

    // A follower added only through addFollower still knows its leader.
    auto f2 = std::make_unique<QGuiValue>(4);
    leader->addFollower(f2.get());
    f2.reset();
    EXPECT_EQ(leader->followers().size(), 1);

    leader.reset();
    // The reverse direction: a dying leader removes itself from its followers, which go on working
    // alone.
    EXPECT_TRUE(other.leaders().isEmpty());
    other.setValue(0.9);
    EXPECT_EQ(other.value(), 0.9);
}

TEST(QGuiValue, ReceiverMayDeleteAFollowerDuringTheWalk)
{
    QGuiValue leader(1);
    auto *a = new QGuiValue(2);
    auto *b = new QGuiValue(3);
    a->linkTo(&leader);
    // The order matters: a is notified first, so b is deleted while the leader still has it ahead
    // in its walk.
    b->linkTo(&leader);
    QObject::connect(a, &QGuiValue::valueChangedSignal, [&b](QGuiValue *) {
        delete b;
        b = nullptr;
    });
    leader.setValue(0.5);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(leader.followers(), QList<QGuiValue *>{a});
    delete a;
    EXPECT_TRUE(leader.followers().isEmpty());
}

TEST(QGuiValue, ReceiverMayDeleteTheValueItself)
{
    QGuiValue f(2);
    auto *v = new QGuiValue(1);
    f.linkTo(v);
    // With items present, setValue has a text to update as well as a follower to notify, giving it
    // more that could touch the deleted object.
    v->setMenuItems({"a", "b"});
    // Captured by reference, so the test sees the null pointer and knows that the receiver ran.
    QObject::connect(v, &QGuiValue::valueChangedSignal, [&v](QGuiValue *x) {
        delete x;
        v = nullptr;
    });
    v->setValue(1.0);
    EXPECT_EQ(v, nullptr);
    EXPECT_TRUE(f.leaders().isEmpty());
}

TEST(QGuiValue, ReceiverMayDeleteTheValueOnAnyFollowedSignal)
{
    // Each signal that is handed on to followers; the receiver deletes the
    // value, so nothing after the signal may touch it.
    using Signal = void (QGuiValue::*)(QGuiValue *);
    // These signals share one signature and fit in a table. valueChangedEnabled carries a bool
    // instead and is tested separately below.
    const struct
    {
        const char *name;
        Signal signal;
        std::function<void(QGuiValue *)> trigger;
    } cases[] = {
        {"text", &QGuiValue::textChangedSignal, [](QGuiValue *v) { v->setText("t"); }},
        {"startEdit", &QGuiValue::startEditSignal, [](QGuiValue *v) { v->startEdit(); }},
        {"endEdit", &QGuiValue::endEditSignal, [](QGuiValue *v) { v->endEdit(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QGuiValue f(2);
        auto *v = new QGuiValue(1);
        f.linkTo(v);
        QObject::connect(v, c.signal, [&v](QGuiValue *x) {
            delete x;
            v = nullptr;
        });
        c.trigger(v);
        EXPECT_EQ(v, nullptr);
        EXPECT_TRUE(f.leaders().isEmpty());
    }

    QGuiValue f(2);
    auto *v = new QGuiValue(1);
    f.linkTo(v);
    // The signal does not pass the sender, so the receiver deletes it through the captured
    // pointer.
    QObject::connect(v, &QGuiValue::valueChangedEnabled, [&v](bool) {
        delete v;
        v = nullptr;
    });
    v->setEnabled(false);
    EXPECT_EQ(v, nullptr);
    EXPECT_TRUE(f.leaders().isEmpty());
    // The value emits its own signal before handing the state on. It was deleted there, so the
    // follower never learned of the change.
    EXPECT_TRUE(f.isEnabled());
}

#if defined(__SANITIZE_ADDRESS__)
// Freed memory is overwritten, so a stale read made inside Qt's own
// (uninstrumented) code still fails here instead of finding the old bytes.
extern "C" const char *__asan_default_options()
{
    // The sanitizer's runtime looks this function up by name at start, hence the C linkage. The
    // figure is the number of bytes overwritten at most in a freed block.
    return "max_free_fill_size=4096";
}
#endif

TEST(QGuiValue, FollowerReceiverMayDeleteTheLeaderWhoseItemIsHandedOn)
{
    // The leader's item text travels down the chain while a receiver on the
    // middle value deletes the leader, and with it the item list.
    auto *leader = new QGuiValue(1);
    QGuiValue middle(2);
    QGuiValue last(3);
    middle.linkTo(leader);
    last.linkTo(&middle);
    leader->setMenuItems(QStringList{QStringLiteral("first"), QStringLiteral("second item")});
    // Connected only after setMenuItems, which at value 0.0 already sends "first" down the chain
    // and would delete the leader too early.
    QObject::connect(&middle, &QGuiValue::textChangedSignal, [&leader](QGuiValue *) {
        delete leader;
        leader = nullptr;
    });
    // Selects index 1. A reference into the leader's list would dangle once the receiver has run,
    // so the text must outlive the list on its way to last.
    leader->setValue(1.0);
    EXPECT_EQ(leader, nullptr);
    EXPECT_EQ(middle.text(), "second item");
    EXPECT_EQ(last.text(), "second item");
    EXPECT_TRUE(middle.leaders().isEmpty());
}

TEST(QGuiValue, StoresNamesFlagsAndDocuments)
{
    QGuiValue v(1);
    v.setName("Gain");
    v.setAltName("GainAlt");
    v.setAltText("dB");
    v.setDefaultValue(0.7);
    v.setOptionFlag(true);
    v.setStored(false);
    v.setSquareLaw(true);
    v.setId(9);
    EXPECT_EQ(v.name(), "Gain");
    EXPECT_EQ(v.altName(), "GainAlt");
    EXPECT_EQ(v.altText(), "dB");
    EXPECT_EQ(v.defaultValue(), 0.7);
    EXPECT_EQ(v.value(), 0.0); // setDefaultValue only stores
    EXPECT_TRUE(v.optionFlag());
    EXPECT_FALSE(v.isStored());
    EXPECT_TRUE(v.isSquareLaw());
    EXPECT_EQ(v.id(), 9);
    QDomDocument doc;
    doc.setContent(QStringLiteral("<slot name=\"x\"/>"));
    v.setDroppedDocument(doc);
    EXPECT_EQ(v.droppedDocument().documentElement().attribute("name"), "x");
    // The dropped and the dragged document are stored apart; setting one leaves the other null.
    EXPECT_TRUE(v.dragDocument().isNull());
}

#include "value_test.moc"
