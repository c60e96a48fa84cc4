/*
 * Relays mute and solo requests to clients that register themselves for their lifetime. The first
 * solo saves each client's mute and mutes the others; when the last solo ends, the saved mutes
 * come back. While a solo is active, mute requests are turned into solo changes. Callbacks may add
 * or remove clients, so the loops that call them walk a copy of the list.
 */
#include "audio/ZeAudioSoloServer.h"

IAudioSoloClient::IAudioSoloClient()
{
    if (ZeAudioSoloServer *server = ZeAudioSoloServer::instance()) {
        m_server = server;
        server->addClient(this);
    }
}

IAudioSoloClient::~IAudioSoloClient()
{
    if (m_server)
        m_server->removeClient(this);
}

void IAudioSoloClient::requestMute(bool mute)
{
    if (m_server)
        m_server->requestMute(this, mute);
}

void IAudioSoloClient::requestSolo(bool solo)
{
    if (m_server)
        m_server->setSolo(this, solo);
}

ZeAudioSoloServer::ZeAudioSoloServer(ZeObject *owner)
    : ZeObject(QStringLiteral("ZeAudioSoloServer"), owner), ZeSingleton<ZeAudioSoloServer>(this)
{
}

ZeAudioSoloServer::~ZeAudioSoloServer()
{
    // Clients that outlive the server must not call into it.
    for (IAudioSoloClient *client : m_clients)
        client->m_server = nullptr;
}

// Makes no callback, as it runs from the client's base constructor, before any override is in
// place. A client that joins during a solo is therefore not muted by it.
void ZeAudioSoloServer::addClient(IAudioSoloClient *client)
{
    if (!client)
        return;
    m_clients.append(client);
    client->m_server = this;
}

void ZeAudioSoloServer::removeClient(IAudioSoloClient *client)
{
    if (!client)
        return;
    m_clients.removeAll(client);
    // The leaving client is no longer called: it may be half destroyed.
    if (m_soloActive && client->m_soloed && !anotherSoloed(client)) {
        client->m_soloed = false;
        restoreMutes();
    }
}

void ZeAudioSoloServer::callMuted(IAudioSoloClient *client, bool muted)
{
    // The old value is put back rather than false, so a nested call to the same client does not
    // lift the outer call's guard. While the flag is set, the client's own requests are dropped.
    const bool wasBusy = client->m_busy;
    client->m_busy = true;
    client->setMuted(muted);
    client->m_busy = wasBusy;
}

void ZeAudioSoloServer::callSoloed(IAudioSoloClient *client, bool soloed)
{
    const bool wasBusy = client->m_busy;
    client->m_busy = true;
    client->setSoloed(soloed);
    client->m_busy = wasBusy;
}

bool ZeAudioSoloServer::anotherSoloed(const IAudioSoloClient *client) const
{
    for (const IAudioSoloClient *c : m_clients)
        if (c != client && c->m_soloed)
            return true;
    return false;
}

void ZeAudioSoloServer::restoreMutes()
{
    const QList<IAudioSoloClient *> clients = m_clients; // callbacks may change the list
    for (IAudioSoloClient *c : clients) {
        // The pointer is only compared until it is known to be registered; a callback may have
        // destroyed the client.
        if (!m_clients.contains(c))
            continue;
        c->m_muted = c->m_savedMute;
        callSoloed(c, false);
        callMuted(c, c->m_muted);
    }
    m_soloActive = false;
}

void ZeAudioSoloServer::requestMute(IAudioSoloClient *client, bool mute)
{
    if (!client || client->m_busy)
        return;
    if (m_soloActive) {
        // During a solo, unmuting a client adds it to the solo and muting takes it out.
        setSolo(client, !mute);
        return;
    }
    client->m_savedMute = client->m_muted = mute;
    callMuted(client, mute);
}

void ZeAudioSoloServer::setSolo(IAudioSoloClient *client, bool solo)
{
    if (!client || client->m_busy)
        return;
    if (!m_soloActive && solo) {
        // Every mute is saved before the next loop overwrites it: if B was muted when A goes solo,
        // B is muted again afterwards.
        const QList<IAudioSoloClient *> clients = m_clients;
        for (IAudioSoloClient *c : clients)
            c->m_savedMute = c->m_muted;
        for (IAudioSoloClient *c : clients) {
            if (c == client || !m_clients.contains(c))
                continue;
            c->m_muted = true;
            callMuted(c, true);
            callSoloed(c, false);
        }
        m_soloActive = true;
    } else if (m_soloActive && !solo && !anotherSoloed(client)) {
        restoreMutes();
    }
    client->m_soloed = solo;
    callSoloed(client, solo);
    // With A and B soloed, releasing A mutes it because B still holds the solo; releasing B then
    // restores everyone, and the saved mute stands.
    if (solo)
        callMuted(client, false);
    else if (m_soloActive)
        callMuted(client, true);
}

void ZeAudioSoloServer::clearSolos()
{
    if (!m_soloActive)
        return;
    const QList<IAudioSoloClient *> clients = m_clients;
    // Exempt clients keep their solo, and with it the solo state. The flag is checked each time
    // because releasing the last solo ends it midway.
    for (IAudioSoloClient *c : clients)
        if (m_soloActive && m_clients.contains(c) && c->m_soloed && !c->isExempt())
            setSolo(c, false);
}

void ZeAudioSoloServer::clearMutes()
{
    // During a solo the mutes come from the solo itself and go when it ends.
    if (m_soloActive)
        return;
    const QList<IAudioSoloClient *> clients = m_clients;
    for (IAudioSoloClient *c : clients) {
        if (!m_clients.contains(c) || !c->m_muted || c->isExempt())
            continue;
        c->m_muted = c->m_savedMute = false;
        callMuted(c, false);
    }
}
