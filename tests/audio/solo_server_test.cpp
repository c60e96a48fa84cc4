#include <gtest/gtest.h>

#include <memory>

#include "audio/ZeAudioSoloServer.h"

namespace {

// A client that behaves like a channel: its shown mute and solo follow the
// server's calls and echo back as requests, as a value change would.
class Strip : public IAudioSoloClient
{
public:
    void setMuted(bool m) override
    {
        shownMute = m;
        ++calls;
        requestMute(m); // the echo; ignored while busy
    }
    void setSoloed(bool s) override
    {
        shownSolo = s;
        ++calls;
        requestSolo(s);
    }
    bool isExempt() const override { return exempt; }
    bool shownMute = false;
    bool shownSolo = false;
    bool exempt = false;
    int calls = 0;
};

class Solo : public ::testing::Test
{
protected:
    void SetUp() override
    {
        server = new ZeAudioSoloServer;
        a = std::make_unique<Strip>();
        b = std::make_unique<Strip>();
        c = std::make_unique<Strip>();
    }
    void TearDown() override
    {
        a.reset();
        b.reset();
        c.reset();
        server->release();
    }
    void expectMutes(bool ma, bool mb, bool mc)
    {
        EXPECT_EQ(a->shownMute, ma);
        EXPECT_EQ(b->shownMute, mb);
        EXPECT_EQ(c->shownMute, mc);
    }
    ZeAudioSoloServer *server = nullptr;
    std::unique_ptr<Strip> a, b, c;
};

TEST_F(Solo, ClientsRegisterAndLeave)
{
    EXPECT_EQ(ZeAudioSoloServer::instance(), server);
    EXPECT_EQ(server->typeName(), "ZeAudioSoloServer");
    ASSERT_EQ(server->clients().size(), 3);
    EXPECT_EQ(a->soloServer(), server);
    b.reset();
    EXPECT_EQ(server->clients().size(), 2);
    EXPECT_FALSE(server->clients().contains(nullptr));
}

TEST_F(Solo, FirstSoloMutesOthersAndLastReleaseRestores)
{
    a->requestMute(true); // A's own mute, from before any solo
    expectMutes(true, false, false);
    EXPECT_TRUE(a->savedMute());

    b->requestSolo(true);
    EXPECT_TRUE(server->isSoloActive());
    expectMutes(true, false, true);
    EXPECT_TRUE(b->shownSolo);

    c->requestSolo(true); // a second solo unmutes C, A stays muted
    expectMutes(true, false, false);
    EXPECT_TRUE(c->shownSolo);

    b->requestSolo(false); // C still soloed: B goes back to muted
    expectMutes(true, true, false);
    EXPECT_TRUE(server->isSoloActive());

    c->requestSolo(false); // last solo released
    EXPECT_FALSE(server->isSoloActive());
    expectMutes(true, false, false);
    EXPECT_FALSE(a->shownSolo || b->shownSolo || c->shownSolo);
    EXPECT_TRUE(a->savedMute());
    EXPECT_FALSE(b->savedMute());
}

TEST_F(Solo, MuteDuringSoloSolosInstead)
{
    b->requestSolo(true);
    a->requestMute(false); // unmuting A while solo is active solos it
    EXPECT_TRUE(a->isClientSoloed());
    expectMutes(false, false, true);
    b->requestMute(true); // muting B unsolos it
    EXPECT_FALSE(b->isClientSoloed());
    expectMutes(false, true, true);
    a->requestSolo(false);
    EXPECT_FALSE(server->isSoloActive());
    expectMutes(false, false, false);
}

TEST_F(Solo, LeavingSoloedClientRestoresMutes)
{
    c->requestMute(true);
    b->requestSolo(true);
    expectMutes(true, false, true);
    b.reset(); // destroyed while soloed
    EXPECT_FALSE(server->isSoloActive());
    EXPECT_FALSE(a->shownMute);
    EXPECT_TRUE(c->shownMute) << "C's own mute from before the solo stays";

    // Leaving by being taken off the list (a kind change) does the same.
    a->requestSolo(true);
    EXPECT_TRUE(c->shownMute);
    server->removeClient(a.get());
    EXPECT_FALSE(server->isSoloActive());
    EXPECT_TRUE(c->shownMute);
    EXPECT_FALSE(a->isClientSoloed());

    // Another soloed client keeps the solo going.
    Strip d;
    Strip e;
    d.requestSolo(true);
    e.requestSolo(true);
    server->removeClient(&d);
    EXPECT_TRUE(server->isSoloActive());
    EXPECT_TRUE(c->shownMute);
    e.requestSolo(false);
    EXPECT_FALSE(server->isSoloActive());
}

TEST_F(Solo, ClearSolosAndMutesSkipExemptClients)
{
    b->requestSolo(true);
    c->requestSolo(true);
    c->exempt = true;
    server->clearSolos();
    EXPECT_FALSE(b->isClientSoloed());
    EXPECT_TRUE(c->isClientSoloed());
    EXPECT_TRUE(server->isSoloActive());
    server->clearMutes(); // nothing while solo is active
    EXPECT_TRUE(a->shownMute);
    c->exempt = false;
    server->clearSolos();
    EXPECT_FALSE(server->isSoloActive());

    a->requestMute(true);
    b->requestMute(true);
    b->exempt = true;
    server->clearMutes();
    EXPECT_FALSE(a->shownMute);
    EXPECT_FALSE(a->savedMute());
    EXPECT_TRUE(b->shownMute);
}

TEST_F(Solo, BusyClientsAreIgnored)
{
    // The echo of each call comes back while the client is busy; one call
    // per change proves it was ignored rather than repeated.
    b->requestSolo(true);
    EXPECT_EQ(a->calls, 2); // setMuted(true), setSoloed(false)
    EXPECT_EQ(b->calls, 2); // setSoloed(true), setMuted(false)
}

TEST(SoloServerLifetime, ClientsWithoutServerAndOutlivingIt)
{
    Strip lonely; // no server exists
    EXPECT_EQ(lonely.soloServer(), nullptr);
    lonely.requestSolo(true);
    lonely.requestMute(true);
    EXPECT_EQ(lonely.calls, 0);

    ZeAudioSoloServer *server = new ZeAudioSoloServer;
    auto strip = std::make_unique<Strip>();
    server->release();
    EXPECT_EQ(ZeAudioSoloServer::instance(), nullptr);
    EXPECT_EQ(strip->soloServer(), nullptr);
    strip->requestSolo(true); // must not reach the deleted server
    strip.reset();
}

} // namespace
