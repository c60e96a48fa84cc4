/*
 * A label whose text follows the entry chosen in a popup menu. bindValue() fills the menu from the
 * value and subscribes to its signals. A left press opens the menu, menuTriggered() writes the
 * entry's index into the value, and the value's change signal leads to valueChanged(), which turns
 * the index back into text. Menu order and value numbers have to agree for this round trip.
 */
#include "controls/QLabelOptionMenu.h"

#include <QAction>
#include <QMouseEvent>
#include <QPainter>

#include "controls/ZeGuiPictures.h"
#include "core/QGuiValue.h"

QLabelOptionMenu::QLabelOptionMenu(QWidget *parent, const QString &pictureName) : QGuiLabel(parent, true)
{
    setTextEditEnabled(false);
    // Without a picture m_background stays null, and textRoom() and paintEvent() both test that to
    // fall back to the plain label.
    if (pictureName.isEmpty())
        setPaintBackground(true);
    else
        loadCachedPixmap(pictureName, m_background);
    connect(&m_menu, &QMenu::triggered, this, &QLabelOptionMenu::menuTriggered);
    QFont font(QStringLiteral("Sansa Std Normal"), 8);
    setTextFont(font);
}

void QLabelOptionMenu::bindValue(QGuiValue *value)
{
    // The old value is let go first; otherwise its later changes would still rewrite this label's
    // text and menu.
    if (QGuiValue *old = boundValue()) {
        disconnect(old, &QGuiValue::valueChangedSignal, this, &QLabelOptionMenu::valueChanged);
        disconnect(old, &QGuiValue::menuItemsChanged, this, &QLabelOptionMenu::updateMenuItems);
    }
    QGuiLabel::bindValue(value);
    if (!value)
        return;
    // The menu is filled before the text is chosen, because valueChanged() below looks the entry
    // up in it.
    updateMenuItems(value);
    connect(value, &QGuiValue::valueChangedSignal, this, &QLabelOptionMenu::valueChanged, Qt::UniqueConnection);
    connect(value, &QGuiValue::menuItemsChanged, this, &QLabelOptionMenu::updateMenuItems, Qt::UniqueConnection);
    // Show the item chosen before the binding, not a blank label.
    const QString current = value->text();
    if (!current.isEmpty())
        setText(current);
    else
        valueChanged(value);
}

void QLabelOptionMenu::updateMenuItems(QGuiValue *value)
{
    if (!value)
        return;
    const QStringList items = value->menuItems();
    // An empty list leaves the present entries standing.
    if (items.isEmpty())
        return;
    m_menu.clear();
    for (const QString &item : items)
        m_menu.addAction(item);
}

void QLabelOptionMenu::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QGuiLabel::mousePressEvent(event);
        return;
    }
    event->accept();
    // The menu runs its own loop; the label may be gone when it returns.
    QPointer<QLabelOptionMenu> self(this);
    const QPoint at = mapToGlobal(event->pos());
    m_menu.exec(at);
    if (self)
        update();
}

void QLabelOptionMenu::menuTriggered(QAction *action)
{
    QGuiValue *value = boundValue();
    if (!value || !action)
        return;
    // The index counts from 0, so picking the third entry sets 2.
    value->setValue(m_menu.actions().indexOf(action));
}

void QLabelOptionMenu::valueChanged(QGuiValue *value)
{
    if (!value)
        return;
    const double v = value->value();
    // Written as a negated test so that NaN is turned away along with negative numbers.
    if (!(v >= 0.0))
        return;
    // The menu may be behind the value's item list, so it is refilled once before the index is
    // given up as out of range.
    if (v >= m_menu.actions().size()) {
        updateMenuItems(value);
        if (v >= m_menu.actions().size())
            return;
    }
    // The fraction is dropped: with three entries 2.7 shows entry 2, while 3.0 was already
    // rejected above.
    const int i = int(v);
    if (value->text().isEmpty())
        setText(m_menu.actions().at(i)->text());
}

namespace {
// The picture's menu mark lies within 11 pixels of its right edge; the text
// is centred, so it keeps that distance on both sides.
constexpr int kMarkRoom = 12;
} // namespace

int QLabelOptionMenu::textRoom() const
{
    // A picture 100 pixels wide leaves 100 - 2 * 12 = 76 for the text.
    return m_background.isNull() ? QGuiLabel::textRoom() : width() - 2 * kMarkRoom;
}

void QLabelOptionMenu::paintEvent(QPaintEvent *event)
{
    (void)event;
    QPainter painter(this);
    if (!m_background.isNull()) {
        // Save and restore keep the picture's half opacity from carrying over into paintLabel().
        painter.save();
        if (!isEnabled())
            painter.setOpacity(0.5);
        painter.drawPixmap(QPoint(0, 0), m_background, QRect(QPoint(0, 0), size()));
        painter.restore();
    }
    paintLabel(painter);
}
