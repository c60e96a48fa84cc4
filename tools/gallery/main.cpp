// Renders every control of the kit in its main states (value 0, 0.5 and 1,
// disabled, pressed) into one PNG, so the whole kit can be looked at at once.
//
//   ulmi_gallery <output.png>

#include <QApplication>
#include <cstdio>
#include <QCoreApplication>
#include <QDomElement>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>
#include <QWidget>

#include <array>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <functional>
#include <memory>
#include <vector>

#include "controls/QGuiButtons.h"
#include "controls/QGuiMeters.h"
#include "controls/QGuiMovie.h"
#include "controls/ZeGuiKit.h"
#include "controls/ZeGuiPanel.h"
#include "controls/ZeGuiValueList.h"
#include "core/IGuiPanelItemHandler.h"
#include "core/QGuiValue.h"
#include "core/ZeUtilities.h"

#if __has_include("controls/QGuiKnob.h")
#include "controls/QGuiKnob.h"
// Set only when the header exists; without it the rows of that control are left out and the
// gallery still builds.
#define ULMI_GALLERY_KNOBS 1
#endif
#if __has_include("controls/QGuiFader.h")
#include "controls/QGuiFader.h"
#define ULMI_GALLERY_FADER 1
#endif
#if __has_include("controls/QGuiLabel.h") && __has_include("controls/QGuiValueLabel.h") &&                    \
    __has_include("controls/QLabelOptionMenu.h") && __has_include("controls/QBackgroundLabel.h")
#include "controls/QBackgroundLabel.h"
#include "controls/QGuiLabel.h"
#include "controls/QGuiValueLabel.h"
#include "controls/QLabelOptionMenu.h"
// One switch for four headers: the label rows need all of them, so a single absent one drops the
// whole group.
#define ULMI_GALLERY_LABELS 1
#endif

namespace {

const QColor kBackground(0x10, 0x10, 0x20);
const QColor kPanel(0x1a, 0x1e, 0x2c);
const QColor kText(0xf0, 0xf0, 0xff);
const QColor kDim(0x90, 0x98, 0xb0);

QString pic(const char *name) { return QStringLiteral(":/") + QLatin1String(name); }

// One row of the gallery: how to build the control and which values its
// three value columns show (most controls 0, 0.5, 1; three-state ones 0, 1, 2).
struct Row
{
    QString name;
    // Called five times per row, once per column, each time with a new value that is already set.
    // The widget returned must be a child of parent, since main() places it in the canvas's
    // coordinates.
    std::function<QWidget *(QWidget *parent, QGuiValue *value)> make;
    std::array<double, 3> values{0.0, 0.5, 1.0};
    // Starting value of the last two columns, so it holds for the disabled control as well as for
    // the pressed one.
    double pressedValue = 0.5;
    QPointF pressAt{0.75, 0.5}; // as a share of the control's size
    bool release = false;       // release again after the press (triggers)
    bool press = true;          // false for controls whose press opens a modal menu
};

void sendMouse(QWidget *w, QEvent::Type type, QPoint at)
{
    // Qt's convention for mouse events: a move has no causing button but reports the left one as
    // held, a release names the left one but no longer reports it as held.
    QMouseEvent e(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    // sendEvent() delivers at once and does not take ownership, so the event can live on the
    // stack. It also means that a handler which opens a modal menu does not return here.
    QCoreApplication::sendEvent(w, &e);
}

// Hands the row's value to the layout's pan knob and leaves every other
// item of its block out.
class PanOnly : public IGuiPanelItemHandler
{
public:
    explicit PanOnly(QGuiValue *value) : m_value(value) {}
    QGuiValue *guiValue(const QString &name) override
    {
        // Names other than "Pan" get no value.
        return name == QLatin1String("Pan") ? m_value : nullptr;
    }
    bool handlesItem(const QDomElement &item) override
    {
        // True claims the item for this handler, so the panel builds no control of its own for it;
        // only the pan knob is left to the panel.
        return item.attribute(QStringLiteral("type")) != QLatin1String("ZeGuiPanKnob");
    }

private:
    // Not owned: the value belongs to the object in main() that holds the values.
    QGuiValue *m_value;
};

// Gives the control its value and hands the same widget back, so that a factory can build, bind
// and return in one expression. A widget that is not a QGuiControl comes back unbound.
QWidget *bind(QWidget *w, QGuiValue *value)
{
    if (auto *c = dynamic_cast<QGuiControl *>(w))
        c->setModel(value);
    return w;
}

// Only describes the rows: no widget exists until main() calls a row's make. The order here is the
// order from top to bottom in the picture.
std::vector<Row> rows()
{
    std::vector<Row> r;
#ifdef ULMI_GALLERY_KNOBS
    r.push_back({"QGuiKnob  silverknob", [](QWidget *p, QGuiValue *v) {
                     auto *k = new QGuiKnob(p, v, pic("silverknob.png"), 31, false, true);
                     k->setDrawIndicator(false);
                     return k;
                 }});
    // The pan knob exactly as the mixer channel's layout builds it: the
    // shipped item, its picture and the flags its panel item sets.
    r.push_back({"ZeGuiPanKnob  Ulmisynth.xml", [](QWidget *p, QGuiValue *v) -> QWidget * {
                     auto *handler = new PanOnly(v);
                     auto *panel = new ZeGuiPanel(handler, p);
                     // The handler is no QObject and has no parent to delete it. destroyed is
                     // emitted by the base class destructor, after ZeGuiPanel's own has run, so
                     // the handler outlives the panel's cleanup.
                     QObject::connect(panel, &QObject::destroyed, [handler] { delete handler; });
                     panel->loadPanel(QStringLiteral(":/Ulmisynth.xml"), QStringLiteral("ZeAudioChannel"), true);
                     const QList<QWidget *> made = panel->controls();
                     // A layout without the knob still yields a widget, as main() moves and
                     // measures whatever it gets.
                     if (made.isEmpty())
                         return panel;
                     // The layout places the knob somewhere inside a whole channel. Moved to the
                     // corner, with the panel cut to its size, it fills the cell, and the press
                     // point, a share of the panel's size, falls on the knob.
                     made.first()->move(0, 0);
                     panel->setFixedSize(made.first()->size());
                     return panel;
                 }});
#endif
#ifdef ULMI_GALLERY_FADER
    r.push_back({"QGuiFader", [](QWidget *p, QGuiValue *v) {
                     return bind(new QGuiFader(p, pic("faderBack.png"), pic("faderKnob.png"), false, QRect(), 2, 0), v);
                 }, {0.0, 0.5, 1.0}, 0.5, {0.5, 0.2}});
#endif
    auto movie = [](const char *name, int frames, bool horizontal, bool mouseHorizontal) {
        // Captures by copy, because the closure runs long after rows() has returned. The copied
        // name pointer stays valid, as the names passed in are string literals.
        return [=](QWidget *p, QGuiValue *v) {
            auto *m = new QGuiMovie(p, pic(name), frames, horizontal, false);
            m->setMouseHorizontal(mouseHorizontal);
            return bind(m, v);
        };
    };
    // The frame count must match the strip: horslider.png holds 33 frames of 200 x 23 under each
    // other, 759 pixels high, and 759 / 33 = 23. Another count would cut through the frames.
    r.push_back({"QGuiMovie  horslider", movie("horslider.png", 33, false, true)});
    r.push_back({"QGuiMovie  horsliderLarge", movie("horsliderLarge.png", 33, false, true)});
    r.push_back({"QGuiMovie  hormeter", movie("hormeter.png", 33, false, true)});
    // The one strip here whose frames lie side by side: 31 frames of 96 x 64, 2976 pixels wide.
    r.push_back({"QGuiMovie  legacymeter", movie("legacymeter.png", 31, true, true)});
    r.push_back({"QGuiMovie  silvervsllider", movie("silvervsllider.png", 31, false, false)});

    auto onOff = [](const char *name, bool momentary) {
        return [=](QWidget *p, QGuiValue *v) { return new QGuiOnOffButton(p, v, pic(name), momentary, true); };
    };
    // The last 0.0 replaces the default of 0.5, so the press meets a button whose value is 0.
    r.push_back({"QGuiOnOffButton  metalStart", onOff("metalStart.png", true), {0.0, 0.5, 1.0}, 0.0});
    r.push_back({"QGuiOnOffButton  metalAuto / Loop", [](QWidget *p, QGuiValue *v) {
                     auto *box = new QWidget(p);
                     auto *a = new QGuiOnOffButton(box, v, pic("metalAuto.png"), true, true);
                     auto *b = new QGuiOnOffButton(box, v, pic("metalLoop.png"), true, true);
                     // The width is read right after construction, so the button must size itself
                     // in its constructor. With two buttons of equal width a, the press at a
                     // quarter of the box lands at (2a + 4) / 4 = a / 2 + 1, the middle of the
                     // left one.
                     b->move(a->width() + 4, 0);
                     box->setFixedSize(a->width() + b->width() + 4, a->height());
                     return box;
                 }, {0.0, 0.5, 1.0}, 0.0, {0.25, 0.5}});
    r.push_back({"QGuiOnOffButton  metal1k..8k", [](QWidget *p, QGuiValue *v) {
                     auto *box = new QWidget(p);
                     int x = 0;
                     for (const char *n : {"metal1k.png", "metal2k.png", "metal4k.png", "metal8k.png"}) {
                         auto *b = new QGuiOnOffButton(box, v, pic(n), true, true);
                         b->move(x, 0);
                         // A fixed step: the pictures are 48 wide, which leaves a gap of 2.
                         x += 50;
                     }
                     // x is now 4 * 50 = 200, so the press at a tenth of the width falls at 20, on
                     // the first button.
                     box->setFixedSize(x, 24);
                     return box;
                 }, {0.0, 0.5, 1.0}, 0.0, {0.1, 0.5}});
    r.push_back({"QGuiOnOffButton  metalLink / Pink", [](QWidget *p, QGuiValue *v) {
                     auto *box = new QWidget(p);
                     auto *a = new QGuiOnOffButton(box, v, pic("metalLink.png"), true, true);
                     auto *b = new QGuiOnOffButton(box, v, pic("metalPink.png"), true, true);
                     b->move(a->width() + 8, 0);
                     box->setFixedSize(a->width() + b->width() + 8, a->height());
                     return box;
                 }, {0.0, 0.5, 1.0}, 0.0, {0.25, 0.5}});
    r.push_back({"QGuiOnOffButton  roundbutton", onOff("roundbutton.png", true), {0.0, 0.5, 1.0}, 0.0});
    // The picture has three frames, greyed, off and on, so the value columns run 0, 1, 2 and the
    // press starts from 1.
    r.push_back({"QGuiDisabledOffOnButton", [](QWidget *p, QGuiValue *v) {
                     return bind(new QGuiDisabledOffOnButton(p, pic("metalOffOn.png")), v);
                 }, {0.0, 1.0, 2.0}, 1.0});
    r.push_back({"QFlipButton", [](QWidget *p, QGuiValue *v) {
                     return bind(new QFlipButton(p, pic("metalFlip.png"), false), v);
                 }, {0.0, 1.0, 2.0}, 1.0});
    r.push_back({"QDragButton", [](QWidget *p, QGuiValue *v) {
                     return new QDragButton(p, pic("metalDrag.png"), v);
                 }});
    r.push_back({"QGuiButton", [](QWidget *p, QGuiValue *v) {
                     return bind(new QGuiButton(p, pic("metalLoop.png"), true), v);
                 }, {0.0, 0.5, 1.0}, 0.0});
    r.push_back({"QButtonOptionMenu", [](QWidget *p, QGuiValue *v) {
                     return bind(new QButtonOptionMenu(p, pic("metalAuto.png")), v);
                 }});
    r.push_back({"QGuiVuMeter", [](QWidget *p, QGuiValue *v) {
                     auto *box = new QWidget(p);
                     auto *a = new QGuiVuMeter(box, pic("vuOff.png"), pic("vuOn.png"));
                     auto *b = new QGuiVuMeter(box, pic("vuOffH.png"), pic("vuOnH.png"));
                     bind(a, v);
                     bind(b, v);
                     // The second meter is the horizontal one; it starts halfway down the vertical
                     // one. Both show the same value.
                     b->move(a->width() + 8, a->height() / 2);
                     box->setFixedSize(a->width() + b->width() + 8, a->height());
                     return box;
                 }});
    r.push_back({"QColorMeter", [](QWidget *p, QGuiValue *v) {
                     auto *m = new QColorMeter(p, QColor(0x20, 0x40, 0x90), QColor(0x40, 0xd8, 0xff),
                                               QColor(0x0a, 0x0c, 0x14), true, true);
                     // This meter is built from colours and no picture, so its size is set here.
                     m->setFixedSize(160, 14);
                     return bind(m, v);
                 }});
    r.push_back({"QGuiFaderMeter", [](QWidget *p, QGuiValue *v) {
                     // Fader and meters share the row's value, so both move together.
                     return new QGuiFaderMeter(p, pic("faderMeterBack.png"), pic("faderhandleHorizontal.png"),
                                               pic("vuOnH.png"), 1, v, {v, v}, 2, true, 5, 10, 0, true);
                 }, {0.0, 0.5, 1.0}, 0.5, {0.5, 0.5}});
    r.push_back({"ZeFaderMeter", [](QWidget *p, QGuiValue *v) {
                     return new ZeFaderMeter(p, v, v, pic("faderhandleHorizontal.png"), pic("vuOnH.png"), 0, 0,
                                             QRect());
                 }});
#ifdef ULMI_GALLERY_LABELS
    r.push_back({"QGuiLabel / QGuiValueLabel", [](QWidget *p, QGuiValue *v) {
                     auto *box = new QWidget(p);
                     auto *l = new QGuiLabel(box, false);
                     l->setText(QStringLiteral("Volume"));
                     l->setTextColor(kText);
                     l->setShadowColor(QColor(0, 0, 0));
                     l->setFixedSize(100, 24);
                     auto *vl = new QGuiValueLabel(box, v);
                     vl->setPercentDisplay(true);
                     vl->setTextColor(kText);
                     vl->setShadowColor(QColor(0, 0, 0));
                     vl->setFixedSize(60, 24);
                     vl->move(104, 0);
                     // 100 for the label, a gap of 4 and 60 for the value label. The default press
                     // at 0.75 falls at 123, on the value label, which starts at 104.
                     box->setFixedSize(164, 24);
                     return box;
                 }});
    r.push_back({"QLabelOptionMenu  menuBack", [](QWidget *p, QGuiValue *v) {
                     // The value picks an entry by index: the columns 0, 1 and 2 show Sine, Noise
                     // and Hum. The last false of the row keeps main() from pressing it, as the
                     // menu would wait for a choice.
                     v->setMenuItems({QStringLiteral("Sine"), QStringLiteral("Noise"), QStringLiteral("Hum")});
                     auto *m = new QLabelOptionMenu(p, pic("menuBack.png"));
                     m->setTextColor(QColor(0, 0, 0));
                     m->setShadowColor(QColor(0xf0, 0xf0, 0xf0));
                     m->setFixedSize(170, 20); // the picture's own width
                     m->bindValue(v);
                     return m;
                 }, {0.0, 1.0, 2.0}, 1.0, {0.5, 0.5}, false, false});
    r.push_back({"QBackgroundLabel", [](QWidget *p, QGuiValue *v) {
                     auto *l = new QBackgroundLabel(p, pic("menuBack.png"));
                     l->setText(QStringLiteral("Preset"));
                     l->setTextColor(QColor(0, 0, 0));
                     l->setShadowColor(QColor(0xf0, 0xf0, 0xf0));
                     l->setPaintBackground(true);
                     l->bindValue(v);
                     return l;
                 }});
#endif
    r.push_back({"ZeValueGroupView", [](QWidget *p, QGuiValue *v) {
                     // Parent of the twelve bar values, itself a child of the canvas, so they live
                     // as long as the view that shows them.
                     auto *holder = new QObject(p);
                     QList<QGuiValue *> values;
                     for (int i = 0; i < 12; ++i) {
                         auto *bar = new QGuiValue(i + 1, holder);
                         // 7 and 12 share no factor, so (i * 7) % 12 takes each of 0..11 once and
                         // the bars look shuffled. The factor runs from 0.3 (i = 0) to 1.0 (i = 5,
                         // 35 % 12 = 11). The row's value is read once, here, so the bars do not
                         // follow later changes.
                         bar->setValue(v->value() * (0.3 + 0.7 * ((i * 7) % 12) / 11.0));
                         values << bar;
                     }
                     auto *g = new ZeValueGroupView(values, p);
                     g->setFrequencyRange(20.0, 0.0);
                     g->setBarWidth(14.0);
                     // Twelve bars of 14 make the width of 168.
                     g->setFixedSize(168, 60);
                     return g;
                 }});
    r.push_back({"ZeGuiValueList", [](QWidget *p, QGuiValue *v) {
                     v->setMenuItems({QStringLiteral("rain.wav"), QStringLiteral("sea.wav"), QStringLiteral("wind.wav")});
                     auto *l = new ZeGuiValueList(p, v);
                     l->setFixedSize(160, 64);
                     return l;
                 }, {0.0, 1.0, 2.0}, 1.0});
    return r;
}

} // namespace

// Builds all controls on a canvas, presses the last column, paints the canvas into an image and
// saves it. Returns 0 when the file is in place, 1 when it cannot be written and 2 for wrong
// arguments; the watchdog below ends the program with 3.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (app.arguments().size() != 2) {
        qWarning("usage: ulmi_gallery <output.png>");
        return 2;
    }
    setupControlKit();
    // A build step must never hang: a control that starts waiting for the
    // user (a modal menu, a drag) ends the program instead.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        std::fprintf(stderr, "ulmi_gallery: gave up, a control waited for input\n");
        // Leaves without destructors or exit handlers, because the main thread is still inside the
        // waiting control and using those objects. In a normal run main() returns first, and the
        // detached thread ends with the process.
        std::_Exit(3);
    }).detach();

    // The headings name the usual values; in three-state rows the first three columns hold 0, 1
    // and 2.
    const QStringList columns = {QStringLiteral("0"), QStringLiteral("0.5"), QStringLiteral("1"),
                                 QStringLiteral("disabled"), QStringLiteral("pressed")};
    // The five cells and the name column make 230 + 5 * 320 = 1830 pixels. The widest slider
    // picture, 300, fits a cell with its inset of 10.
    const int nameWidth = 230, cellWidth = 320, gap = 14, top = 56;
    QWidget canvas;
    canvas.setAttribute(Qt::WA_DontShowOnScreen);
    QPalette pal = canvas.palette();
    pal.setColor(QPalette::Window, kBackground);
    pal.setColor(QPalette::WindowText, kText);
    canvas.setPalette(pal);
    canvas.setAutoFillBackground(true);
    QObject values; // owns every row's values

    // Remembered per row, because the panels go under the controls and the names over them, in two
    // separate passes after the layout.
    struct Placed
    {
        QRect row;
        QString name;
    };
    std::vector<Placed> placed;
    int y = top;
    const std::vector<Row> all = rows();
    for (const Row &row : all) {
        int rowHeight = 20;
        std::vector<QWidget *> made;
        for (int c = 0; c < 5; ++c) {
            auto *v = new QGuiValue(c + 1, &values);
            v->setDefaultValue(0.5);
            const double start = c < 3 ? row.values[size_t(c)] : row.pressedValue;
            // Set before make(), since a factory may read the value while building, as the one for
            // ZeValueGroupView does.
            v->setValue(start);
            QWidget *w = row.make(&canvas, v);
            w->move(nameWidth + c * cellWidth + 10, y + 8);
            w->show();
            if (c == 3)
                w->setEnabled(false);
            made.push_back(w);
            // The tallest of the five cells decides; the starting 20 keeps room for the name
            // beside a flat control.
            rowHeight = qMax(rowHeight, w->height());
        }
        // The pressed column: a press (and for triggers a release) at a point of the control.
        QWidget *w = made[4];
        // A row without a press still needs its panel, its name and its share of the height,
        // computed as below: a control 20 high gets a panel of 36, and the next row starts 50
        // further down.
        if (!row.press) {
            placed.push_back({QRect(0, y, nameWidth + 5 * cellWidth, rowHeight + 16), row.name});
            y += rowHeight + 16 + gap;
            continue;
        }
        const QPoint at(int(w->width() * row.pressAt.x()), int(w->height() * row.pressAt.y()));
        // An event sent directly skips Qt's own search for the widget under the mouse. In a box of
        // several controls the press has to go to the child at that point, or the box would get
        // it; a plain control is its own target.
        QWidget *target = w->childAt(at) ? w->childAt(at) : w;
        // The point is relative to w, while the event needs it relative to the target.
        sendMouse(target, QEvent::MouseButtonPress, target->mapFrom(w, at));
        sendMouse(target, QEvent::MouseMove, target->mapFrom(w, at));
        // Without a release the control stays held down, which is the state the picture is to
        // show.
        if (row.release)
            sendMouse(target, QEvent::MouseButtonRelease, target->mapFrom(w, at));
        placed.push_back({QRect(0, y, nameWidth + 5 * cellWidth, rowHeight + 16), row.name});
        y += rowHeight + 16 + gap;
    }
    // Only now is the total height known. The resize must come before the image, which takes its
    // size from the canvas.
    canvas.resize(nameWidth + 5 * cellWidth, y + 10);
    // Lets events queued by the showing, resizing and pressing run before the controls are
    // painted.
    QCoreApplication::processEvents();

    QImage image(canvas.size(), QImage::Format_ARGB32);
    image.fill(kBackground);
    {
        // The block ends this painter before render() paints into the same image; a paint device
        // takes one active painter at a time.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        for (const Placed &pl : placed) {
            p.setPen(Qt::NoPen);
            p.setBrush(kPanel);
            p.drawRoundedRect(QRectF(pl.row).adjusted(4, 0, -4, 0), 6, 6);
        }
    }
    // The canvas must not fill its background now, or it would cover the panels just painted. For
    // the same reason render() is asked for the children only.
    canvas.setAutoFillBackground(false);
    canvas.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    {
        // The text comes last, so that no control can cover it.
        QPainter p(&image);
        p.setRenderHint(QPainter::TextAntialiasing);
        QFont title(QStringLiteral("DejaVu Sans"));
        title.setPixelSize(18);
        title.setBold(true);
        p.setFont(title);
        p.setPen(kText);
        p.drawText(QRect(16, 10, 600, 28), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Ulmisynth control kit"));
        QFont head(QStringLiteral("DejaVu Sans"));
        head.setPixelSize(12);
        head.setBold(true);
        p.setFont(head);
        p.setPen(kDim);
        for (int c = 0; c < 5; ++c)
            p.drawText(QRect(nameWidth + c * cellWidth + 10, 34, cellWidth - 20, 18), Qt::AlignLeft, columns[c]);
        QFont label(QStringLiteral("DejaVu Sans"));
        label.setPixelSize(12);
        p.setFont(label);
        p.setPen(kText);
        for (const Placed &pl : placed)
            p.drawText(QRect(16, pl.row.top(), nameWidth - 20, pl.row.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       pl.name);
    }
    QSaveFile file(app.arguments().at(1));
    QString why;
    // Each step runs only if the one before it succeeded. Without a commit QSaveFile drops its
    // temporary file, so an earlier picture under that name stays as it was.
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !commitWhole(file, &why)) {
        // The reason is filled in by commitWhole() alone; after a failed open or save it is empty,
        // and the colon is left out.
        qWarning("ulmi_gallery: cannot write %s%s%s", qPrintable(app.arguments().at(1)), why.isEmpty() ? "" : ": ",
                 qPrintable(why));
        return 1;
    }
    return 0;
}
