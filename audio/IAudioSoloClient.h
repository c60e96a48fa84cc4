#pragma once

class ZeAudioSoloServer;

// A participant in solo and mute. Clients register with the process-wide
// solo server when they are built (if one exists) and leave it when they go.
// The server changes a client only through setMuted/setSoloed, with the
// client marked busy, and ignores requests from a busy client: that stops
// the echo of the client's own value change.
class IAudioSoloClient
{
public:
    IAudioSoloClient();
    virtual ~IAudioSoloClient();
    IAudioSoloClient(const IAudioSoloClient &) = delete;
    IAudioSoloClient &operator=(const IAudioSoloClient &) = delete;

    virtual void setMuted(bool muted) = 0;
    virtual void setSoloed(bool soloed) = 0;
    virtual void requestMute(bool mute);
    virtual void requestSolo(bool solo);
    // An exempt client is skipped by clearSolos and clearMutes.
    virtual bool isExempt() const { return false; }

    bool isClientMuted() const { return m_muted; }
    bool isClientSoloed() const { return m_soloed; }
    bool savedMute() const { return m_savedMute; }
    bool isBusy() const { return m_busy; }
    ZeAudioSoloServer *soloServer() const { return m_server; }

private:
    friend class ZeAudioSoloServer;
    bool m_muted = false;
    bool m_soloed = false;
    bool m_savedMute = false;
    bool m_busy = false;
    ZeAudioSoloServer *m_server = nullptr;
};
