#pragma once

#include <QDomElement>
#include <QList>
#include <QObject>
#include <QString>

class IGuiPanelItemHandler;
class QGuiValue;
class QWidget;
class ZeGuiPanel;

// Makes the skinned control for one kind of layout "item" element. The
// process-wide registry keeps one prototype per control type; a layout's
// "guiObject" element adds a named copy of a prototype holding that
// element's attributes, which items may then use as their type.
class ZeGuiPanelItem : public QObject
{
    Q_OBJECT
public:
    ZeGuiPanelItem();
    ~ZeGuiPanelItem() override;

    virtual QString templateName();
    virtual QString typeName();
    // The first definition of a name wins for as long as the prototype lives.
    virtual bool defineTemplate(const QString &name, const QDomElement &element);
    // This object for its own type name, else the template of that name.
    virtual ZeGuiPanelItem *findItem(const QString &name);
    virtual bool readAttributes(const QDomElement &element) = 0;
    virtual QWidget *createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item) = 0;
    virtual ZeGuiPanelItem *newInstance() = 0;
    virtual void setTemplateName(const QString &name);

    bool isPrototype() const { return m_templateName.isEmpty(); }
    int templateCount() const { return int(m_templates.size()); }

    ZeGuiPanelItem(const ZeGuiPanelItem &) = delete;
    ZeGuiPanelItem &operator=(const ZeGuiPanelItem &) = delete;

protected:
    QString m_templateName;
    QString m_typeName;
    QList<ZeGuiPanelItem *> m_templates;
};

// Text rules of layout attributes, shared by every item type.
namespace panelattr {
// Largest position or size a layout may give; larger ones are clamped.
constexpr int MaxExtent = 4096;
int integer(const QString &text);
bool numberFlag(const QString &text);
bool notFalseFlag(const QString &text);
bool trueFlag(const QString &text);
double real(const QString &text);
int clampExtent(int v);
// ":/" + name, or empty for an empty name.
QString picturePath(const QString &name);
// The item's "x" and "y", clamped to the panel's range.
int itemX(const QDomElement &item);
int itemY(const QDomElement &item);
// Reads one attribute into a field when the element carries it.
void readText(const QDomElement &e, const char *name, QString &field);
void readInteger(const QDomElement &e, const char *name, int &field);
void readNumberFlag(const QDomElement &e, const char *name, bool &field);
void readNotFalseFlag(const QDomElement &e, const char *name, bool &field);
void readTrueFlag(const QDomElement &e, const char *name, bool &field);
// The handler's value named by the item's "value" (none without a handler).
QGuiValue *itemValue(IGuiPanelItemHandler *handler, const QDomElement &item);
void applyToolTip(QWidget *control, const QDomElement &item);
} // namespace panelattr

// The process-wide registry, in the order in which panels search it.
QList<ZeGuiPanelItem *> &panelItemRegistry();
// Fills an empty list with the sixteen prototypes; a filled list is left alone.
void registerPanelItemTypes(QList<ZeGuiPanelItem *> &registry);
// Empties the list, deleting each prototype with its templates.
void deletePanelItemPrototypes(QList<ZeGuiPanelItem *> &registry);

// ---- knobs, fader, movie and buttons

class ZeGpiQGuiKnob : public ZeGuiPanelItem
{
    Q_OBJECT
public:
    ZeGpiQGuiKnob();
    bool readAttributes(const QDomElement &element) override;
    QWidget *createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item) override;
    ZeGuiPanelItem *newInstance() override;

    // The template attributes, with the defaults a prototype returns to
    // before each item.
    struct Fields
    {
        QString fileName;
        int numMaps = 0;
        bool useAlpha = false;
    };
    const Fields &fields() const { return m_f; }

protected:
    Fields m_f;
};

class ZeGpiQGuiFader : public ZeGuiPanelItem
{
    Q_OBJECT
public:
    ZeGpiQGuiFader();
    bool readAttributes(const QDomElement &element) override;
    QWidget *createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item) override;
    ZeGuiPanelItem *newInstance() override;

    // The template attributes, with the defaults a prototype returns to
    // before each item.
    struct Fields
    {
        QString faderBack;
        QString faderHandle;
        int width = 0;
        int height = 0;
        bool expScale = false;
    };
    const Fields &fields() const { return m_f; }

protected:
    Fields m_f;
};

// Same attributes as the knob; builds a pan knob.
class ZeGpiZeGuiPanKnob : public ZeGpiQGuiKnob
{
    Q_OBJECT
public:
    ZeGpiZeGuiPanKnob();
    QWidget *createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item) override;
    ZeGuiPanelItem *newInstance() override;
};

class ZeGpiQGuiMovie : public ZeGuiPanelItem
{
    Q_OBJECT
public:
    ZeGpiQGuiMovie();
    bool readAttributes(const QDomElement &element) override;
    QWidget *createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item) override;
    ZeGuiPanelItem *newInstance() override;

    // The template attributes, with the defaults a prototype returns to
    // before each item.
    struct Fields
    {
        QString fileName;
        int numMaps = 1;
        bool horizontal = true;
        bool mouseHorizontal = true;
        bool mouseOpposite = true;
        bool mouseEnabled = true;
        double fixedMouseValue = -1.0;
    };
    const Fields &fields() const { return m_f; }

protected:
    Fields m_f;
};

class ZeGpiQDragButton : public ZeGuiPanelItem
{
    Q_OBJECT
public:
    ZeGpiQDragButton();
    bool readAttributes(const QDomElement &element) override;
    QWidget *createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item) override;
    ZeGuiPanelItem *newInstance() override;

    // The template attributes, with the defaults a prototype returns to
    // before each item.
    struct Fields
    {
        QString fileName;
        bool mouseDisabled = false;
    };
    const Fields &fields() const { return m_f; }

protected:
    Fields m_f;
};

class ZeGpiQGuiOnOffButton : public ZeGuiPanelItem
{
    Q_OBJECT
public:
    ZeGpiQGuiOnOffButton();
    bool readAttributes(const QDomElement &element) override;
    QWidget *createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item) override;
    ZeGuiPanelItem *newInstance() override;

    // The template attributes, with the defaults a prototype returns to
    // before each item.
    struct Fields
    {
        QString fileName;
        bool pushStyle = false;
        bool mouseDisabled = false;
    };
    const Fields &fields() const { return m_f; }

protected:
    Fields m_f;
};

class ZeGpiQGuiDisabledOffOnButton : public ZeGuiPanelItem
{
    Q_OBJECT
public:
    ZeGpiQGuiDisabledOffOnButton();
    bool readAttributes(const QDomElement &element) override;
    QWidget *createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item) override;
    ZeGuiPanelItem *newInstance() override;

    // The template attributes, with the defaults a prototype returns to
    // before each item.
    struct Fields
    {
        QString fileName;
        bool mouseDisabled = true;
    };
    const Fields &fields() const { return m_f; }

protected:
    Fields m_f;
};

class ZeGpiQFlipButton : public ZeGuiPanelItem
{
    Q_OBJECT
public:
    ZeGpiQFlipButton();
    bool readAttributes(const QDomElement &element) override;
    QWidget *createWidget(ZeGuiPanel *panel, IGuiPanelItemHandler *handler, const QDomElement &item) override;
    ZeGuiPanelItem *newInstance() override;

    // The template attributes, with the defaults a prototype returns to
    // before each item.
    struct Fields
    {
        QString fileName;
        bool mouseDisabled = false;
        bool informStyle = false;
    };
    const Fields &fields() const { return m_f; }

protected:
    Fields m_f;
};
