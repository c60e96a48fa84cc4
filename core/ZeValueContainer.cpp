/*
 * Keeps the values of one node, stores them as attributes of an XML element and opens the editor
 * window that shows them. Values are built, attached to the owner and appended to one list, which
 * saving, loading, resetting and lookup walk. The editor is made by a pair of functions shared by
 * all containers; without them no window appears. The owning node is held by a guarded pointer, so
 * saving, loading and opening do nothing once it is gone. On destruction the window goes first,
 * then the values.
 */
#include "core/ZeValueContainer.h"

#include <atomic>

#include "core/ZeNode.h"

namespace {

// Raised before it is read, so the first container gets 1. Being atomic, it gives containers built
// on different threads different numbers; setInstanceId can still replace one.
std::atomic<int> g_instanceCounter{0};

struct EditorFactory
{
    ZeEditorCreator create;
    ZeEditorLoader load;
};

// Built on first use, so a registration made during static initialisation already finds it.
EditorFactory &editorFactory()
{
    static EditorFactory factory;
    return factory;
}

// A node name becomes a layout file name in the working folder: only a bare
// file name may come of it, never a path elsewhere.
bool isBareFileName(const QString &name)
{
    return !name.contains(QLatin1Char('/')) && !name.contains(QLatin1String("..")) && !name.contains(QChar(0));
}

} // namespace

// ---------------------------------------------------------------- ZeValueBaseContainer

ZeValueBaseContainer::ZeValueBaseContainer(QObject *owner) : m_owner(owner) {}

// For a ZeValueContainer the list is already empty here, as its own destructor has run first.
ZeValueBaseContainer::~ZeValueBaseContainer() { deleteValues(); }

// The value gets no parent object, so until it is in m_values its caller has to delete it.
QGuiValue *ZeValueBaseContainer::makeValue(const QString &name, int id, double defaultValue, bool enabled,
                                           bool option) const
{
    auto *value = new QGuiValue(id, nullptr);
    value->setName(name);
    value->setAltName(name);
    value->setValue(defaultValue);
    value->setDefaultValue(defaultValue);
    value->setEnabled(enabled);
    value->setOptionFlag(option);
    value->attach(m_owner, id);
    return value;
}

// Ids and names are not checked for duplicates: with two values of id 5, valueById(5) finds the
// one added first.
QGuiValue *ZeValueBaseContainer::addValue(const QString &name, int id, double defaultValue, bool enabled,
                                          bool option)
{
    QGuiValue *value = makeValue(name, id, defaultValue, enabled, option);
    m_values.append(value);
    return value;
}

QGuiValue *ZeValueBaseContainer::addValueWithText(const QString &name, int id, const QString &text,
                                                  double defaultValue, bool enabled)
{
    QGuiValue *value = addValue(name, id, defaultValue, enabled, false);
    value->setText(text);
    return value;
}

QGuiValue *ZeValueBaseContainer::addValueWithStrings(const QString &name, const QString &secondName,
                                                     const QString &secondText, int id, double defaultValue,
                                                     bool enabled, bool option)
{
    QGuiValue *value = addValue(name, id, defaultValue, enabled, option);
    value->setAltName(secondName);
    value->setAltText(secondText);
    return value;
}

QGuiValue *ZeValueBaseContainer::addValueWithText(QObject *, const QString &name, int id, const QString &text,
                                                  double defaultValue, bool enabled)
{
    return addValueWithText(name, id, text, defaultValue, enabled);
}

QGuiValue *ZeValueBaseContainer::addValue(QObject *, const QString &name, int id, double defaultValue, bool enabled)
{
    return addValue(name, id, defaultValue, enabled, false);
}

QGuiValue *ZeValueBaseContainer::valueById(int id)
{
    for (QGuiValue *value : m_values) {
        if (value->id() == id)
            return value;
    }
    return nullptr;
}

QList<QGuiValue *> ZeValueBaseContainer::values() { return m_values; }

void ZeValueBaseContainer::deleteValues()
{
    // Each pointer leaves the list before its value is deleted, so the list never holds a dead
    // one.
    while (!m_values.isEmpty()) {
        QGuiValue *value = m_values.takeFirst();
        delete value;
    }
}

void ZeValueBaseContainer::resetValues()
{
    // Setting a value can run the owner's slot; walking a copy keeps the loop steady if that slot
    // adds values. The copy shares the pointers, so no value may be deleted meanwhile.
    const QList<QGuiValue *> list = m_values;
    for (QGuiValue *value : list)
        value->setValue(value->defaultValue());
}

// ---------------------------------------------------------------- ZeValueContainer

ZeValueContainer::ZeValueContainer(ZeNode *owner)
    : ZeValueBaseContainer(owner), m_guardedOwner(owner), m_instanceId(++g_instanceCounter)
{
}

ZeValueContainer::~ZeValueContainer()
{
    // An editor made here must not outlive the values its controls show.
    QWidget *own = m_ownEditor.data();
    closeEditor();
    // Closing a window with WA_DeleteOnClose only schedules its deletion, which would come after
    // the values are gone, so it is deleted directly. If the user closed it earlier, the pointer
    // is null and nothing happens.
    delete own;
    deleteValues();
}

void ZeValueContainer::setEditorFactory(ZeEditorCreator create, ZeEditorLoader load)
{
    editorFactory() = EditorFactory{std::move(create), std::move(load)};
}

ZeNode *ZeValueContainer::ownerNode() const { return qobject_cast<ZeNode *>(m_guardedOwner.data()); }

// A vanished owner counts as success with nothing written; values not marked as stored are
// skipped.
bool ZeValueContainer::writeValues(QDomElement &, QDomElement &propertiesElement)
{
    ZeNode *owner = ownerNode();
    if (!owner)
        return true;
    for (QGuiValue *value : m_values) {
        if (value->isStored())
            owner->writeDoubleAttribute(propertiesElement, value->name(), value->value(), 0);
    }
    return true;
}

bool ZeValueContainer::readValues(const QDomElement &, const QDomElement &propertiesElement)
{
    ZeNode *owner = ownerNode();
    if (!owner)
        return true;
    // Stored or not: values without an attribute return to 0.0.
    const QList<QGuiValue *> list = m_values;
    for (QGuiValue *value : list)
        value->setValue(owner->readDoubleAttribute(propertiesElement, value->name(), 0.0));
    return true;
}

void ZeValueContainer::openEditor()
{
    // An empty name makes the other overload derive the file from the node's name.
    if (m_useNodeSkinFile)
        openEditor(QString());
    else
        openEditor(QStringLiteral(":/Ulmisynth.xml"));
}

void ZeValueContainer::openEditor(const QString &fileName)
{
    ZeNode *owner = ownerNode();
    if (!owner)
        return;
    QString file = fileName;
    if (file.isEmpty()) {
        // Checked before closeEditor, so a refused name leaves the present editor open. A node
        // named "Lead" gives "Lead.xml"; "a/b" is refused. A file name passed in by the caller is
        // not checked.
        if (!isBareFileName(owner->name()))
            return;
        file = owner->name() + QStringLiteral(".xml");
    }
    closeEditor();
    const EditorFactory &factory = editorFactory();
    if (!factory.create || !factory.load)
        return;
    QWidget *panel = factory.create(this);
    if (!panel)
        return;
    // Set before loading, so editor() already returns the panel while its layout is being loaded.
    m_editor = panel;
    // The block named after the node wins; the one named after its type is tried only when that
    // fails.
    if (!factory.load(panel, file, owner->name(), true) && !factory.load(panel, file, owner->typeName(), true)) {
        m_editor = nullptr;
        delete panel;
        return;
    }
    // Closing the window ends it; the guarded pointer then reads null.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    // Recorded only after a successful load: this marks the window as one the destructor deletes,
    // unlike one given through setEditor, which is just closed.
    m_ownEditor = panel;
    panel->setWindowTitle(owner->name());
    panel->show();
}

bool ZeValueContainer::useNodeSkinFile() const { return m_useNodeSkinFile; }
void ZeValueContainer::setUseNodeSkinFile(bool use) { m_useNodeSkinFile = use; }

void ZeValueContainer::closeEditor()
{
    if (m_editor)
        m_editor->close();
    // Cleared by hand because a closed window may live on until the event loop deletes it.
    m_editor = nullptr;
}

QWidget *ZeValueContainer::editor() { return m_editor.data(); }
void ZeValueContainer::setInstanceId(int id) { m_instanceId = id; }
int ZeValueContainer::instanceId() const { return m_instanceId; }

void ZeValueContainer::renotifyValues()
{
    const QList<QGuiValue *> list = m_values;
    // Setting the same value through setValue would notify nobody, hence the notifying call.
    for (QGuiValue *value : list)
        value->setValueAndNotify(value->value());
}

QGuiValue *ZeValueContainer::guiValue(const QString &name)
{
    for (QGuiValue *value : m_values) {
        if (value->name() == name)
            return value;
    }
    return nullptr;
}
