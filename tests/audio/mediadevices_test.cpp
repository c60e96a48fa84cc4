/*
 * Exercises bus nodes, the device registry and its channel menus without sound hardware. A test
 * device backs each bus node with a plain process and logs the names it is asked to open and the
 * buses it is asked to close. The registry joins device and bus into texts such as "Card: Stereo",
 * and the tests follow such a text from lookup or menu back to the device and its process. Devices
 * have to be registered before the registry can find their buses.
 */
#include <gtest/gtest.h>

#include "audio/ZeAudioProcess.h"
#include "audio/ZeBusNode.h"
#include "audio/ZeMediaDevice.h"

#include <QAction>
#include <QMenu>

namespace {

// A device whose buses are plain processes, counting opens and closes.
class TestDevice : public ZeMediaDevice
{
public:
    TestDevice(const QString &name) : ZeMediaDevice(name, 1) {}
    ~TestDevice() override
    {
        for (ZeAudioProcess *b : buses)
            b->release();
    }
    ZeAudioProcess *addBus(const QString &name, int direction, const QString &label = QString())
    {
        ZeBusNode *node = addBusNode(name, direction);
        node->setLabel(label);
        auto *bus = new ZeAudioProcess(this, nullptr);
        // The node only points at the process; the reference from new stays with the list below
        // and is given back in the destructor.
        node->setTarget(bus);
        buses.append(bus);
        return bus;
    }
    ZeAudioProcess *openOutputBus(const QString &name) override
    {
        opened.append(name);
        // With true as the last argument a name matches with or without its device prefix. The
        // cast holds because addBus sets nothing but a ZeAudioProcess as target.
        ZeBusNode *node = findBusNode(name, 2, true);
        return node ? static_cast<ZeAudioProcess *>(node->target()) : nullptr;
    }
    void closeBus(ZeAudioProcess *bus) override { closed.append(bus); }
    QList<ZeAudioProcess *> buses;
    QStringList opened;
    QList<ZeAudioProcess *> closed;
};

} // namespace

TEST(BusNodes, PinsTargetsAndRemoval)
{
    ZeBusNode out("Stereo", 2);
    ZePinNode *left = out.addPin("Left", 0);
    ZePinNode *right = out.addPin("Right", 1);
    out.addPin("Left", 2);
    EXPECT_EQ(left->direction(), 2);
    EXPECT_EQ(right->channelIndex(), 1);
    EXPECT_EQ(left->hardwareChannel(), 0);
    out.removePinByName("Left"); // only the first
    ASSERT_EQ(out.pins().size(), 2);
    // Removal does not renumber: the pins now at positions 0 and 1 keep their channel indexes 1
    // and 2.
    EXPECT_EQ(out.pins().at(0), right);
    EXPECT_EQ(out.pins().at(1)->channelIndex(), 2);
    out.removePin(nullptr);
    EXPECT_EQ(out.pins().size(), 2);

    auto *bus = new ZeAudioProcess(nullptr, nullptr);
    out.setTarget(bus);
    EXPECT_EQ(out.target(), bus);
    // This drops the last reference, so the node must forget its target by itself or it would be
    // left with a dangling pointer.
    bus->release();
    EXPECT_EQ(out.target(), nullptr);
}

TEST(MediaDevices, ChannelTextsAndLookups)
{
    // The cut is at the first ": " and only when a device name stands before it, so "A: B: C"
    // keeps "B: C" and ": Stereo" stays whole.
    const char *strip[][2] = {{"Card: Stereo", "Stereo"}, {": Stereo", ": Stereo"}, {"Stereo", "Stereo"},
                              {"A: B: C", "B: C"}};
    for (auto &row : strip)
        EXPECT_EQ(stripDevicePrefix(row[0]), row[1]);

    ZeMediaDevices registry;
    EXPECT_EQ(ZeMediaDevices::instance(), &registry);
    TestDevice card("Card"), usb("USB");
    // A colon separates device from bus in channel texts, so it may not occur inside a name.
    EXPECT_EQ(card.sanitizeName("Out 1:2"), "Out 1 2");
    ZeAudioProcess *stereo = card.addBus("Stereo", 2, "AUDIO");
    card.addBus("Out 1", 2, "AUDIO");
    card.addBus("Mic", 1);
    usb.addBus("Stereo", 2);
    registry.registerDevice(&card);
    registry.registerDevice(&card);
    registry.registerDevice(&usb);
    EXPECT_EQ(registry.devices().size(), 2);

    EXPECT_EQ(registry.outputChannelNames(1, {}), (QStringList{"Card: Stereo", "Card: Out 1", "USB: Stereo"}));
    EXPECT_EQ(registry.outputChannelNames(1, {"Card"}), QStringList{"USB: Stereo"});
    EXPECT_EQ(registry.inputChannelNames(1, {}), QStringList{"Card: Mic"});
    // Only the device part and the kind decide: the card has no bus called Left and is still
    // found, while kind 2 finds nothing because the test devices are of kind 1.
    EXPECT_EQ(registry.deviceForChannel("Card: Left", 1), &card);
    EXPECT_EQ(registry.deviceForChannel("USB", 1), &usb);
    EXPECT_EQ(registry.deviceForChannel("Card: Left", 2), nullptr);
    EXPECT_EQ(registry.deviceOfKind(1), &card);
    // Both devices have a bus of this name; the one registered first wins.
    EXPECT_EQ(registry.deviceWithBusNode("Stereo", 1), &card);
    EXPECT_EQ(registry.findDevice(1, "", {}), &card);
    EXPECT_EQ(registry.devicesWithLabel(1, "", {"USB"}).size(), 1);
    EXPECT_EQ(card.findBusNode("Card: Stereo", 2, true)->target(), stereo);
    EXPECT_EQ(card.findBusNode("Card: Stereo", 2, false), nullptr);
    // Direction 0 matches either way, so the input is found without asking for direction 1.
    EXPECT_EQ(card.findBusNode("Mic", 0, false)->direction(), 1);
    EXPECT_EQ(stereo->displayName(true), "Card: Stereo");
    EXPECT_EQ(stereo->displayName(false), "Stereo");

    EXPECT_EQ(registry.openOutputChannel(1, "Card: Stereo"), stereo);
    EXPECT_EQ(card.opened, QStringList{"Stereo"});
    EXPECT_EQ(registry.openOutputChannel(1, "Nowhere: Stereo"), nullptr);
    registry.closeChannel(stereo);
    EXPECT_EQ(card.closed, QList<ZeAudioProcess *>{stereo});

    registry.unregisterDevice(&usb);
    EXPECT_EQ(registry.devices(), QList<ZeMediaDevice *>{&card});
    card.removeBusNodes(1);
    EXPECT_TRUE(card.inputBusNames().isEmpty());
    EXPECT_EQ(card.outputBusNames().size(), 2);
}

TEST(MediaDevices, ChannelMenusAndTheInjectedChoice)
{
    ZeMediaDevices registry;
    TestDevice card("Card"), usb("USB");
    ZeAudioProcess *stereo = card.addBus("Stereo", 2, "AUDIO");
    card.addBus("Out 1", 2, "AUDIO");
    card.addBus("Plain", 2);
    usb.addBus("Stereo", 2, "AUDIO"); // the label was seen: no second submenu
    usb.addBus("Mic", 1);
    registry.registerDevice(&card);
    registry.registerDevice(&usb);

    // Four output buses give three entries: the none text, one submenu for the label AUDIO and the
    // unlabelled Plain. The submenu takes its title from the device, not from the label.
    QMenu *menu = registry.outputChannelMenu(1, nullptr, {}, "Card: Out 1", "None");
    ASSERT_NE(menu, nullptr);
    const QList<QAction *> top = menu->actions();
    ASSERT_EQ(top.size(), 3);
    EXPECT_EQ(top.at(0)->text(), "None");
    ASSERT_NE(top.at(1)->menu(), nullptr);
    EXPECT_EQ(top.at(1)->menu()->title(), "Card");
    const QList<QAction *> sub = top.at(1)->menu()->actions();
    ASSERT_EQ(sub.size(), 2);
    EXPECT_EQ(sub.at(0)->text(), "Card: Stereo");
    EXPECT_TRUE(sub.at(0)->icon().isNull());
    EXPECT_FALSE(sub.at(1)->icon().isNull()); // the current channel is checked
    EXPECT_EQ(top.at(2)->text(), "Card: Plain");
    delete menu;

    // No output nodes on an excluded-only registry and no none entry: no menu.
    EXPECT_EQ(registry.outputChannelMenu(1, nullptr, {"Card", "USB"}, "", ""), nullptr);
    EXPECT_EQ(registry.inputChannelMenu(1, nullptr, {"USB"}, "", ""), nullptr);

    QStringList shown;
    QString answer = "Card: Stereo";
    // The chooser takes the place of a user: it gets the finished menu and returns the text of the
    // picked entry, which is then resolved and opened as a channel.
    auto previous = ZeMediaDevices::setMenuChooser([&](QMenu *m) {
        shown.append(QString::number(m->actions().size()));
        return answer;
    });
    EXPECT_EQ(registry.showOutputChannelMenu(1, nullptr, {}, "", "None"), stereo);
    answer = "None";
    EXPECT_EQ(registry.showOutputChannelMenu(1, nullptr, {}, "", "None"), nullptr);
    answer = QString();
    EXPECT_EQ(registry.showOutputChannelMenu(1, nullptr, {}, "", ""), nullptr);
    EXPECT_EQ(shown.size(), 3);
    // The lambda refers to locals of this test, so it must not stay installed after they are gone.
    ZeMediaDevices::setMenuChooser(previous);
}
