/*
 * Turns mouse input on picture buttons into writes to a value and paints the picture frame that
 * fits the result. QGuiOnOffButton and its subclasses handle mouse events themselves, while
 * QFlipButton and QGuiButton work from QAbstractButton's pressed and released signals. Value
 * changes come back through valueChanged, which asks for a repaint, and paintEvent then reads the
 * value afresh. QDragButton instead keeps its own frame number and exchanges documents with other
 * slots through its value, setting 1 when dragged out and 2 after a drop.
 */
#include "controls/QGuiButtons.h"

#include <QAction>
#include <QDomDocument>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

#include <algorithm>
#include <cmath>

#include "controls/QGuiSkin.h"
#include "controls/ZeGuiPictures.h"
#include "core/ZeNode.h"

namespace {
const char *const kSlotMime = "x-slot";

// Source rectangle of frame index of a picture of count frames.
QRect frameOf(const QPixmap &picture, int index, int count, bool stacked)
{
    if (count < 1)
        count = 1;
    // The count is raised to at least 1 first, since it is a divisor and std::clamp needs an upper
    // bound not below the lower. A stacked picture 90 high with 3 frames gives index 2 the rows
    // from 60, 30 high; an index of 5 gives the same frame.
    index = std::clamp(index, 0, count - 1);
    if (stacked) {
        const int h = picture.height() / count;
        return QRect(0, index * h, picture.width(), h);
    }
    const int w = picture.width() / count;
    return QRect(index * w, 0, w, picture.height());
}

void drawButtonFace(QAbstractButton *button, QPainter &p)
{
    QStyleOptionButton option;
    option.initFrom(button);
    // initFrom does not know about the button's down state, so it is added here for the style to
    // draw a sunken or raised panel.
    option.state |= button->isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
    button->style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &option, &p, button);
}

QPixmap loadPicture(const QString &name)
{
    QPixmap picture;
    loadCachedPixmap(name, picture);
    return picture;
}

// One runner shared by all drag buttons, created on first use. It starts empty, which
// mouseMoveEvent takes to mean a real QDrag.
QDragButton::DragRunner &dragRunner()
{
    static QDragButton::DragRunner runner;
    return runner;
}
} // namespace

// ---- QGuiOnOffButton --------------------------------------------------------

QGuiOnOffButton::QGuiOnOffButton(QWidget *parent, QGuiValue *value, const QString &pictureName, bool momentary,
                                 bool stacked)
    : QAbstractButton(parent), m_pictureName(pictureName), m_value(value), m_momentary(momentary), m_stacked(stacked)
{
    if (value) {
        setModel(value);
        connect(value, &QGuiValue::valueChangedEnabled, this, &QWidget::setEnabled);
        connect(value, &QGuiValue::lockedStateChanged, this, &QGuiOnOffButton::setLocked);
    }
    m_picture = loadPicture(pictureName);
    fitToPicture();
}

QGuiOnOffButton::QGuiOnOffButton(QWidget *parent, const QString &pictureName, bool momentary, bool stacked)
    : QAbstractButton(parent), m_pictureName(pictureName), m_momentary(momentary), m_stacked(stacked)
{
    m_picture = loadPicture(pictureName);
    m_unscaled = m_picture;
    fitToPicture();
}

// The picture holds two frames, so the widget takes half of it along the stacking direction. Must
// run again whenever m_picture changes size.
void QGuiOnOffButton::fitToPicture()
{
    if (m_stacked)
        setFixedSize(m_picture.width(), m_picture.height() / 2);
    else
        setFixedSize(m_picture.width() / 2, m_picture.height());
}

void QGuiOnOffButton::valueChanged(double)
{
    repaintOnValueChange(this);
}

void QGuiOnOffButton::scaleControl(double widthScaler, double heightScaler)
{
    if (m_unscaled.isNull())
        return;
    // Scales from the untouched picture, not from the last result, so calls do not compound: 2.0
    // followed by 0.5 gives half the original size.
    scaledPixmap(m_unscaled, m_picture, m_pictureName, widthScaler, heightScaler);
    fitToPicture();
    update();
}

// The base class handler is not called, so a mouse press here does not set isDown() or emit
// QAbstractButton's own pressed signal. The toggle uses the same 0.5 threshold as paintEvent,
// which keeps the frame and the next click in step.
void QGuiOnOffButton::mousePressEvent(QMouseEvent *event)
{
    if (m_locked)
        return;
    if (event->button() == Qt::LeftButton)
        setValue(value() < 0.5 ? 1.0 : 0.0);
    emit buttonPressed();
    event->accept();
}

// Only a momentary button reacts to release; a toggle has already done its work on the press.
void QGuiOnOffButton::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_momentary || m_locked)
        return;
    setValue(0.0);
    emit buttonReleased();
    update();
    event->accept();
}

void QGuiOnOffButton::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull())
        return;
    QPainter p(this);
    applyDisabledLook(p, this);
    const bool on = value() >= 0.5;
    p.drawPixmap(rect(), m_picture, frameOf(m_picture, on ? 1 : 0, 2, m_stacked));
}

// ---- QGuiDisabledOffOnButton ------------------------------------------------

QGuiDisabledOffOnButton::QGuiDisabledOffOnButton(QWidget *parent, const QString &pictureName)
    : QGuiOnOffButton(parent, pictureName, false, true)
{
    setObjectName(QStringLiteral("QGuiDisabledOffOnButton"));
    // Replaces the size set by the base constructor, which assumes two frames where this picture
    // has three.
    setFixedSize(m_picture.width(), m_picture.height() / 3);
}

// Swaps 1 and 2 and leaves 0 alone. It goes past QGuiOnOffButton to QWidget's handler, because the
// direct base would write 0 or 1 and so could make the button unavailable.
void QGuiDisabledOffOnButton::mousePressEvent(QMouseEvent *event)
{
    const double v = value();
    if (v > 0.0 && event->button() == Qt::LeftButton)
        setValue(v == 2.0 ? 1.0 : 2.0);
    QWidget::mousePressEvent(event);
}

void QGuiDisabledOffOnButton::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
}

void QGuiDisabledOffOnButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    drawButtonFace(this, p);
    if (m_picture.isNull())
        return;
    // The value picks the frame (0, 1, 2); clamped so the source stays inside the picture.
    const double v = value();
    // NaN is caught separately because std::clamp would pass it through and converting it to int
    // is undefined. Values are not rounded to a frame: with frames 20 high, 2.0 starts at row 40,
    // but 1.5 starts at row 30, across two frames.
    const double state = std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 2.0);
    const int frameHeight = m_picture.height() / 3;
    const int top = int(state * frameHeight);
    p.drawPixmap(rect(), m_picture, QRect(0, top, m_picture.width(), frameHeight));
}

// ---- QFlipButton ------------------------------------------------------------

QFlipButton::QFlipButton(QWidget *parent, const QString &pictureName, bool informStyle)
    : QAbstractButton(parent), m_informStyle(informStyle)
{
    setObjectName(QStringLiteral("QFlipButton"));
    m_picture = loadPicture(pictureName);
    setFixedSize(m_picture.width(), m_picture.height() / 3);
    // Using the base class signals makes the keyboard's space bar follow the same path as the
    // mouse.
    connect(this, &QAbstractButton::pressed, this, &QFlipButton::toggleIt);
    connect(this, &QAbstractButton::released, this, &QFlipButton::buttonReleased);
}

void QFlipButton::valueChanged(double)
{
    repaintOnValueChange(this);
}

// Changes only the look; the value is written on release.
void QFlipButton::toggleIt()
{
    if (value() > 0.0) {
        m_pressed = true;
        update();
    }
}

void QFlipButton::buttonReleased()
{
    if (value() > 0.0) {
        m_pressed = false;
        // The base class also emits released when the held pointer slides off the button.
        // mouseMoveEvent has cleared m_armed by then, so that release does not trigger.
        if (m_armed)
            setValue(2.0);
        update();
    }
}

void QFlipButton::enterEvent(QEvent *event)
{
    if (value() > 0.0)
        m_armed = true;
    QAbstractButton::enterEvent(event);
}

void QFlipButton::leaveEvent(QEvent *event)
{
    if (value() > 0.0) {
        // Leaving without holding the button keeps it armed, so a later press still works.
        if (isDown())
            m_armed = false;
        m_pressed = false;
        update();
    }
    QAbstractButton::leaveEvent(event);
}

void QFlipButton::mouseMoveEvent(QMouseEvent *event)
{
    // While the button is held, leaving it disarms the click before the
    // button reports its release (the leave event itself only comes once
    // the mouse is let go); coming back arms it again.
    if ((event->buttons() & Qt::LeftButton) && value() > 0.0) {
        // Must run before the base handler, which emits released or pressed as the pointer crosses
        // the edge. Going out, the button is disarmed first and buttonReleased writes nothing;
        // coming back, it is armed first and toggleIt then shows the pressed frame.
        const bool inside = hitButton(event->pos());
        if (!inside && isDown()) {
            m_armed = false;
            m_pressed = false;
        } else if (inside && !isDown()) {
            m_armed = true;
        }
    }
    QAbstractButton::mouseMoveEvent(event);
}

void QFlipButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    drawButtonFace(this, p);
    if (m_picture.isNull())
        return;
    const int frame = value() <= 0.0 ? 0 : (m_pressed ? 2 : 1);
    p.drawPixmap(rect(), m_picture, frameOf(m_picture, frame, 3, true));
}

// ---- QDragButton ------------------------------------------------------------

QDragButton::QDragButton(QWidget *parent, const QString &pictureName, QGuiValue *value)
    : QAbstractButton(parent), m_value(value)
{
    setObjectName(QStringLiteral("QDragButton"));
    m_picture = loadPicture(pictureName);
    setFixedSize(m_picture.width(), m_picture.height() / 3);
    setAcceptDrops(true);
}

void QDragButton::setDragRunner(DragRunner runner)
{
    // An empty runner brings back the real QDrag.
    dragRunner() = std::move(runner);
}

// The text is a marker that dragEnterEvent and dropEvent compare; the document itself travels
// under the mime type of the same name. Without a value the payload is empty.
QMimeData *QDragButton::createDragData() const
{
    auto *data = new QMimeData;
    data->setText(QString::fromLatin1(kSlotMime));
    QByteArray document;
    if (QGuiValue *v = m_value.data())
        document = v->dragDocument().toByteArray(1);
    data->setData(QString::fromLatin1(kSlotMime), document);
    return data;
}

void QDragButton::setState(int state)
{
    m_state = state;
    update();
}

void QDragButton::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_pressPosition = event->pos();
    QAbstractButton::mousePressEvent(event);
}

void QDragButton::mouseMoveEvent(QMouseEvent *event)
{
    // A drag starts when the held pointer leaves the button, not after a set distance. m_dragging
    // keeps further moves from starting a second one, and m_ownDrag makes this button refuse its
    // own drop.
    if ((event->buttons() & Qt::LeftButton) && !rect().contains(event->pos()) && !m_dragging) {
        m_dragging = true;
        m_ownDrag = true;
        setState(0);
        // Both the value's handlers and the drag can delete this button, so each is followed by a
        // check before members are used.
        QPointer<QDragButton> self(this);
        if (QGuiValue *v = m_value.data())
            v->setValue(1.0);
        if (!self)
            return;
        // Built after the value has gone to 1, so a document attached by a handler during that
        // call is the one carried.
        QMimeData *data = createDragData();
        if (dragRunner()) {
            dragRunner()(this, data);
            // A replacement runner only borrows the data, so it is deleted here; in the other
            // branch QDrag takes ownership of it.
            delete data;
        } else {
            auto *drag = new QDrag(this);
            drag->setMimeData(data);
            drag->exec(Qt::CopyAction);
        }
        if (!self)
            return;
        m_ownDrag = false;
        m_dragging = false;
        setState(1);
    }
    QAbstractButton::mouseMoveEvent(event);
}

void QDragButton::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *data = event->mimeData();
    const bool fromHere = m_ownDrag || event->source() == this;
    if (!data || data->text() != QLatin1String(kSlotMime) || fromHere) {
        event->ignore();
        return;
    }
    m_dragging = true;
    event->acceptProposedAction();
    setState(2);
}

void QDragButton::dragLeaveEvent(QDragLeaveEvent *)
{
    m_dragging = false;
    setState(1);
}

void QDragButton::dropEvent(QDropEvent *event)
{
    QGuiValue *v = m_value.data();
    const QMimeData *data = event->mimeData();
    // Checked again because a drop needs a live value, which dragEnterEvent does not test. Each
    // refusal also resets the frame, as no leave event follows a drop.
    if (!v || !data || m_ownDrag || data->text() != QLatin1String(kSlotMime)) {
        event->ignore();
        m_dragging = false;
        setState(1);
        return;
    }
    const QByteArray bytes = data->data(QString::fromLatin1(kSlotMime));
    if (bytes.size() > MaxDropBytes) {
        // Far larger than any slot document: refused before parsing.
        event->ignore();
        m_dragging = false;
        setState(1);
        return;
    }
    event->acceptProposedAction();
    // The payload comes from any program: it is read, with namespaces,
    // through the node documents' gate (size, depth, no DTD or entities,
    // UTF-8 only). Whatever fails attaches an empty document.
    QDomDocument document;
    if (!ZeNode::parseDocument(bytes, QString(), document, MaxDropBytes, true))
        document = QDomDocument();
    QPointer<QDragButton> self(this);
    // The document goes in before the value becomes 2, so handlers of that change find it in
    // place. The button may be gone afterwards, hence the guard before setState.
    v->setDroppedDocument(document);
    m_dragging = false;
    v->setValue(2.0);
    if (self)
        setState(1);
}

void QDragButton::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull())
        return;
    QPainter p(this);
    p.drawPixmap(rect(), m_picture, frameOf(m_picture, m_state, 3, true));
}

// ---- QGuiButton -------------------------------------------------------------

QGuiButton::QGuiButton(QWidget *parent, const QString &pictureName, bool momentary)
    : QAbstractButton(parent), m_momentary(momentary)
{
    m_picture = loadPicture(pictureName);
    setFixedSize(m_picture.width(), m_picture.height() / 2);
    // A toggle changes on the press and ignores the release; a momentary button goes from 0 to 1
    // on the press and back to 0 on the release.
    connect(this, &QAbstractButton::pressed, this, &QGuiButton::toggleIt);
    connect(this, &QAbstractButton::released, this, &QGuiButton::buttonReleased);
}

void QGuiButton::valueChanged(double)
{
    repaintOnValueChange(this);
}

void QGuiButton::toggleIt()
{
    setValue(value() < 0.5 ? 1.0 : 0.0);
    emit buttonPressed();
}

void QGuiButton::buttonReleased()
{
    if (m_momentary)
        setValue(0.0);
}

void QGuiButton::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull())
        return;
    QPainter p(this);
    applyDisabledLook(p, this);
    p.drawPixmap(rect(), m_picture, frameOf(m_picture, value() >= 0.5 ? 1 : 0, 2, true));
}

// ---- QButtonOptionMenu ------------------------------------------------------

QButtonOptionMenu::QButtonOptionMenu(QWidget *parent, const QString &pictureName)
    : QGuiOnOffButton(parent, pictureName, false, true), m_menu(new QMenu)
{
    connect(m_menu, &QMenu::triggered, this, &QButtonOptionMenu::menuTriggered);
    // The menu also hides when it is dismissed without a choice, and menuTriggered does not run
    // then; this returns the picture to its closed frame.
    connect(m_menu, &QMenu::aboutToHide, this, [this] {
        m_open = false;
        update();
    });
}

QButtonOptionMenu::~QButtonOptionMenu()
{
    // The menu was created without a parent, so nothing else deletes it.
    delete m_menu;
}

void QButtonOptionMenu::updateMenu()
{
    // Rebuilt at each opening, with actions in the order of the items, because menuTriggered uses
    // an action's position as the value.
    m_menu->clear();
    if (QGuiValue *v = model()) {
        for (const QString &item : v->menuItems())
            m_menu->addAction(item);
    }
}

void QButtonOptionMenu::clicked()
{
    // Passing through -1 makes choosing the same item again a real change: 2, -1, 2.
    setValue(-1.0);
    m_open = true;
    update();
}

void QButtonOptionMenu::mousePressEvent(QMouseEvent *event)
{
    if (m_locked || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    updateMenu();
    clicked();
    event->accept();
    // Not blocking: the choice arrives through menuTriggered.
    m_menu->popup(mapToGlobal(QPoint(0, height())));
}

void QButtonOptionMenu::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void QButtonOptionMenu::menuTriggered(QAction *action)
{
    m_open = false;
    update();
    // A null action, or one no longer in the menu, gives -1.
    const int index = action ? int(m_menu->actions().indexOf(action)) : -1;
    setValue(index);
}

void QButtonOptionMenu::paintEvent(QPaintEvent *)
{
    if (m_picture.isNull())
        return;
    QPainter p(this);
    applyDisabledLook(p, this);
    // The frame follows m_open and not the value, which is an item index here and would show as on
    // from 1 upwards.
    p.drawPixmap(rect(), m_picture, frameOf(m_picture, m_open ? 1 : 0, 2, m_stacked));
}
