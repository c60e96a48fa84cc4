/*
 * Keeps the bus nodes of each device and the registry that finds devices by kind, name or label. A
 * channel travels as text, "Device: Bus": the registry joins the two names for lists and menus,
 * and on opening finds the device from that text, cuts the device part off and hands the rest to
 * the device's own open method. Devices own their nodes, while the registry only holds pointers,
 * so a device has to be unregistered before it is destroyed. Where several entries would match,
 * the first added wins.
 */
#include "audio/ZeMediaDevice.h"

#include "audio/ZeAudioProcess.h"
#include "audio/ZeBusNode.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>

namespace {
// While this is empty, menus are really shown.
ZeMediaDevices::MenuChooser g_chooser;

QString chooseFromMenu(QMenu *menu)
{
    if (g_chooser)
        return g_chooser(menu);
    QAction *action = menu->exec(QCursor::pos());
    return action ? action->text() : QString();
}

// Building and splitting channel texts share this one separator, so both sides stay in step.
const QString kSeparator = QStringLiteral(": ");
} // namespace

QString stripDevicePrefix(const QString &text)
{
    // The first separator counts: in "Card: Stereo" it is found at 4, so the text from 6 on,
    // "Stereo", is returned. With at > 0, a text that begins with the separator is kept whole.
    const int at = text.indexOf(kSeparator);
    if (at > 0)
        return text.mid(at + kSeparator.size());
    return text;
}

ZeMediaDevice::ZeMediaDevice(const QString &name, int kind) : m_name(name), m_kind(kind) {}

ZeMediaDevice::~ZeMediaDevice()
{
    // Direction 0 takes inputs and outputs alike. Called from a destructor, this runs the version
    // of this class, not an override in a derived one.
    removeBusNodes(0);
}

QStringList ZeMediaDevice::inputBusNames() const
{
    QStringList names;
    for (ZeBusNode *node : m_busNodes)
        if (node->direction() == 1)
            names.append(node->name());
    return names;
}

QStringList ZeMediaDevice::outputBusNames() const
{
    QStringList names;
    for (ZeBusNode *node : m_busNodes)
        if (node->direction() == 2)
            names.append(node->name());
    return names;
}

// The base device opens nothing and answers null; a device with real channels overrides the open
// and close methods.
ZeAudioProcess *ZeMediaDevice::openInputBus(const QString &)
{
    return nullptr;
}

ZeAudioProcess *ZeMediaDevice::openOutputBus(const QString &)
{
    return nullptr;
}

void ZeMediaDevice::closeBus(ZeAudioProcess *) {}

// Direction 0 accepts either direction. With strip set, a full channel text such as "Card: Stereo"
// finds the node "Stereo".
ZeBusNode *ZeMediaDevice::findBusNode(const QString &name, int direction, bool strip) const
{
    const QString wanted = strip ? stripDevicePrefix(name) : name;
    for (ZeBusNode *node : m_busNodes)
        if (node->name() == wanted && (direction == 0 || node->direction() == direction))
            return node;
    return nullptr;
}

ZeBusNode *ZeMediaDevice::busNodeForTarget(ZeBus *bus) const
{
    // Nodes without a living target answer null from target(), so a null bus would otherwise match
    // the first of them.
    if (!bus)
        return nullptr;
    for (ZeBusNode *node : m_busNodes)
        if (node->target() == bus)
            return node;
    return nullptr;
}

// The device owns the new node. Names are not checked for duplicates; findBusNode gives the
// earliest node that fits.
ZeBusNode *ZeMediaDevice::addBusNode(const QString &name, int direction)
{
    auto *node = new ZeBusNode(name, direction);
    m_busNodes.append(node);
    return node;
}

void ZeMediaDevice::removeBusNode(ZeBusNode *node)
{
    // Only the pointer value is compared, so a node of another device is left alone and not
    // deleted.
    if (!node || !m_busNodes.contains(node))
        return;
    m_busNodes.removeAll(node);
    delete node;
}

void ZeMediaDevice::removeBusNodes(int direction)
{
    // removeBusNode takes entries out of m_busNodes, so the loop walks a copy.
    const QList<ZeBusNode *> nodes = m_busNodes;
    for (ZeBusNode *node : nodes)
        if (direction == 0 || node->direction() == direction)
            removeBusNode(node);
}

// Without colons a name cannot contain the separator that stripDevicePrefix looks for: "In:1"
// becomes "In 1".
QString ZeMediaDevice::sanitizeName(const QString &name) const
{
    QString s = name;
    s.replace(QLatin1Char(':'), QLatin1Char(' '));
    return s;
}

// Hands back the chooser that was set before, so a caller can put it back afterwards.
ZeMediaDevices::MenuChooser ZeMediaDevices::setMenuChooser(MenuChooser chooser)
{
    MenuChooser previous = std::move(g_chooser);
    g_chooser = std::move(chooser);
    return previous;
}

ZeMediaDevices::ZeMediaDevices(ZeObject *owner)
    : ZeObject(QStringLiteral("ZeMediaDevices"), owner), ZeSingleton<ZeMediaDevices>(owner)
{
}

ZeMediaDevices::~ZeMediaDevices() = default;

void ZeMediaDevices::registerDevice(ZeMediaDevice *device)
{
    // A second registration is ignored, which keeps a device from being listed twice.
    if (device && !m_devices.contains(device))
        m_devices.append(device);
}

void ZeMediaDevices::unregisterDevice(ZeMediaDevice *device)
{
    m_devices.removeAll(device);
}

QStringList ZeMediaDevices::deviceNames(int kind, const QStringList &excluded) const
{
    QStringList names;
    for (ZeMediaDevice *d : m_devices)
        if (d->kind() == kind && !excluded.contains(d->name()))
            names.append(d->name());
    return names;
}

// An empty label here means any label, unlike in findDevice, where it matches only devices whose
// label is empty.
QList<ZeMediaDevice *> ZeMediaDevices::devicesWithLabel(int kind, const QString &label,
                                                        const QStringList &excluded) const
{
    QList<ZeMediaDevice *> list;
    for (ZeMediaDevice *d : m_devices)
        if (d->kind() == kind && !excluded.contains(d->name()) && (label.isEmpty() || d->label() == label))
            list.append(d);
    return list;
}

ZeMediaDevice *ZeMediaDevices::findDevice(int kind, const QString &label, const QStringList &excluded) const
{
    for (ZeMediaDevice *d : m_devices)
        if (d->kind() == kind && !excluded.contains(d->name()) && d->label() == label)
            return d;
    return nullptr;
}

ZeMediaDevice *ZeMediaDevices::deviceOfKind(int kind) const
{
    for (ZeMediaDevice *d : m_devices)
        if (d->kind() == kind)
            return d;
    return nullptr;
}

// Accepts the device name alone or a full channel text holding the name followed by the separator.
ZeMediaDevice *ZeMediaDevices::deviceForChannel(const QString &channel, int kind) const
{
    for (ZeMediaDevice *d : m_devices)
        if (d->kind() == kind && (d->name() == channel || channel.contains(d->name() + kSeparator)))
            return d;
    return nullptr;
}

ZeMediaDevice *ZeMediaDevices::deviceWithBusNode(const QString &busName, int kind) const
{
    // The first registered device wins when several have such a node.
    for (ZeMediaDevice *d : m_devices)
        if (d->kind() == kind && d->findBusNode(busName, 0, false))
            return d;
    return nullptr;
}

QStringList ZeMediaDevices::channelNames(int kind, const QStringList &excluded, int direction) const
{
    QStringList names;
    for (ZeMediaDevice *d : m_devices) {
        if (d->kind() != kind || excluded.contains(d->name()))
            continue;
        // Any direction other than 1 lists the outputs.
        const QStringList buses = direction == 1 ? d->inputBusNames() : d->outputBusNames();
        for (const QString &bus : buses)
            names.append(d->name() + kSeparator + bus);
    }
    return names;
}

QStringList ZeMediaDevices::inputChannelNames(int kind, const QStringList &excluded) const
{
    return channelNames(kind, excluded, 1);
}

QStringList ZeMediaDevices::outputChannelNames(int kind, const QStringList &excluded) const
{
    return channelNames(kind, excluded, 2);
}

// Nodes with a label are gathered in submenus titled with the device name, and nodes without one
// follow directly in the main menu. The caller owns the menu and must expect null when there is
// nothing to choose.
QMenu *ZeMediaDevices::channelMenu(int kind, QWidget *parent, const QStringList &excluded, const QString &current,
                                   const QString &noneEntry, int direction) const
{
    auto *menu = new QMenu(parent);
    if (!noneEntry.isEmpty())
        menu->addAction(noneEntry);
    QStringList seenLabels;
    const QIcon check(QStringLiteral(":/checkmark.png"));
    for (ZeMediaDevice *d : m_devices) {
        if (d->kind() != kind || excluded.contains(d->name()))
            continue;
        const QList<ZeBusNode *> nodes = d->busNodes();
        for (ZeBusNode *node : nodes) {
            // The first node of a label builds the submenu for its whole group, so later nodes of
            // that group are skipped here. Two nodes labelled alike give one submenu with two
            // entries.
            if (node->direction() != direction || node->label().isEmpty() || seenLabels.contains(node->label()))
                continue;
            seenLabels.append(node->label());
            QMenu *sub = menu->addMenu(d->name());
            for (ZeBusNode *n : nodes) {
                if (n->direction() != direction || n->label() != node->label())
                    continue;
                // The entry's text is the full channel text, since the chosen text alone is later
                // used to open the channel.
                const QString text = d->name() + kSeparator + n->name();
                QAction *a = sub->addAction(text);
                if (text == current)
                    a->setIcon(check);
            }
        }
        for (ZeBusNode *node : nodes)
            if (node->direction() == direction && node->label().isEmpty())
                menu->addAction(d->name() + kSeparator + node->name());
    }
    // A none entry counts as an action, so with one given the menu is never null.
    if (menu->actions().isEmpty()) {
        delete menu;
        return nullptr;
    }
    return menu;
}

QMenu *ZeMediaDevices::inputChannelMenu(int kind, QWidget *parent, const QStringList &excluded,
                                        const QString &current, const QString &noneEntry) const
{
    return channelMenu(kind, parent, excluded, current, noneEntry, 1);
}

QMenu *ZeMediaDevices::outputChannelMenu(int kind, QWidget *parent, const QStringList &excluded,
                                         const QString &current, const QString &noneEntry) const
{
    return channelMenu(kind, parent, excluded, current, noneEntry, 2);
}

// Null comes back for an empty menu, for no choice, for the none entry and when opening fails, so
// callers cannot tell these apart.
ZeAudioProcess *ZeMediaDevices::showChannelMenu(int kind, QWidget *parent, const QStringList &excluded,
                                                const QString &current, const QString &noneEntry, int direction)
{
    QMenu *menu = channelMenu(kind, parent, excluded, current, noneEntry, direction);
    if (!menu)
        return nullptr;
    // The chooser answers a string of its own, so the menu and its actions can be deleted before
    // the text is used.
    const QString chosen = chooseFromMenu(menu);
    delete menu;
    if (chosen.isEmpty() || (!noneEntry.isEmpty() && chosen == noneEntry))
        return nullptr;
    return direction == 1 ? openInputChannel(kind, chosen) : openOutputChannel(kind, chosen);
}

ZeAudioProcess *ZeMediaDevices::showInputChannelMenu(int kind, QWidget *parent, const QStringList &excluded,
                                                     const QString &current, const QString &noneEntry)
{
    return showChannelMenu(kind, parent, excluded, current, noneEntry, 1);
}

ZeAudioProcess *ZeMediaDevices::showOutputChannelMenu(int kind, QWidget *parent, const QStringList &excluded,
                                                      const QString &current, const QString &noneEntry)
{
    return showChannelMenu(kind, parent, excluded, current, noneEntry, 2);
}

ZeAudioProcess *ZeMediaDevices::openInputChannel(int kind, const QString &channel)
{
    // For "Card: Stereo" the device "Card" is asked to open "Stereo"; without a matching device
    // the answer is null.
    ZeMediaDevice *d = deviceForChannel(channel, kind);
    return d ? d->openInputBus(stripDevicePrefix(channel)) : nullptr;
}

ZeAudioProcess *ZeMediaDevices::openOutputChannel(int kind, const QString &channel)
{
    ZeMediaDevice *d = deviceForChannel(channel, kind);
    return d ? d->openOutputBus(stripDevicePrefix(channel)) : nullptr;
}

void ZeMediaDevices::closeChannel(ZeAudioProcess *bus)
{
    // The bus knows its own device, so closing needs no channel text and does not search the
    // registry.
    if (bus && bus->mediaDevice())
        bus->mediaDevice()->closeBus(bus);
}
