/*
 * Paints a text label over a picture, a filled box or the style's background, and passes clicks on
 * to its value and listeners. A press runs only while the label is clickable: the value goes to 1
 * first, then labelClicked is emitted. Painting recomputes the fitted text each time and records
 * whether it had to be shortened.
 */
#include "controls/QBackgroundLabel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include "controls/QGuiSkin.h"
#include "controls/ZeGuiPictures.h"
#include "core/QGuiValue.h"

QBackgroundLabel::QBackgroundLabel(QWidget *parent, const QString &pictureName) : QGuiLabel(parent, true)
{
    setTextEditEnabled(false);
    if (loadCachedPixmap(pictureName, m_background))
        resize(m_background.size());
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(11);
    font.setStyleStrategy(QFont::PreferAntialias);
    setTextFont(font);
}

void QBackgroundLabel::mousePressEvent(QMouseEvent *event)
{
    if (m_clickable) {
        event->accept();
        // Handlers of the value change or of labelClicked may delete this label, so the guard is
        // checked after each before a member or update() is touched.
        QPointer<QBackgroundLabel> self(this);
        if (event->button() == Qt::LeftButton && m_value)
            m_value->setValue(1.0);
        if (!self)
            return;
        emit labelClicked(this);
        if (!self)
            return;
    } else {
        event->ignore();
    }
    update();
}

void QBackgroundLabel::paintEvent(QPaintEvent *event)
{
    (void)event;
    QPainter painter(this);
    const int w = width();
    const int h = height();
    if (m_useFont)
        painter.setFont(m_font);
    applyDisabledLook(painter, this);
    if (m_paintBackground) {
        if (m_background.isNull()) {
            painter.fillRect(rect(), m_backgroundColour);
            painter.setPen(m_borderColour);
            // Leaves one pixel free on each side: at a width of 100 the outline runs from x = 1 to
            // x = 98.
            painter.drawRect(QRect(QPoint(1, 1), QPoint(w - 3, h - 3)));
        } else {
            painter.drawPixmap(0, 0, m_background);
        }
        const QString text = fitText(painter);
        m_textShortened = text != m_text;
        if (m_shadow) {
            // The shadow's box is the text's box moved one pixel right and down, and it is drawn
            // first so the text covers it.
            painter.setPen(m_shadowColour);
            painter.drawText(QRect(QPoint(m_textOffset + 1, 0), QPoint(w + m_textOffset, h - 1)), m_alignment, text);
        }
        painter.setPen(m_textColour);
        painter.drawText(QRect(QPoint(m_textOffset, -1), QPoint(w - 1 + m_textOffset, h - 2)), m_alignment, text);
        return;
    }
    // The style's own background, so style sheets apply to the label.
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    const QString text = fitText(painter);
    m_textShortened = text != m_text;
    painter.setPen(m_textColour);
    painter.drawText(QRect(QPoint(m_textOffset, 0), QPoint(w - 1 + m_textOffset, h - 1)), m_alignment, text);
}
