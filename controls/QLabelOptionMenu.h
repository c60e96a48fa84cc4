#pragma once

#include <QMenu>
#include <QPixmap>

#include "controls/QGuiLabel.h"

class QAction;

// A label that shows the chosen item of a value's menu and opens the menu
// on a click; the chosen item's index becomes the value.
class QLabelOptionMenu : public QGuiLabel
{
    Q_OBJECT
public:
    QLabelOptionMenu(QWidget *parent, const QString &pictureName);

    void bindValue(QGuiValue *value) override;
    QMenu *menu() { return &m_menu; }
    // The centred text keeps clear of the picture's menu mark at the right.
    int textRoom() const override;

public slots:
    void valueChanged(QGuiValue *value);
    void updateMenuItems(QGuiValue *value);
    void menuTriggered(QAction *action);
    void mousePressEvent(QMouseEvent *event) override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPixmap m_background;
    QMenu m_menu;
};
