#pragma once

#include <QList>

#include "audio/IAudioSoloClient.h"
#include "core/ZeObject.h"

// Coordinates solo and mute among all clients: the first solo mutes every
// other client and remembers each one's own mute, the last solo released
// (or the last soloed client leaving) restores them. GUI thread only.
class ZeAudioSoloServer : public ZeObject, public ZeSingleton<ZeAudioSoloServer>
{
public:
    explicit ZeAudioSoloServer(ZeObject *owner = nullptr);
    ~ZeAudioSoloServer() override;

    virtual void requestMute(IAudioSoloClient *client, bool mute);
    virtual void setSolo(IAudioSoloClient *client, bool solo);
    virtual void clearSolos();
    virtual void clearMutes();

    void addClient(IAudioSoloClient *client);
    // Removes every occurrence; when the client was the last soloed one,
    // the others get their own mutes back.
    void removeClient(IAudioSoloClient *client);

    bool isSoloActive() const { return m_soloActive; }
    const QList<IAudioSoloClient *> &clients() const { return m_clients; }

private:
    void callMuted(IAudioSoloClient *client, bool muted);
    void callSoloed(IAudioSoloClient *client, bool soloed);
    bool anotherSoloed(const IAudioSoloClient *client) const;
    void restoreMutes();

    QList<IAudioSoloClient *> m_clients;
    bool m_soloActive = false;
};
