/*
 * Paints a text label and lets its text be edited in place, dragged or dropped. Setters for the
 * look store state and ask for a repaint; paintLabel then draws from back to front: frame,
 * background, picture, shadow, text and focus frame. An edit starts in openEditor, which shows the
 * hidden child line edit, or in openPopup, which makes a second one in a small box. Both finish in
 * textEdited, which stores the text, tells listeners, hands it to the bound value and restores
 * focus and cursor. Since listeners may delete the label or the value, that path goes through
 * QPointer guards.
 */
#include "controls/QGuiLabel.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMetaMethod>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

#include "controls/QGuiSkin.h"
#include "controls/ZeGuiPictures.h"
#include "core/QGuiValue.h"
#include "core/ZeUtilities.h"

QGuiFrame::QGuiFrame(QWidget *parent) : QWidget(parent) {}

void QGuiFrame::setFrameEnabled(bool on)
{
    m_framed = on;
    update();
}

void QGuiFrame::paintFrame(QPainter &painter)
{
    const int w = width();
    const int h = height();
    if (w <= 0 || h <= 0)
        return;
    painter.save();
    painter.setPen(QColor(235, 245, 255));
    painter.drawLine(0, 0, w - 1, 0);
    painter.drawLine(0, 0, 0, h - 1);
    painter.setPen(QColor(40, 45, 60));
    painter.drawLine(w - 1, 0, w - 1, h - 1);
    painter.drawLine(0, h - 1, w - 1, h - 1);
    const QRect inside(QPoint(1, 1), QPoint(w - 2, h - 2));
    QLinearGradient gradient(inside.topLeft(), inside.bottomLeft());
    gradient.setColorAt(0.0, QColor(200, 220, 240));
    gradient.setColorAt(0.66, QColor(80, 110, 125));
    gradient.setColorAt(1.0, QColor(100, 115, 130));
    painter.fillRect(inside, gradient);
    painter.restore();
}

void QGuiFrame::paintEvent(QPaintEvent *event)
{
    (void)event;
    if (!m_framed)
        return;
    QPainter painter(this);
    paintFrame(painter);
}

PopupView::PopupView(QWidget *parent) : QWidget(parent) {}

void PopupView::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    // Deleted later because the event is still being handled. The label's QPointer then turns
    // null, and its next enterEvent can open a new box.
    deleteLater();
}

QGuiLabel::QGuiLabel(QWidget *parent, bool textEditing) : QGuiFrame(parent), m_textEditing(textEditing)
{
    setObjectName(QStringLiteral("QGuiLabel"));
    setAutoFillBackground(false);
    m_font = QFont(QStringLiteral("Verdana"), 11);
    m_font.setStyleStrategy(QFont::PreferAntialias);
    // lineEditCreated is not called here: during construction the virtual call would not reach a
    // subclass.
    if (m_textEditing) {
        m_lineEdit = makeLineEdit();
        applyLineEditStyle(m_lineEdit);
    }
}

QGuiLabel::~QGuiLabel()
{
    delete m_dragData;
}

QLineEdit *QGuiLabel::makeLineEdit()
{
    auto *edit = new QLineEdit(m_text, this);
    connect(edit, &QLineEdit::editingFinished, this, &QGuiLabel::textEdited);
    edit->hide();
    return edit;
}

void QGuiLabel::applyLineEditStyle(QLineEdit *edit) const
{
    if (edit)
        edit->setStyleSheet(QStringLiteral("QLineEdit {background: %1;}").arg(m_backgroundColour.name()));
}

// Moves the label from its old value to a new one; null only unbinds. Binding does not fetch the
// value's text: the label keeps its own until the next textChangedSignal.
void QGuiLabel::bindValue(QGuiValue *value)
{
    if (QGuiValue *old = m_value.data()) {
        disconnect(old, &QGuiValue::textChangedSignal, this, qOverload<QGuiValue *>(&QGuiLabel::textChanged));
        disconnect(old, &QGuiValue::valueChangedEnabled, this, &QWidget::setEnabled);
    }
    m_value = value;
    if (value) {
        connect(value, &QGuiValue::textChangedSignal, this, qOverload<QGuiValue *>(&QGuiLabel::textChanged),
                Qt::UniqueConnection);
        connect(value, &QGuiValue::valueChangedEnabled, this, &QWidget::setEnabled, Qt::UniqueConnection);
    }
}

void QGuiLabel::textChanged(QGuiValue *value)
{
    if (value)
        setText(value->text());
    update();
}

void QGuiLabel::setText(const QString &text)
{
    // Neither a signal nor the bound value is touched here, so text arriving from the value cannot
    // loop back to it.
    if (text == m_text)
        return;
    m_text = text;
    update();
}

void QGuiLabel::setTextColor(const QColor &colour)
{
    m_textColour = colour;
    m_useTextColour = true;
    update();
}

void QGuiLabel::setShadowColor(const QColor &colour)
{
    m_shadowColour = colour;
    m_shadow = true;
    update();
}

void QGuiLabel::setBackgroundColor(const QColor &colour)
{
    m_backgroundColour = colour;
    applyLineEditStyle(m_lineEdit);
    update();
}

void QGuiLabel::setBorderColor(const QColor &colour)
{
    m_borderColour = colour;
    update();
}

void QGuiLabel::setHoverColors(const QColor &background, const QColor &border)
{
    m_hoverBackgroundColour = background;
    m_hoverBorderColour = border;
    update();
}

void QGuiLabel::setTextFont(const QFont &font)
{
    m_font = font;
    m_useFont = true;
    update();
}

void QGuiLabel::setFontPointSize(int size)
{
    if (size > 0)
        m_font.setPointSize(size);
    update();
}

void QGuiLabel::setAlignment(int alignment)
{
    m_alignment = alignment;
    update();
}

void QGuiLabel::setTextOffset(int offset)
{
    m_textOffset = offset;
    update();
}

void QGuiLabel::setPixmap(const QString &name)
{
    // Cleared first so that the old picture cannot stay if the load leaves the pixmap untouched.
    // The label then takes the picture's size, which is 0 by 0 for an empty one.
    m_picture = QPixmap();
    loadCachedPixmap(name, m_picture);
    m_pictureOffset = 0;
    setFixedSize(m_picture.size());
    update();
}

// Shows one band of a picture whose frames are stacked: offset 40 with height 20 paints rows 40 to
// 59. The width comes from the picture.
void QGuiLabel::setPixmapFrames(const QString &name, int offset, int height)
{
    m_picture = QPixmap();
    loadCachedPixmap(name, m_picture);
    m_pictureOffset = offset;
    setFixedSize(m_picture.width(), std::max(0, height));
    update();
}

// Background and frame exclude each other: switching one on switches the other off, but switching
// it off does not bring the other back.
void QGuiLabel::setPaintBackground(bool on)
{
    m_paintBackground = on;
    if (on)
        m_paintFrame = false;
    update();
}

void QGuiLabel::setFramed(bool on)
{
    m_paintFrame = on;
    if (on)
        m_paintBackground = false;
    update();
}

void QGuiLabel::setTextEditEnabled(bool on)
{
    m_textEditing = on;
    if (on) {
        if (!m_lineEdit) {
            m_lineEdit = makeLineEdit();
            lineEditCreated(m_lineEdit);
        }
    } else if (m_lineEdit) {
        QLineEdit *edit = m_lineEdit;
        // Cleared before hiding: an edit that loses focus can emit editingFinished, and textEdited
        // returns at once when there is no line edit.
        m_lineEdit = nullptr;
        edit->hide();
        // Later: this may run from inside the line edit's own signal.
        edit->deleteLater();
    }
}

void QGuiLabel::setFitText(bool on)
{
    m_fitText = on;
    update();
}

void QGuiLabel::setAdjustFontSize(bool on)
{
    m_adjustFontSize = on;
    update();
}

void QGuiLabel::setStripDeviceName(bool on)
{
    m_stripDeviceName = on;
    update();
}

void QGuiLabel::setPlaceholderText(const QString &text)
{
    m_placeholderText = text;
    update();
}

void QGuiLabel::setEchoMode(int mode)
{
    m_echoMode = mode;
    update();
}

void QGuiLabel::setOpacity(double opacity, bool use)
{
    m_opacity = clampUnit(opacity);
    m_useOpacity = use;
    update();
}

void QGuiLabel::setMimeFormat(const QString &format)
{
    m_mimeFormat = format;
    setAcceptDrops(!format.isEmpty());
}

void QGuiLabel::setDragData(QMimeData *data)
{
    // Handing over the same object again must not delete it.
    if (data == m_dragData)
        return;
    delete m_dragData;
    m_dragData = data;
}

void QGuiLabel::setFocusFrame(bool on)
{
    m_focusFrame = on;
    update();
}

namespace {
// A text wider than the room loses its end to an ellipsis.
QString elideToRoom(const QFontMetrics &metrics, const QString &text, int room)
{
    if (text.isEmpty() || metrics.boundingRect(text).width() <= room)
        return text;
    return metrics.elidedText(text, Qt::ElideRight, std::max(0, room));
}
} // namespace

QString QGuiLabel::fitText(QPainter &painter)
{
    QString text = m_text;
    if (m_stripDeviceName) {
        // Only the first ": " counts: "A: B: C" becomes "B: C".
        const int cut = text.indexOf(QStringLiteral(": "));
        if (cut >= 0)
            text = text.mid(cut + 2);
    }
    if (!m_fitText)
        return elideToRoom(painter.fontMetrics(), text, textRoom());

    const int available = textRoom();
    QFont font = m_font;
    if (m_adjustFontSize)
        font.setPointSize(11);
    // The painter keeps this font, and any smaller one set below, after the return; paintLabel
    // relies on that to draw the text in the measured size.
    painter.setFont(font);
    int measured = painter.fontMetrics().boundingRect(text).width();
    int target = -1;
    while (measured > available) {
        // Size goes first, from 11 down to 7 points, before letters are dropped.
        if (m_adjustFontSize && font.pointSize() > 7) {
            font.setPointSize(font.pointSize() - 1);
            painter.setFont(font);
        } else {
            // The first cut aims at two characters fewer than the text, each later one at one
            // fewer: 20 characters give 18, 17, 16. Below 6 the loop ends, so a text of up to 7
            // characters is never cut in the middle and is left to the ellipsis.
            target = target < 0 ? text.length() - 2 : target - 1;
            if (target < 6)
                break;
            text = elideMiddle(text, target);
        }
        measured = painter.fontMetrics().boundingRect(text).width();
    }
    return elideToRoom(painter.fontMetrics(), text, available);
}

int QGuiLabel::textRoom() const
{
    // 4 pixels stay free, and a positive offset costs room: width 100 with offset 10 leaves 86. A
    // negative offset gains none.
    return width() - 4 - std::max(0, m_textOffset);
}

void QGuiLabel::paintLabel(QPainter &painter)
{
    const int w = width();
    const int h = height();
    // Both flags are needed. m_paintFrame starts on and the base class's flag off, so a new label
    // has no frame until setFrameEnabled(true).
    if (m_paintFrame && isFrameEnabled())
        paintFrame(painter);
    if (m_useFont)
        painter.setFont(m_font);
    applyDisabledLook(painter, this);
    if (m_useOpacity)
        painter.setOpacity(m_opacity);

    if (m_paintBackground) {
        const QColor back = m_hovered && m_hoverBackgroundColour.isValid() ? m_hoverBackgroundColour
                                                                            : m_backgroundColour;
        const QColor border = m_hovered && m_hoverBorderColour.isValid() ? m_hoverBorderColour : m_borderColour;
        painter.fillRect(rect(), back);
        painter.setPen(border);
        // drawRect puts its right and bottom lines one pixel beyond the rectangle, so at width 100
        // the outline runs from column 1 to 98. The two lines after it double the top and left
        // edges.
        painter.drawRect(QRect(QPoint(1, 1), QPoint(w - 3, h - 3)));
        painter.drawLine(2, 2, w - 4, 2);
        painter.drawLine(2, 2, 2, h - 4);
    }
    if (!m_picture.isNull())
        painter.drawPixmap(QPoint(0, 0), m_picture, QRect(0, m_pictureOffset, w, h));

    QString text = fitText(painter);
    // A stripped device name counts as shortened too, since the comparison is with the full text.
    m_textShortened = text != m_text;

    if (m_shadow) {
        painter.setPen(m_shadowColour);
        painter.drawText(QRect(QPoint(m_textOffset + 1, 1), QPoint(w + m_textOffset, h)), m_alignment, text);
    }
    painter.setPen(m_useTextColour ? m_textColour : palette().color(foregroundRole()));

    if (m_echoMode == 2)
        text = QString(text.length(), QLatin1Char('*'));
    if (text.isEmpty() && !m_placeholderText.isEmpty()) {
        painter.save();
        painter.setOpacity(painter.opacity() * 0.5);
        painter.drawText(QRect(QPoint(m_textOffset, 0), QPoint(w - 1 + m_textOffset, h - 1)), m_alignment,
                         m_placeholderText);
        painter.restore();
    } else {
        painter.drawText(QRect(QPoint(m_textOffset, 0), QPoint(w - 1 + m_textOffset, h - 1)), m_alignment, text);
    }
    if (m_focusFrame) {
        painter.setPen(Qt::white);
        painter.drawRect(QRect(QPoint(0, 0), QPoint(w - 2, h - 2)));
    }
}

void QGuiLabel::paintEvent(QPaintEvent *event)
{
    (void)event;
    QPainter painter(this);
    paintLabel(painter);
}

void QGuiLabel::mousePressEvent(QMouseEvent *event)
{
    // Any button sends the signal, but only the left one marks a drag's start. With both flags on,
    // or both off, the press is ignored and goes on to the parent.
    if (m_clickable && !m_editOnClick) {
        event->accept();
        if (event->button() == Qt::LeftButton)
            m_pressPosition = event->pos();
        emit labelClicked(this);
        return;
    }
    if (!m_clickable && m_editOnClick) {
        openEditor();
        event->accept();
        return;
    }
    event->ignore();
}

void QGuiLabel::mouseDoubleClickEvent(QMouseEvent *event)
{
    openEditor();
    event->accept();
}

void QGuiLabel::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragData || !(event->buttons() & Qt::LeftButton) ||
        (event->pos() - m_pressPosition).manhattanLength() < QApplication::startDragDistance()) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    auto *drag = new QDrag(this);
    drag->setMimeData(m_dragData);
    // QDrag owns the data now, so the label lets go before exec, which runs its own event loop
    // until the drop. The data serves one drag; another needs a new setDragData.
    m_dragData = nullptr;
    drag->exec((event->modifiers() & Qt::ControlModifier) ? Qt::CopyAction : Qt::MoveAction);
}

void QGuiLabel::keyPressEvent(QKeyEvent *event)
{
    if (m_escapeCancels && event->key() == Qt::Key_Escape && m_lineEdit) {
        m_lineEdit->hide();
        setFocus();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void QGuiLabel::enterEvent(QEvent *event)
{
    QWidget::enterEvent(event);
    if (m_popupEditing) {
        if (!m_popup)
            openPopup();
        return;
    }
    if (m_valueToolTip && m_value)
        QToolTip::showText(QCursor::pos(), m_value->text(), this);
    if (m_hoverHighlight) {
        m_hovered = true;
        update();
    }
}

void QGuiLabel::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    if (QToolTip::isVisible())
        QToolTip::hideText();
    if (m_hoverHighlight) {
        m_hovered = false;
        update();
    }
}

void QGuiLabel::dragEnterEvent(QDragEnterEvent *event)
{
    if (!m_mimeFormat.isEmpty() && event->mimeData() && event->mimeData()->hasFormat(m_mimeFormat))
        event->acceptProposedAction();
}

void QGuiLabel::dropEvent(QDropEvent *event)
{
    if (m_mimeFormat.isEmpty() || !event->mimeData() || !event->mimeData()->hasFormat(m_mimeFormat))
        return;
    event->acceptProposedAction();
    // The event's data belongs to the drag and may not outlive it, so receivers get a copy,
    // holding just this one format.
    auto *copy = new QMimeData;
    copy->setData(m_mimeFormat, event->mimeData()->data(m_mimeFormat));
    // The receiver owns the copy; with nobody listening it is not kept.
    if (isSignalConnected(QMetaMethod::fromSignal(&QGuiLabel::itemDropped)))
        emit itemDropped(copy);
    else
        delete copy;
}

void QGuiLabel::openEditor()
{
    if (!m_textEditing || !m_lineEdit)
        return;
    m_savedCursor = cursor();
    m_lineEdit->setFixedSize(width(), std::max(0, height() - 2));
    // The editor gets the full text, not the stripped or shortened one that is painted.
    m_lineEdit->setText(m_text);
    m_lineEdit->setFocus(Qt::OtherFocusReason);
    m_lineEdit->setAlignment(Qt::Alignment(m_alignment));
    m_lineEdit->setEchoMode(QLineEdit::EchoMode(std::clamp(m_echoMode, 0, 3)));
    if (m_selectAllOnEdit)
        m_lineEdit->selectAll();
    m_lineEdit->show();
}

void QGuiLabel::openPopup()
{
    QWidget *top = window();
    auto *popup = new PopupView(top);
    // The box is 200 by 40, so this offset centres it on the label's top-left corner. It is a
    // child of the window, so the label's edges do not clip it.
    const QPoint corner = top == this ? QPoint(-100, -20) : mapTo(top, QPoint(-100, -20));
    popup->setGeometry(QRect(corner, QSize(200, 40)));
    if (m_lineEdit) {
        auto *edit = new QLineEdit(m_text, popup);
        applyLineEditStyle(edit);
        edit->move(0, 0);
        edit->setFixedSize(200, 40);
        connect(edit, &QLineEdit::editingFinished, this, &QGuiLabel::textEdited);
        edit->show();
    }
    popup->show();
    m_popup = popup;
}

void QGuiLabel::applyEditedText(QGuiValue *target, const QString &text)
{
    // The caller passes a non-null target. If setText leads to the value's deletion, the guard
    // turns null and the second call is skipped.
    QPointer<QGuiValue> value(target);
    value->setText(text);
    if (value && m_valueChangeOnTextChanged)
        value->setValueAndNotify(1.0);
}

void QGuiLabel::textEdited()
{
    if (!m_lineEdit || m_editing)
        return;
    // Hiding the line edit or moving the focus can emit editingFinished again; the flag makes that
    // nested call return, so one edit is applied once.
    m_editing = true;
    QPointer<QGuiLabel> self(this);

    // The sender tells the pop-up's edit from the label's own; a direct call has no such sender
    // and reads the label's.
    auto *source = qobject_cast<QLineEdit *>(sender());
    if (!source)
        source = m_lineEdit;
    QString text = source->text();
    QPointer<QGuiValue> target(editTarget());
    if (target && target->textProvider())
        text = target->textProvider()->editedText(target, text);

    setText(text);
    m_lineEdit->hide();
    update();
    // Receivers may delete this label; nothing below may touch it then.
    emit textChanged(this);
    if (!self)
        return;
    if (target)
        applyEditedText(target, text);
    if (!self)
        return;
    // What was typed has been read, or was not taken: the field shows the
    // value in effect, in the owner's own format.
    if (target && target->textProvider())
        setText(target->textProvider()->valueToText(target));

    // The flag is cleared only after the focus has moved, and before textChangedDone, so a
    // receiver may start another edit.
    setFocus();
    setCursor(m_savedCursor);
    m_editing = false;
    emit textChangedDone();
    if (!self)
        return;
    if (m_hoverHighlight && !rect().contains(mapFromGlobal(QCursor::pos()))) {
        m_hovered = false;
        update();
    }
}
