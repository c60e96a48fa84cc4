#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include <functional>

#include "core/QGuiControl.h"

class QMenu;
class QAction;
class QMimeData;

// A two-frame picture button for one value: a toggle, or a momentary button
// that is on only while held. Frames lie one above the other (off on top)
// or side by side (off on the left).
class QGuiOnOffButton : public QAbstractButton, public QGuiControl
{
    Q_OBJECT
public:
    QGuiOnOffButton(QWidget *parent, QGuiValue *value, const QString &pictureName, bool momentary, bool stacked);
    QGuiOnOffButton(QWidget *parent, const QString &pictureName, bool momentary, bool stacked);

    bool isMomentary() const { return m_momentary; }
    bool isStacked() const { return m_stacked; }
    bool isLocked() const { return m_locked; }
    const QPixmap &picture() const { return m_picture; }

    void valueChanged(double v) override;

signals:
    void buttonPressed();
    void buttonReleased();

public slots:
    void setLocked(bool locked) { m_locked = locked; }
    void scaleControl(double widthScaler, double heightScaler);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void fitToPicture();

    QPixmap m_picture;
    QPixmap m_unscaled;
    QString m_pictureName;
    QPointer<QGuiValue> m_value;
    bool m_momentary = false;
    bool m_stacked = true;
    bool m_locked = false;
};

// A three-state button: 0 unavailable (clicks are ignored), 1 off, 2 on.
// Its picture holds three frames stacked vertically, for 0, 1 and 2.
class QGuiDisabledOffOnButton : public QGuiOnOffButton
{
    Q_OBJECT
public:
    QGuiDisabledOffOnButton(QWidget *parent, const QString &pictureName);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

// A trigger: a click released over the button sets the value to 2; the
// value's owner acts and sets it back. Three frames stacked vertically:
// inactive (value 0 or less), ready, pressed.
class QFlipButton : public QAbstractButton, public QGuiControl
{
    Q_OBJECT
public:
    QFlipButton(QWidget *parent, const QString &pictureName, bool informStyle);

    bool informStyle() const { return m_informStyle; }
    bool isArmed() const { return m_armed; }
    bool isPressedDown() const { return m_pressed; }

    void valueChanged(double v) override;

public slots:
    void toggleIt();
    void buttonReleased();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_picture;
    bool m_informStyle = false;
    bool m_armed = true;
    bool m_pressed = false;
};

// A slot that can be dragged onto another: the drag carries the XML document
// attached to the value (mime type "x-slot"). Dragging away sets the value
// to 1; receiving a drop attaches the sender's document and sets 2.
// Three frames stacked vertically: dragging out, normal, drop hovering.
class QDragButton : public QAbstractButton
{
    Q_OBJECT
public:
    static constexpr int MaxDropBytes = 1024 * 1024;

    QDragButton(QWidget *parent, const QString &pictureName, QGuiValue *value);

    int state() const { return m_state; }
    bool isDragging() const { return m_dragging; }
    QGuiValue *value() const { return m_value.data(); }

    // The mime data a drag from this button carries (the caller owns it).
    QMimeData *createDragData() const;

    // Runs a drag; the default runs a QDrag with the copy action. Tests
    // replace it, because a real drag waits for the user.
    using DragRunner = std::function<void(QDragButton *source, QMimeData *data)>;
    static void setDragRunner(DragRunner runner);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void setState(int state);

    QPixmap m_picture;
    int m_state = 1;
    QPoint m_pressPosition;
    bool m_dragging = false;
    bool m_ownDrag = false;
    QPointer<QGuiValue> m_value;
};

// A plain two-frame button driven through its own pressed/released signals:
// a toggle, or momentary (on while held).
class QGuiButton : public QAbstractButton, public QGuiControl
{
    Q_OBJECT
public:
    QGuiButton(QWidget *parent, const QString &pictureName, bool momentary);

    bool isMomentary() const { return m_momentary; }
    void valueChanged(double v) override;

signals:
    void buttonPressed();

public slots:
    void toggleIt();
    void buttonReleased();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_picture;
    bool m_momentary = false;
};

// An on/off button that opens a menu of the bound value's items; the chosen
// item's index becomes the value (-1 while the menu is open).
class QButtonOptionMenu : public QGuiOnOffButton
{
    Q_OBJECT
public:
    QButtonOptionMenu(QWidget *parent, const QString &pictureName);
    ~QButtonOptionMenu() override;

    bool isOpen() const { return m_open; }
    QMenu *menu() const { return m_menu; }
    // Rebuilds the menu from the bound value's items.
    void updateMenu();

public slots:
    void clicked();
    void mousePressEvent(QMouseEvent *event) override;
    void menuTriggered(QAction *action);

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QMenu *m_menu = nullptr;
    bool m_open = false;
};
