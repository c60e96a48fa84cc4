#pragma once

#include <QDomElement>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

#include "core/IGuiPanelItemHandler.h"
#include "core/QGuiValue.h"

class ZeNode;

class IZeValueContainer
{
public:
    virtual ~IZeValueContainer() = default;
};

// The parameter values one node owns, in order of creation. Each value is
// connected to the owner's slot valueChanged(QGuiValue*).
class ZeValueBaseContainer : public IZeValueContainer
{
public:
    explicit ZeValueBaseContainer(QObject *owner);

    virtual QGuiValue *addValueWithText(const QString &name, int id, const QString &text, double defaultValue,
                                        bool enabled = true);
    virtual QGuiValue *addValue(const QString &name, int id, double defaultValue, bool enabled = true,
                                bool option = false);
    virtual QGuiValue *addValueWithStrings(const QString &name, const QString &secondName,
                                           const QString &secondText, int id, double defaultValue,
                                           bool enabled = true, bool option = false);
    // Forms with a leading argument that is not used.
    virtual QGuiValue *addValueWithText(QObject *unused, const QString &name, int id, const QString &text,
                                        double defaultValue, bool enabled);
    virtual QGuiValue *addValue(QObject *unused, const QString &name, int id, double defaultValue, bool enabled);
    virtual QGuiValue *valueById(int id);
    ~ZeValueBaseContainer() override;
    virtual QList<QGuiValue *> values();
    virtual void deleteValues();
    // Every value back to its default (only those that differ notify).
    virtual void resetValues();

    ZeValueBaseContainer(const ZeValueBaseContainer &) = delete;
    ZeValueBaseContainer &operator=(const ZeValueBaseContainer &) = delete;

protected:
    // A value made and connected as addValue makes it, but not yet one of
    // ours: a rebuild can make its values before it takes a lock.
    QGuiValue *makeValue(const QString &name, int id, double defaultValue, bool enabled, bool option) const;

    QList<QGuiValue *> m_values;
    QObject *m_owner;
};

// Creates the editor window of a container (a panel with the container as
// its item handler, no parent), or null.
using ZeEditorCreator = std::function<QWidget *(IGuiPanelItemHandler *handler)>;
// Loads the named object block of a layout file into an editor; false when
// the layout has no such block.
using ZeEditorLoader = std::function<bool(QWidget *editor, const QString &fileName, const QString &objectName,
                                          bool show)>;

// A node's values, saved as attributes of its "properties" element, and the
// node's panel item handler.
class ZeValueContainer : public ZeValueBaseContainer, public IGuiPanelItemHandler
{
public:
    explicit ZeValueContainer(ZeNode *owner);
    ~ZeValueContainer() override;

    virtual bool writeValues(QDomElement &nodeElement, QDomElement &propertiesElement);
    virtual bool readValues(const QDomElement &nodeElement, const QDomElement &propertiesElement);
    virtual void openEditor();
    virtual void openEditor(const QString &fileName);
    virtual bool useNodeSkinFile() const;
    virtual void setUseNodeSkinFile(bool use);
    virtual void closeEditor();
    virtual QWidget *editor();
    virtual void setInstanceId(int id);
    virtual int instanceId() const;
    // Re-sends each value's change signal (followers included), unchanged.
    virtual void renotifyValues();

    QGuiValue *guiValue(const QString &name) override;

    // The panel kit registers how editors are made; until then opening an
    // editor does nothing. Empty functions remove the registration.
    static void setEditorFactory(ZeEditorCreator create, ZeEditorLoader load);

protected:
    ZeNode *ownerNode() const;
    void setEditor(QWidget *editor) { m_editor = editor; }

private:
    QPointer<QObject> m_guardedOwner;
    QPointer<QWidget> m_editor;
    QPointer<QWidget> m_ownEditor;
    int m_instanceId;
    bool m_useNodeSkinFile = false;
};
