// The installed-driver list, the driver calls without a driver, and the
// sample routines.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>

#include "audio/asio/host/ZeAsioHost.h"
#include "audio/asio/host/ZeAsioSamples.h"
#include "audio/support/ZeTestDriver.h"
#include "audio/support/ZeTestHost.h"

namespace {

class DriverListTest : public ::testing::Test
{
protected:
    void TearDown() override { ZeAsioDriverList::clearInjectedTable(); }
};

TEST_F(DriverListTest, NamesPathsAndInvalidEntries)
{
    auto rig = ZeTestDriverRig::create();
    std::vector<ZeAsioDriverEntry> table{rig->entry("Alpha", "/a"), rig->entry("Beta", "/b"),
                                         rig->entry("Bad: Name"), rig->entry(std::string(64, 'x')),
                                         rig->entry(""), rig->entry(std::string(63, 'y'))};
    table.push_back(ZeAsioDriverEntry{"No Factory", nullptr, ""});
    ZeAsioDriverList::injectTable(table);
    ZeAsioDriverList list;

    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list.driverNames(), (std::vector<std::string>{"Alpha", "Beta", std::string(63, 'y')}));
    EXPECT_EQ(list.driverNames(1), (std::vector<std::string>{"Alpha"}));
    EXPECT_EQ(list.driverPath(1), "/b");
    EXPECT_TRUE(list.setDriverPath(1, "/new"));
    EXPECT_EQ(list.driverPath(1), "/new");
    EXPECT_FALSE(list.setDriverPath(3, "/x"));
    EXPECT_EQ(list.driverPath(-1), "");
    EXPECT_EQ(list.driverName(3), "");
    EXPECT_EQ(list.currentDriverIndex(), -1);
}

TEST_F(DriverListTest, AtMost64Names)
{
    auto rig = ZeTestDriverRig::create();
    std::vector<ZeAsioDriverEntry> table;
    for (int i = 0; i < 70; ++i)
        table.push_back(rig->entry("Driver " + std::to_string(i)));
    ZeAsioDriverList::injectTable(table);
    ZeAsioDriverList list;
    EXPECT_EQ(list.count(), 70);
    EXPECT_EQ(list.driverNames().size(), 64u);
    EXPECT_EQ(list.driverNames(100).size(), 64u);
    EXPECT_TRUE(list.loadDriver("Driver 69"));
    EXPECT_EQ(list.currentDriverIndex(), 69);
}

TEST_F(DriverListTest, LoadRemoveAndCurrentIndex)
{
    auto a = ZeTestDriverRig::create();
    auto b = ZeTestDriverRig::create();
    auto broken = ZeTestDriverRig::create();
    broken->config.factoryFails = true;
    ZeAsioDriverList::injectTable({a->entry("Alpha"), b->entry("Beta"), broken->entry("Broken")});
    ZeAsioDriverList list;

    ASSERT_TRUE(list.loadDriver("Beta"));
    EXPECT_EQ(list.currentDriverIndex(), 1);
    EXPECT_NE(b->driver(), nullptr);
    EXPECT_EQ(zeAsioCurrentDriver(), b->driver());

    // Names match exactly; a miss still removes the current driver first.
    EXPECT_FALSE(list.loadDriver("beta"));
    EXPECT_EQ(list.currentDriverIndex(), -1);
    EXPECT_EQ(b->destroyed(), 1);
    EXPECT_EQ(zeAsioCurrentDriver(), nullptr);

    ASSERT_TRUE(list.loadDriver("Alpha"));
    ASIODriverInfo info{};
    ASSERT_EQ(ASIOInit(&info), kAsioOk);
    EXPECT_STREQ(info.name, "Alpha");
    // Loading another driver exits the current one first.
    ASSERT_TRUE(list.loadDriver("Beta"));
    EXPECT_EQ(a->callCount(ZeAsioCall::Exit), 1);
    EXPECT_EQ(a->destroyed(), 1);
    // The new driver is loaded but not initialised.
    int32_t in = 0, out = 0;
    EXPECT_EQ(ASIOGetChannels(&in, &out), kAsioNotPresent);

    EXPECT_FALSE(list.loadDriver("Broken"));
    EXPECT_EQ(list.currentDriverIndex(), -1);
    EXPECT_EQ(b->destroyed(), 2);

    ASSERT_TRUE(list.loadDriver("Alpha"));
    list.removeCurrentDriver();
    EXPECT_EQ(list.currentDriverIndex(), -1);
    list.removeCurrentDriver(); // nothing current: nothing happens
    EXPECT_EQ(a->created(), 2);
    EXPECT_EQ(a->destroyed(), 2);
}

TEST_F(DriverListTest, DestroyingTheListRemovesItsDriver)
{
    auto rig = ZeTestDriverRig::create();
    ZeAsioDriverList::injectTable({rig->entry("Alpha")});
    {
        ZeAsioDriverList list;
        ASSERT_TRUE(list.loadDriver("Alpha"));
    }
    EXPECT_EQ(rig->destroyed(), 1);
    EXPECT_EQ(zeAsioCurrentDriver(), nullptr);
}

TEST_F(DriverListTest, EmptyInjectedTableListsNothing)
{
    ZeAsioDriverList::injectTable({});
    ZeAsioDriverList list;
    EXPECT_EQ(list.count(), 0);
    EXPECT_FALSE(list.loadDriver(""));
}

// Every call but ASIOInit and ASIOExit, with valid arguments.
std::vector<std::pair<const char *, std::function<ASIOError()>>> callsAfterInit()
{
    static int32_t a, b, c, d;
    static double rate;
    static ASIOClockSource clocks[4];
    static ASIOSamples pos;
    static ASIOTimeStamp stamp;
    static ASIOChannelInfo channel;
    static ASIOBufferInfo buffers[2] = {{0, 0, {nullptr, nullptr}}, {0, 1, {nullptr, nullptr}}};
    static ZeTestHost host;
    return {
        {"ASIOStart", [] { return ASIOStart(); }},
        {"ASIOStop", [] { return ASIOStop(); }},
        {"ASIOGetChannels", [] { return ASIOGetChannels(&a, &b); }},
        {"ASIOGetLatencies", [] { return ASIOGetLatencies(&a, &b); }},
        {"ASIOGetBufferSize", [] { return ASIOGetBufferSize(&a, &b, &c, &d); }},
        {"ASIOCanSampleRate", [] { return ASIOCanSampleRate(48000.0); }},
        {"ASIOGetSampleRate", [] { return ASIOGetSampleRate(&rate); }},
        {"ASIOSetSampleRate", [] { return ASIOSetSampleRate(48000.0); }},
        {"ASIOGetClockSources", [] { a = 4; return ASIOGetClockSources(clocks, &a); }},
        {"ASIOSetClockSource", [] { return ASIOSetClockSource(0); }},
        {"ASIOGetSamplePosition", [] { return ASIOGetSamplePosition(&pos, &stamp); }},
        {"ASIOGetChannelInfo", [] { channel.channel = 0; channel.isInput = 0; return ASIOGetChannelInfo(&channel); }},
        {"ASIOCreateBuffers", [] { return ASIOCreateBuffers(buffers, 2, 512, host.callbacks()); }},
        {"ASIODisposeBuffers", [] { return ASIODisposeBuffers(); }},
        {"ASIOControlPanel", [] { return ASIOControlPanel(); }},
        {"ASIOOutputReady", [] { return ASIOOutputReady(); }},
    };
}

TEST_F(DriverListTest, EveryCallWithoutDriverAnswersNotPresent)
{
    ASIODriverInfo info{};
    EXPECT_EQ(ASIOInit(&info), kAsioNotPresent);
    EXPECT_EQ(ASIOExit(), kAsioNotPresent);
    for (auto &call : callsAfterInit())
        EXPECT_EQ(call.second(), kAsioNotPresent) << call.first;

    // Loaded but not initialised: the driver is never reached.
    auto rig = ZeTestDriverRig::create();
    ZeAsioDriverList::injectTable({rig->entry("Alpha")});
    ZeAsioDriverList list;
    ASSERT_TRUE(list.loadDriver("Alpha"));
    for (auto &call : callsAfterInit())
        EXPECT_EQ(call.second(), kAsioNotPresent) << call.first;
    EXPECT_TRUE(rig->calls().empty());

    // After an exit the calls are refused again.
    ASSERT_EQ(ASIOInit(&info), kAsioOk);
    EXPECT_EQ(ASIOExit(), kAsioOk);
    EXPECT_EQ(ASIOExit(), kAsioNotPresent);
    int32_t in, out;
    EXPECT_EQ(ASIOGetChannels(&in, &out), kAsioNotPresent);
}

TEST_F(DriverListTest, NullArgumentsAreRefusedBeforeTheDriver)
{
    auto rig = ZeTestDriverRig::create();
    ZeAsioDriverList::injectTable({rig->entry("Alpha")});
    ZeAsioDriverList list;
    ASSERT_TRUE(list.loadDriver("Alpha"));
    EXPECT_EQ(ASIOInit(nullptr), kAsioInvalidParameter);
    ASIODriverInfo info{};
    ASSERT_EQ(ASIOInit(&info), kAsioOk);
    rig->clearCalls();
    int32_t x = 0;
    ZeTestHost host;
    ASIOBufferInfo b{0, 0, {nullptr, nullptr}};
    ASIOCallbacks noSwitch = *host.callbacks();
    noSwitch.bufferSwitch = nullptr;
    EXPECT_EQ(ASIOGetChannels(nullptr, &x), kAsioInvalidParameter);
    EXPECT_EQ(ASIOGetLatencies(&x, nullptr), kAsioInvalidParameter);
    EXPECT_EQ(ASIOGetBufferSize(&x, &x, nullptr, &x), kAsioInvalidParameter);
    EXPECT_EQ(ASIOGetSampleRate(nullptr), kAsioInvalidParameter);
    EXPECT_EQ(ASIOCanSampleRate(0.0), kAsioNoClock);
    EXPECT_EQ(ASIOSetSampleRate(-1.0), kAsioNoClock);
    EXPECT_EQ(ASIOGetClockSources(nullptr, &x), kAsioInvalidParameter);
    EXPECT_EQ(ASIOGetSamplePosition(nullptr, nullptr), kAsioInvalidParameter);
    EXPECT_EQ(ASIOGetChannelInfo(nullptr), kAsioInvalidParameter);
    EXPECT_EQ(ASIOCreateBuffers(nullptr, 1, 512, host.callbacks()), kAsioInvalidParameter);
    EXPECT_EQ(ASIOCreateBuffers(&b, 0, 512, host.callbacks()), kAsioInvalidParameter);
    EXPECT_EQ(ASIOCreateBuffers(&b, 1, 512, nullptr), kAsioInvalidParameter);
    EXPECT_EQ(ASIOCreateBuffers(&b, 1, 512, &noSwitch), kAsioInvalidParameter);
    EXPECT_TRUE(rig->calls().empty());
}

TEST(DriverNames, MadeValidFromAnyText)
{
    struct Case {
        std::string in, out;
    } cases[] = {
        {"HDA Intel PCH: ALC892 Analog (hw:0,0)", "HDA Intel PCH - ALC892 Analog (hw:0,0)"},
        {"tab\there", "tab here"},
        {"a:: b", "a - - b"},
        {"end:", "end:"},
        {"", "Unnamed"},
        {std::string(70, 'a'), std::string(63, 'a')},
        // A cut never splits a UTF-8 sequence: 62 bytes and a 2-byte letter.
        {std::string(62, 'a') + "\xc3\xa4" + "b", std::string(62, 'a')},
    };
    for (const Case &c : cases) {
        const std::string made = zeAsioMakeDriverName(c.in);
        EXPECT_EQ(made, c.out) << c.in;
        EXPECT_TRUE(zeAsioIsValidDriverName(made)) << made;
    }
    EXPECT_FALSE(zeAsioIsValidDriverName("A: B"));
    EXPECT_TRUE(zeAsioIsValidDriverName("A:B"));
}

TEST(SampleRoutines, Widen16)
{
    const int16_t in[] = {0x7fff, -1, -32768, 1, 0};
    int32_t buffer[5];
    std::memcpy(buffer, in, sizeof in);
    asioWiden16To32(buffer, 5);
    const int32_t expect[] = {0x7fff0000, -65536, INT32_MIN, 65536, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(buffer[i], expect[i]) << i;
}

TEST(SampleRoutines, Widen24)
{
    const unsigned char in[] = {0xff, 0xff, 0x7f, 0xff, 0xff, 0xff, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00};
    int32_t buffer[4];
    std::memcpy(buffer, in, sizeof in);
    asioWiden24To32(buffer, 4);
    const int32_t expect[] = {0x7fffff00, -256, INT32_MIN, 256};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(buffer[i], expect[i]) << i;
}

TEST(SampleRoutines, ReverseBytes)
{
    struct Case {
        int bytes;
        std::vector<unsigned char> in, out;
    } cases[] = {
        {2, {1, 2, 3, 4}, {2, 1, 4, 3}},
        {3, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 6, 5, 4}},
        {4, {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
        {5, {1, 2, 3, 4, 5}, {1, 2, 3, 4, 5}},
    };
    for (Case &c : cases) {
        std::vector<unsigned char> v = c.in;
        asioReverseBytes(v.data(), static_cast<int32_t>(v.size()) / c.bytes, c.bytes);
        EXPECT_EQ(v, c.out) << c.bytes;
    }
}

TEST(SampleRoutines, TypeTable)
{
    struct Case {
        ASIOSampleType type;
        int bytes;
        bool big, supported;
    } cases[] = {
        {ASIOSTInt16LSB, 2, false, true},     {ASIOSTInt24LSB, 3, false, true},
        {ASIOSTInt32LSB, 4, false, true},     {ASIOSTFloat32LSB, 4, false, true},
        {ASIOSTInt32LSB16, 4, false, true},   {ASIOSTInt32LSB18, 4, false, true},
        {ASIOSTInt32LSB20, 4, false, true},   {ASIOSTInt32LSB24, 4, false, true},
        {ASIOSTInt16MSB, 2, true, true},      {ASIOSTInt24MSB, 3, true, true},
        {ASIOSTInt32MSB, 4, true, true},      {ASIOSTFloat32MSB, 4, true, true},
        {ASIOSTInt32MSB16, 4, true, true},    {ASIOSTInt32MSB18, 4, true, true},
        {ASIOSTInt32MSB20, 4, true, true},    {ASIOSTInt32MSB24, 4, true, true},
        {ASIOSTFloat64LSB, 8, false, false},  {ASIOSTFloat64MSB, 8, true, false},
        {ASIOSTDSDInt8LSB1, 1, false, false}, {ASIOSTDSDInt8NER8, 1, false, false},
        {static_cast<ASIOSampleType>(999), 0, false, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(asioSampleBytes(c.type), c.bytes) << c.type;
        EXPECT_EQ(asioSampleIsBigEndian(c.type), c.big) << c.type;
        EXPECT_EQ(asioSampleIsSupported(c.type), c.supported) << c.type;
    }
}

TEST(SampleRoutines, SplitHalves)
{
    for (int64_t v : {int64_t(0), int64_t(1), int64_t(0x123456789abLL), int64_t(-5)})
        EXPECT_EQ(asioToInt64(asioFromInt64(v)), v);
    const ASIOSamples s = asioFromInt64(0x100000002LL);
    EXPECT_EQ(s.hi, 1u);
    EXPECT_EQ(s.lo, 2u);
}

} // namespace
