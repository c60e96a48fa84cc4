#pragma once

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "controls/ZeRainbowColors.h"
#include "core/QGuiValue.h"

#include <QListWidget>
class QMenu;

// A list of one value's menu items; the selected row is the value.
class ZeGuiValueList : public QWidget
{
    Q_OBJECT
public:
    ZeGuiValueList(QWidget *parent, QGuiValue *value);

    void setModel(QGuiValue *value);
    QGuiValue *model() const { return m_value.data(); }
    QListWidget *list() const { return m_list.data(); }

public slots:
    void currentRowChanged(int row);
    void menuItemsChanged(QGuiValue *value);
    void valueChanged(QGuiValue *value);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void fillRows(QGuiValue *value);

    QPointer<QGuiValue> m_value;
    QPointer<QListWidget> m_list;
    bool m_filling = false;
};

// Bars for a list of values, over an index axis or a logarithmic frequency
// axis; click or drag to set a bar, right-click for preset shapes.
class ZeValueGroupView : public QWidget, public ZeRainbowColors
{
    Q_OBJECT
public:
    enum Preset { Default, AllZero, AllFull, Each2ndA, Each2ndB, OneTwo, TwoOne, Descending, Ascending };

    ZeValueGroupView(const QList<QGuiValue *> &values, QWidget *parent = nullptr);

    // A highest frequency above 0 selects the frequency axis.
    void setFrequencyRange(double lowest, double highest);
    // Pixels per bar on the index axis (and for clicks on either axis).
    void setBarWidth(double width);
    double barWidth() const { return m_barWidth; }
    void setColorStep(int step) { m_colorStep = step < 1 ? 1 : step; update(); }
    int valueCount() const { return int(m_values.size()); }

    void setValueAt(int x, int y, Qt::KeyboardModifiers modifiers);
    // The entries of the right-click menu, in order, and what each does.
    static QStringList presetNames();
    void applyPreset(int preset);
    // Whether the frequency axis is painted (needs a usable range).
    bool usesFrequencyAxis() const;

public slots:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void valueChanged(QGuiValue *value);

private:
    double m_barWidth = 20.0;
    double m_resetValue = 0.5;
    double m_lowest = 20.0;
    double m_highest = 20000.0;
    QList<QPointer<QGuiValue>> m_values;
    int m_colorStep = 1;
};
