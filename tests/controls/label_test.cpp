// Labels: value texts and typed numbers, text fitting, the option menu,
// the background label's clicks, drops, and the disabled look.
#include <gtest/gtest.h>

#include <QFontMetrics>

#include <QApplication>
#include <QDropEvent>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <memory>
#include <vector>

#include "controls/QBackgroundLabel.h"
#include "controls/QGuiLabel.h"
#include "controls/QGuiValueLabel.h"
#include "controls/QLabelOptionMenu.h"
#include "core/QGuiValue.h"
#include "support/KitTestSupport.h"
#include "support/window_language.h"

namespace {

class LabelTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { kittest::setUpKit(); }
};

// Types a text into the label's editor and finishes it with Return.
void typeInto(QGuiLabel &label, const QString &text)
{
    // The editor must be opened before its text is set, so that the typed text replaces whatever
    // the label put there.
    label.openEditor();
    // A failed ASSERT leaves only this helper, not the test that called it; the caller's next
    // checks still run.
    ASSERT_NE(label.lineEdit(), nullptr);
    label.lineEdit()->setText(text);
    QTest::keyClick(label.lineEdit(), Qt::Key_Return);
}

// Keeps every value the signal reports, so a test can see steps in between as well as the final
// result. The connection holds the log's address: the log must not be copied or moved, and the
// value must not signal after the log is gone.
struct ValueLog
{
    explicit ValueLog(QGuiValue *v)
    {
        QObject::connect(v, &QGuiValue::valueChangedSignal, [this](QGuiValue *value) { seen.push_back(value->value()); });
    }
    std::vector<double> seen;
};

TEST_F(LabelTest, ValueTextsInNumberAndPercentForm)
{
    QGuiValue v(1);
    QGuiValueLabel label(nullptr, &v);
    // Percent texts are rounded to whole numbers whatever the precision: 0.994 gives 99% and 0.996
    // gives 100%. A null text marks a number too long to spell out, where only the percent sign is
    // checked.
    struct Case { double value; bool percent; int precision; const char *text; };
    const Case cases[] = {
        {0.123456, false, 5, "0.12346"}, {0.5, true, 5, "50%"}, {0.994, true, 5, "99%"},
        {0.996, true, 5, "100%"},        {0.0, true, 5, "0%"},  {0.25, false, 2, "0.25"},
        {1e300, true, 5, nullptr},
    };
    for (const Case &c : cases) {
        label.setPrecision(c.precision);
        label.setPercentDisplay(c.percent);
        v.setValue(c.value);
        if (c.text)
            EXPECT_EQ(label.text(), QString(c.text)) << c.value;
        else
            EXPECT_TRUE(label.text().endsWith('%'));
    }
}

// A German window shows a decimal comma and reads its own figures and
// its thousands.
TEST_F(LabelTest, NumbersInTheGermanWindow)
{
    // Declared first, so the language stays in force until the label and the value are destroyed.
    const WindowLanguage german(QLocale::German);
    QGuiValue v(1);
    v.setValue(0.4);
    QGuiValueLabel label(nullptr, &v);
    EXPECT_EQ(label.text(), QStringLiteral("0,40000"));
    struct Case { const char *typed; double expected; const char *shown; };
    // In "1.000,5" the point groups thousands and the comma is the decimal mark, giving 1000.5,
    // which is shown again without grouping. In "0.125" the point is read as a decimal point.
    // Number form does not limit the value to 1.
    const Case cases[] = {{"0,25", 0.25, "0,25000"}, {"1.000,5", 1000.5, "1000,50000"}, {"0.125", 0.125, "0,12500"}};
    for (const Case &c : cases) {
        typeInto(label, c.typed);
        EXPECT_DOUBLE_EQ(v.value(), c.expected) << c.typed;
        EXPECT_EQ(label.text(), QString(c.shown)) << c.typed;
    }
}

TEST_F(LabelTest, TypedNumbersSetTheValueAndOthersChangeNothing)
{
    struct Case { const char *typed; bool percent; double expected; const char *shown; };
    // In percent form the number is divided by 100 and held within 0 to 1, so 150 ends at 1.0 and
    // -20 at 0. The sign and outer spaces are optional. Text that is no finite number, or only
    // starts as one like "12x", leaves the 0.4 set before the edit, and the field shows that value
    // again.
    const Case cases[] = {
        {"75%", true, 0.75, "75%"},   {"150", true, 1.0, "100%"},   {"-20", true, 0.0, "0%"},
        {" 30 ", true, 0.3, "30%"},   {"abc", true, 0.4, "40%"},    {"nan", true, 0.4, "40%"},
        {"inf", true, 0.4, "40%"},    {"1e999", true, 0.4, "40%"},  {"", true, 0.4, "40%"},
        {"0.25", false, 0.25, "0.25000"}, {"12x", false, 0.4, "0.40000"},
    };
    for (bool panelStyle : {false, true}) {
        for (const Case &c : cases) {
            QGuiValue v(1);
            v.setValue(0.4);
            QGuiValueLabel label(nullptr, &v);
            // The panel also binds the value as a label and copies its text.
            if (panelStyle) {
                label.bindValue(&v);
                // This is the risky combination: an edit in a plain bound label takes its value to
                // 1.0, as PlainLabelEditNotifiesItsValue shows. Here "75%" must arrive as 0.75
                // without that step.
                label.setValueChangeOnTextChanged(true);
            }
            label.setPercentDisplay(c.percent);
            // Attached after the starting value and the binding, so it records only what the edit
            // causes.
            ValueLog log(&v);
            typeInto(label, c.typed);
            EXPECT_DOUBLE_EQ(v.value(), c.expected) << c.typed;
            EXPECT_EQ(label.text(), QString(c.shown)) << c.typed;
            EXPECT_FALSE(label.lineEdit()->isVisible());
            // No detour through full scale on the way.
            for (double seen : log.seen)
                EXPECT_DOUBLE_EQ(seen, c.expected) << c.typed;
        }
    }
}

// A provider with a visible effect at each stage. What is typed passes through editedText, then
// textToValue, and the value comes back through valueToText: "half" becomes "HALF", sets 0.5 and
// is shown as "v=0.5".
class UpperCaseProvider : public IValueTextProvider
{
public:
    QString valueToText(QGuiValue *value) override { return QStringLiteral("v=%1").arg(value->value()); }
    // Knows one word and silently ignores all others. Nothing is returned, so a label cannot learn
    // from the call whether its text was taken; it has to ask the value again.
    void textToValue(QGuiValue *value, const QString &text) override
    {
        ++parsed;
        if (text == "HALF")
            value->setValue(0.5);
    }
    QString editedText(QGuiValue *, const QString &text) override { return text.toUpper(); }
    int parsed = 0;
};

TEST_F(LabelTest, TextProviderReadsWhatWasTyped)
{
    // Declared before the value, which is given its address, so the provider is destroyed last.
    UpperCaseProvider provider;
    QGuiValue v(1);
    v.setTextProvider(&provider);
    QGuiValueLabel label(nullptr, &v);
    label.bindValue(&v);
    EXPECT_EQ(label.text(), QString("v=0"));
    typeInto(label, "half");
    // The label meets the value twice, in the constructor and in bindValue, yet one edit must be
    // parsed only once.
    EXPECT_EQ(provider.parsed, 1);
    EXPECT_DOUBLE_EQ(v.value(), 0.5);
    EXPECT_EQ(label.text(), QString("v=0.5"));
}

// After an edit, a field whose value has a text provider shows the value in
// effect in the provider's format, whether the text was taken or not: a
// plain label bound to the value as well as a value label.
TEST_F(LabelTest, AfterAnEditTheFieldShowsTheValueInEffect)
{
    struct Case
    {
        const char *typed;
        double value;
        const char *shown;
    };
    // The rows run in order on the same label. The second sets 0.5 again, so the field cannot
    // count on a changed value to replace the typed "HALF" with the provider's text.
    const Case cases[] = {
        {"half", 0.5, "v=0.5"},    // taken
        {"HALF", 0.5, "v=0.5"},    // the same value again
        {"nonsense", 0.5, "v=0.5"}, // not taken
    };
    for (bool plain : {true, false}) {
        SCOPED_TRACE(plain ? "plain label" : "value label");
        UpperCaseProvider provider;
        QGuiValue v(1);
        v.setTextProvider(&provider);
        std::unique_ptr<QGuiLabel> label;
        if (plain) {
            label = std::make_unique<QGuiLabel>(nullptr, true);
            // The edit itself must not drive the value here, only the provider may: "nonsense" has
            // to leave 0.5 untouched.
            label->setValueChangeOnTextChanged(false);
        } else {
            label = std::make_unique<QGuiValueLabel>(nullptr, &v);
        }
        label->bindValue(&v);
        for (const Case &c : cases) {
            typeInto(*label, c.typed);
            EXPECT_DOUBLE_EQ(v.value(), c.value) << c.typed;
            EXPECT_EQ(label->text().toStdString(), c.shown) << c.typed;
        }
    }
}

TEST_F(LabelTest, PlainLabelEditNotifiesItsValue)
{
    QGuiValue v(1);
    QGuiLabel label(nullptr, true);
    label.resize(80, 20);
    label.bindValue(&v);
    int changed = 0, done = 0;
    // textChanged is overloaded, so the form that carries the label has to be picked by its
    // parameter type.
    QObject::connect(&label, qOverload<QGuiLabel *>(&QGuiLabel::textChanged), [&](QGuiLabel *) { ++changed; });
    QObject::connect(&label, &QGuiLabel::textChangedDone, [&] { ++done; });
    typeInto(label, "hello");
    EXPECT_EQ(label.text(), QString("hello"));
    EXPECT_EQ(v.text(), QString("hello"));
    // A plain label has no number to read from its text: the words go into the value's text and
    // its number goes to 1.0.
    EXPECT_DOUBLE_EQ(v.value(), 1.0);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(done, 1);

    // The value's own text changes reach the label.
    v.setText("from value");
    EXPECT_EQ(label.text(), QString("from value"));

    // A receiver that deletes the label mid-edit leaves nothing dangling.
    auto *doomed = new QGuiLabel(nullptr, true);
    doomed->bindValue(&v);
    // The receiver deletes the sender while its signal is still being sent. After the emit the
    // label's code must not touch its own members again.
    QObject::connect(doomed, qOverload<QGuiLabel *>(&QGuiLabel::textChanged), [](QGuiLabel *l) { delete l; });
    QPointer<QGuiLabel> watch(doomed);
    doomed->openEditor();
    doomed->lineEdit()->setText("bye");
    QTest::keyClick(doomed->lineEdit(), Qt::Key_Return);
    // The guarded pointer turns null only when the label is destroyed, so this proves the deletion
    // really took place during the key press.
    EXPECT_TRUE(watch.isNull());
}

// fitText returns the text to paint and leaves the font it chose set on the painter, so the point
// size can be read only after the call. The room comes from the label's width; the image merely
// gives the painter something to work on.
QString fitted(QGuiLabel &label, int *pointSize = nullptr)
{
    QImage image(200, 40, QImage::Format_ARGB32);
    QPainter painter(&image);
    const QString text = label.fitText(painter);
    if (pointSize)
        *pointSize = painter.font().pointSize();
    return text;
}

// Measures with the family, style strategy and kind of image that match the label's painting. If
// the label's font changes, this must change too, or the limits in the fitting test mean nothing.
int textWidth(const QString &text, int pointSize)
{
    QFont f("Verdana", pointSize);
    f.setStyleStrategy(QFont::PreferAntialias);
    QImage image(10, 10, QImage::Format_ARGB32);
    QPainter painter(&image);
    painter.setFont(f);
    return painter.fontMetrics().boundingRect(text).width();
}

TEST_F(LabelTest, FittingShrinksTheFontFirstThenShortens)
{
    QGuiLabel label(nullptr, false);
    label.resize(100, 20);
    label.setAdjustFontSize(true);

    // Too wide at 11 points, narrow enough at 7: only the font changes.
    QString medium = "Tinnitus";
    // Glyph widths depend on the installed fonts, so the text is grown by measuring: it stops once
    // it is wider than 96 at 11 points. The room is the label's 100 pixels less 4.
    while (textWidth(medium + "x", 7) <= 96 && textWidth(medium, 11) <= 96)
        medium += "x";
    ASSERT_GT(textWidth(medium, 11), 96);
    ASSERT_LE(textWidth(medium, 7), 96);
    label.setText(medium);
    int size = 0;
    EXPECT_EQ(fitted(label, &size), medium);
    EXPECT_LT(size, 11);
    EXPECT_GE(size, 7);
    EXPECT_LE(textWidth(medium, size), 96);

    // Far too wide: 7 points, then shortened in the middle.
    const QString longText = "A very long channel name that cannot possibly fit";
    label.setText(longText);
    const QString shortened = fitted(label, &size);
    EXPECT_EQ(size, 7);
    EXPECT_TRUE(shortened.contains("..."));
    EXPECT_TRUE(shortened.startsWith("A very"));
    EXPECT_LE(textWidth(shortened, 7), 96);

    // Without font adjustment, shortened at the label's own font.
    label.setAdjustFontSize(false);
    const QString plain = fitted(label, &size);
    EXPECT_EQ(size, 11);
    EXPECT_TRUE(plain.contains("..."));
    EXPECT_LE(textWidth(plain, 11), 96);
    // Larger letters leave room for fewer of them, so the text cut at 11 points must be shorter
    // than the one cut at 7.
    EXPECT_LT(plain.length(), shortened.length());

    // Shortening stops at six characters; what is still too wide then ends
    // in an ellipsis within the room, never cut at the label's edge.
    for (int w : {40, 10, 0}) {
        label.resize(w, 20);
        const QString tiny = fitted(label);
        EXPECT_TRUE(tiny.isEmpty() || tiny.endsWith(QChar(0x2026))) << w << " " << tiny.toStdString();
        // The widths 40, 10 and 0 leave 36, 6 and 0 pixels; the lower bound keeps the last from
        // becoming -4.
        EXPECT_LE(textWidth(tiny, 11), std::max(0, w - 4)) << w;
        label.grab();
        EXPECT_TRUE(label.isTextShortened());
    }

    // Without fitting, a text that fits is painted whole and one that does
    // not ends in an ellipsis.
    label.setFitText(false);
    label.resize(100, 20);
    label.setText("Volume");
    // The label is painted before the flag is read, so the answer belongs to the text just set.
    label.grab();
    EXPECT_FALSE(label.isTextShortened());
    label.setText(longText);
    label.grab();
    EXPECT_TRUE(label.isTextShortened());
    QImage image(200, 40, QImage::Format_ARGB32);
    QPainter painter(&image);
    // Called directly and not through fitted(), because the width check below needs the painter
    // with the font this call left on it.
    const QString elided = label.fitText(painter);
    EXPECT_TRUE(elided.startsWith("A very")) << elided.toStdString();
    EXPECT_TRUE(elided.endsWith(QChar(0x2026))) << elided.toStdString();
    EXPECT_LE(painter.fontMetrics().boundingRect(elided).width(), 96);
}

TEST_F(LabelTest, DeviceNameIsStripped)
{
    QGuiLabel label(nullptr, false);
    // Wide enough for all the texts, so that no shortening mixes with the stripping.
    label.resize(400, 20);
    label.setStripDeviceName(true);
    struct Case { const char *text; const char *painted; };
    // Only the part up to the first colon and space goes; later ones belong to the name, as in "A:
    // B: C".
    const Case cases[] = {{"Wave Out: Speakers", "Speakers"}, {"Speakers", "Speakers"}, {"A: B: C", "B: C"}};
    for (const Case &c : cases) {
        label.setText(c.text);
        EXPECT_EQ(fitted(label), QString(c.painted));
    }
}

TEST_F(LabelTest, PasswordLabelPaintsAsterisks)
{
    QGuiLabel secret(nullptr, false);
    QGuiLabel stars(nullptr, false);
    // Size and colour are equal for both labels, so their pictures can differ only through the
    // text.
    for (QGuiLabel *l : {&secret, &stars}) {
        l->resize(80, 20);
        l->setTextColor(Qt::black);
    }
    secret.setText("abc");
    secret.setEchoMode(2);
    stars.setText("***");
    EXPECT_EQ(kittest::grabImage(&secret), kittest::grabImage(&stars));
    QGuiLabel empty(nullptr, false);
    empty.resize(80, 20);
    // Without this the comparison above would also pass if neither label painted any text.
    EXPECT_NE(kittest::grabImage(&secret), kittest::grabImage(&empty));
}

TEST_F(LabelTest, DisabledLabelPaintsAtHalfOpacity)
{
    QGuiValue v(1);
    QGuiLabel label(nullptr, false);
    label.resize(40, 20);
    label.setPaintBackground(true);
    label.setBackgroundColor(QColor(200, 0, 0));
    label.bindValue(&v);
    EXPECT_EQ(kittest::grabImage(&label).pixelColor(20, 10), QColor(200, 0, 0));
    v.setEnabled(false);
    ASSERT_FALSE(label.isEnabled());
    const QColor half = kittest::grabImage(&label).pixelColor(20, 10);
    const QColor back = label.palette().color(QPalette::Window);
    EXPECT_NEAR(half.red(), (200 + back.red()) / 2.0, 2);
    // The label's colour has no green, so what remains is half of the background's.
    EXPECT_NEAR(half.green(), back.green() / 2.0, 2);
}

TEST_F(LabelTest, OptionMenuShowsAndChoosesItems)
{
    QGuiValue v(1);
    v.setMenuItems({"A", "B", "C"});
    QLabelOptionMenu menu(nullptr, QString());
    menu.resize(80, 20);
    EXPECT_TRUE(menu.paintsBackground());
    EXPECT_EQ(menu.lineEdit(), nullptr);
    menu.bindValue(&v);
    ASSERT_EQ(menu.menu()->actions().size(), 3);
    v.setValue(1.0);
    EXPECT_EQ(menu.text(), QString("B"));

    // Pick "C" in the running menu, from a timer, as a user would.
    bool picked = false;
    // The press runs the menu and does not return until the menu is closed, so the choice has to
    // be queued beforehand; the timer fires while the menu is running.
    QTimer::singleShot(0, [&] {
        QMenu *open = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!open)
            open = menu.menu();
        open->actions().at(2)->trigger();
        // Closing the menu ends its run and lets the press below return.
        open->close();
        picked = true;
    });
    EXPECT_TRUE(kittest::press(&menu, QPoint(10, 10)));
    EXPECT_TRUE(picked);
    EXPECT_DOUBLE_EQ(v.value(), 2.0);
    EXPECT_EQ(menu.text(), QString("C"));

    // Bound after the choice was made: the label shows it at once.
    QLabelOptionMenu late(nullptr, QString());
    late.bindValue(&v);
    EXPECT_EQ(late.text(), QString("C"));
}

TEST_F(LabelTest, OptionMenuTextKeepsClearOfThePicturesMenuMark)
{
    QLabelOptionMenu plain(nullptr, QString());
    plain.resize(170, 20);
    EXPECT_EQ(plain.textRoom(), 166);
    QLabelOptionMenu pictured(nullptr, QStringLiteral(":/menuBack.png"));
    pictured.resize(170, 20);
    // The picture takes another 20 pixels from the 166 that a label without one has.
    EXPECT_EQ(pictured.textRoom(), 146);
    // A text that would fit the bare label but reach the mark is shortened.
    const QFontMetrics metrics(pictured.textFont());
    QString text = QStringLiteral("Guitar");
    // Grows the text past 150 pixels, beyond the 146 beside the mark, while the ASSERT makes sure
    // that it still fits in 166. Only the mark can then be the reason for shortening.
    while (metrics.boundingRect(text).width() <= 150)
        text += QLatin1Char('x');
    ASSERT_LE(metrics.boundingRect(text).width(), 166);
    pictured.setText(text);
    pictured.grab();
    EXPECT_TRUE(pictured.isTextShortened());
    pictured.setText(QStringLiteral("Guitar"));
    pictured.grab();
    EXPECT_FALSE(pictured.isTextShortened());
}

TEST_F(LabelTest, OptionMenuWithoutItemsOrWithNegativeValues)
{
    QGuiValue v(1);
    QLabelOptionMenu menu(nullptr, QString());
    menu.bindValue(&v);
    EXPECT_TRUE(menu.menu()->actions().isEmpty());
    // A marker text: a value that points to no item must leave it alone, not clear it.
    menu.setText("kept");
    v.setValue(-1.0);
    EXPECT_EQ(menu.text(), QString("kept"));
    v.setValue(5.0);
    EXPECT_EQ(menu.text(), QString("kept"));
    // Converting a double this large to int is undefined in C++, so the range has to be checked
    // before the value is used as an index.
    v.setValue(1e300);
    EXPECT_EQ(menu.text(), QString("kept"));
    menu.menuTriggered(nullptr);
    EXPECT_DOUBLE_EQ(v.value(), 1e300);
    menu.resize(0, 0);
    menu.grab();
}

TEST_F(LabelTest, BackgroundLabelClicks)
{
    const QString picture = kittest::plainPicture(QSize(50, 18), QColor(10, 120, 10));
    QGuiValue v(1);
    QBackgroundLabel label(nullptr, picture);
    EXPECT_EQ(label.size(), QSize(50, 18));
    label.bindValue(&v);
    int clicks = 0;
    QObject::connect(&label, &QGuiLabel::labelClicked, [&](QGuiLabel *) { ++clicks; });
    // A right press reports a click but leaves the value at 0; the left press below does both,
    // setting it to 1.
    EXPECT_TRUE(kittest::press(&label, QPoint(5, 5), Qt::NoModifier, Qt::RightButton));
    EXPECT_EQ(clicks, 1);
    EXPECT_DOUBLE_EQ(v.value(), 0.0);
    EXPECT_TRUE(kittest::press(&label, QPoint(5, 5)));
    EXPECT_EQ(clicks, 2);
    EXPECT_DOUBLE_EQ(v.value(), 1.0);

    label.setPaintBackground(true);
    EXPECT_EQ(kittest::grabImage(&label).pixelColor(2, 2), QColor(10, 120, 10));

    label.setClickable(false);
    // Set back to 0 first, so that a click that still got through would show as 1.
    v.setValue(0.0);
    EXPECT_FALSE(kittest::press(&label, QPoint(5, 5)));
    EXPECT_EQ(clicks, 2);
    EXPECT_DOUBLE_EQ(v.value(), 0.0);

    // The suffix makes a name that no file has. The label then gets no size from a picture, hence
    // the resize before it is painted.
    QBackgroundLabel missing(nullptr, kittest::plainPicture(QSize(1, 1), Qt::red) + ".gone");
    EXPECT_TRUE(missing.backgroundPicture().isNull());
    missing.setPaintBackground(true);
    missing.setText("text only");
    missing.resize(60, 20);
    missing.grab();
}

TEST_F(LabelTest, DropsOfTheLabelsFormatOnly)
{
    QGuiLabel label(nullptr, false);
    label.setMimeFormat("x-test");
    std::unique_ptr<QMimeData> received;
    // The receiver takes ownership of the data the signal hands over and has to delete it.
    QObject::connect(&label, &QGuiLabel::itemDropped, [&](QMimeData *d) { received.reset(d); });

    QMimeData other;
    other.setData("text/plain", "no");
    QDropEvent ignored(QPointF(1, 1), Qt::CopyAction, &other, Qt::LeftButton, Qt::NoModifier);
    label.dropEvent(&ignored);
    EXPECT_FALSE(received);

    QMimeData data;
    data.setData("x-test", "payload");
    data.setData("text/plain", "extra");
    QDropEvent drop(QPointF(1, 1), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The dropped data lives on the stack, so the label must hand out an object of its own, filled
    // with its format only; the extra text/plain is left behind.
    label.dropEvent(&drop);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->data("x-test"), QByteArray("payload"));
    EXPECT_FALSE(received->hasFormat("text/plain"));
}

TEST_F(LabelTest, PictureLabelsAndEmptyNames)
{
    QGuiLabel label(nullptr, false);
    label.setPixmap(QString());
    EXPECT_TRUE(label.picture().isNull());
    EXPECT_EQ(label.size(), QSize(0, 0));
    label.grab();
    const QString strip = kittest::testStrip(3, QSize(30, 10));
    // The strip holds three stacked frames of 30x10. Starting at 10 with a height of 10 cuts out
    // the second, index 1.
    label.setPixmapFrames(strip, 10, 10);
    EXPECT_EQ(label.size(), QSize(30, 10));
    EXPECT_EQ(kittest::frameShown(&label, QPoint(2, 2)), 1);
    label.setPixmap(strip);
    EXPECT_EQ(label.size(), QSize(30, 30));
}

TEST_F(LabelTest, PopUpEditingOpensABoxOverTheLabel)
{
    QWidget window;
    window.resize(400, 200);
    auto *label = new QGuiLabel(&window, true);
    label->setGeometry(150, 80, 60, 20);
    label->setPopupEditing(true);
    label->setText("old");
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(label, &enter);
    PopupView *popup = label->popup();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->parentWidget(), &window);
    // The box is 200x40 and centred on the label's top left corner (150, 80): 150 - 100 = 50 and
    // 80 - 20 = 60. It is a child of the window, so the small label does not clip it.
    EXPECT_EQ(popup->geometry(), QRect(50, 60, 200, 40));
    // A second enter while it is open opens no other.
    QCoreApplication::sendEvent(label, &enter);
    EXPECT_EQ(label->popup(), popup);

    auto *edit = popup->findChild<QLineEdit *>();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->text(), QString("old"));
    edit->setText("new");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(label->text(), QString("new"));

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(popup, &leave);
    // Leaving the box only schedules its deletion. No event loop runs here, so the deferred
    // deletes are carried out by hand before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(label->popup(), nullptr);
}

TEST_F(LabelTest, ClicksEditorsAndEscape)
{
    QGuiLabel label(nullptr, true);
    label.resize(80, 20);
    label.setText("name");
    int clicks = 0;
    QObject::connect(&label, &QGuiLabel::labelClicked, [&](QGuiLabel *) { ++clicks; });
    EXPECT_TRUE(kittest::press(&label, QPoint(3, 3), Qt::NoModifier, Qt::RightButton));
    EXPECT_EQ(clicks, 1);
    // A double click opens the editor; Escape closes it when asked to.
    QTest::mouseDClick(&label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    // isHidden() is asked because the label itself is never shown: its editor could not count as
    // visible even when open.
    EXPECT_FALSE(label.lineEdit()->isHidden());
    EXPECT_EQ(label.lineEdit()->size(), QSize(80, 18));
    label.setEscapeCancels(true);
    QTest::keyClick(&label, Qt::Key_Escape);
    EXPECT_TRUE(label.lineEdit()->isHidden());
    EXPECT_EQ(label.text(), QString("name"));

    // Opening the editor by a click is independent of being clickable, so the press is still
    // accepted.
    label.setClickable(false);
    label.setEditOnClick(true);
    EXPECT_TRUE(kittest::press(&label, QPoint(3, 3)));
    EXPECT_FALSE(label.lineEdit()->isHidden());
    label.setTextEditEnabled(false);
    EXPECT_EQ(label.lineEdit(), nullptr);
    // With editing off the editor no longer exists, so both calls must do nothing and keep the
    // text.
    label.openEditor();
    label.textEdited();
    EXPECT_EQ(label.text(), QString("name"));
}

} // namespace
