#pragma once

#include "controls/ZeGuiPanelItem.h"

// A fader drawn over a level meter; the only meter type with template attributes.
class ZeGpiZeFaderMeter : public ZeGuiPanelItem
{
    Q_OBJECT
public:
    ZeGpiZeFaderMeter();
    bool readAttributes(const QDomElement &element) override;
    QWidget *createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item) override;
    ZeGuiPanelItem *newInstance() override;

    // 1 "log", 2 "inverseLog", 3 "suqre" (as the layouts spell it), else 0.
    static int scaleTypeOf(const QString &text);

    struct Fields
    {
        QString faderHandle;
        QString activeMeter;
        int width2 = 0;
        int height2 = 0;
        int handleXoffset = 0;
        int handleYoffset = 0;
    };
    const Fields &fields() const { return m_f; }

protected:
    Fields m_f;
};

// The other three read everything from the item; their templates only
// give the type another name.
class ZeGpiQGuiFaderMeter : public ZeGuiPanelItem
{
    Q_OBJECT
public:
    // More meter values than this are never asked for.
    static constexpr int MaxMeterValues = 64;

    ZeGpiQGuiFaderMeter();
    bool readAttributes(const QDomElement &element) override;
    QWidget *createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item) override;
    ZeGuiPanelItem *newInstance() override;
};

class ZeGpiQGuiVuMeter : public ZeGuiPanelItem
{
    Q_OBJECT
public:
    ZeGpiQGuiVuMeter();
    bool readAttributes(const QDomElement &element) override;
    QWidget *createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item) override;
    ZeGuiPanelItem *newInstance() override;
};

class ZeGpiQColorMeter : public ZeGuiPanelItem
{
    Q_OBJECT
public:
    ZeGpiQColorMeter();
    bool readAttributes(const QDomElement &element) override;
    QWidget *createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item) override;
    ZeGuiPanelItem *newInstance() override;
};
