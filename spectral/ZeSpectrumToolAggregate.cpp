#include "spectral/ZeSpectrumToolAggregate.h"

#include "audio/ZeAudioSys.h"
#include "core/QGuiValue.h"
#include "spectral/ZeSpectrum.h"
#include "spectral/ZeSpectrumSources.h"
#include "spectral/ZeSpectrumTool.h"

ZeSpectrumToolAggregate::ZeSpectrumToolAggregate(bool makeTools, ZeMediaDevice *device, ZeObject *owner)
    : ZeAudioProcess(device, owner)
{
    setTypeName(QStringLiteral("ZeSpectrumToolAggregate"));
    setProcessName(QStringLiteral("Spectrum Tool Aggregate"));
    setProducesSpectrum(true);
    setBusType(2, 0);
    if (!makeTools)
        return;
    for (int side = 0; side < 2; ++side) {
        auto *tool = new ZeSpectrumTool(nullptr, owner);
        attachTool(tool);
        addChild(tool);
        (side == 0 ? m_leftTool : m_rightTool) = tool;
        if (QGuiValue *right = tool->valueById(ZeSpectrumTool::RightToolId))
            right->setValue(side == 0 ? 0.0 : 1.0);
    }
    publishTools(false); // not in any graph yet
}

ZeSpectrumToolAggregate::~ZeSpectrumToolAggregate()
{
    removeAllSources(-1);
    // The tools are ours: without this they would outlive the aggregate and
    // keep pulling a deleted source.
    const QList<ZeNode *> kids = children();
    for (ZeNode *child : kids) {
        auto *tool = qobject_cast<ZeSpectrumTool *>(child);
        if (!tool)
            continue;
        tool->removeAllSources(-1);
        removeChild(tool);
        if (!ownsChildren())
            tool->release();
    }
    m_leftTool.clear();
    m_rightTool.clear();
    publishTools(false); // locked: no cycle of ours runs any more
}

void ZeSpectrumToolAggregate::publishTools(bool bracket)
{
    ZeAudioSys *sys = bracket ? m_audioSystem : nullptr;
    if (sys)
        sys->beginChange();
    m_audioLeft.store(m_leftTool.data(), std::memory_order_release);
    m_audioRight.store(m_rightTool.data(), std::memory_order_release);
    if (sys)
        sys->endChange();
}

void ZeSpectrumToolAggregate::detachDepartedProcess(IAudioNotifyReceiver *departed)
{
    // A tool on its way out is dropped before any of it is freed.
    auto *p = static_cast<IAudioNotifyReceiver *>(m_audioLeft.load(std::memory_order_relaxed));
    auto *q = static_cast<IAudioNotifyReceiver *>(m_audioRight.load(std::memory_order_relaxed));
    if (departed && (departed == p || departed == q)) {
        if (departed == p)
            m_leftTool.clear();
        if (departed == q)
            m_rightTool.clear();
        publishTools(true);
    }
    ZeAudioProcess::detachDepartedProcess(departed);
}

void ZeSpectrumToolAggregate::attachTool(ZeSpectrumTool *tool)
{
    tool->addSource(this, false, 0);
}

void ZeSpectrumToolAggregate::connectTools()
{
    m_leftTool.clear();
    m_rightTool.clear();
    const QList<ZeNode *> kids = children();
    for (ZeNode *child : kids) {
        if (child->typeName() != QLatin1String("ZeSpectrumTool"))
            continue;
        auto *tool = qobject_cast<ZeSpectrumTool *>(child);
        if (!tool)
            continue;
        attachTool(tool);
        const QGuiValue *right = tool->valueById(ZeSpectrumTool::RightToolId);
        if (right && right->value() > 0.0)
            m_rightTool = tool;
        else
            m_leftTool = tool;
    }
    publishTools(true);
}

void ZeSpectrumToolAggregate::setFrameCount(int count)
{
    for (ZeSpectrumTool *tool : {m_leftTool.data(), m_rightTool.data()})
        if (tool)
            tool->setFrameCount(count);
}

void ZeSpectrumToolAggregate::loadCompleted()
{
    ZeAudioProcess::loadCompleted();
    connectTools();
}

ZeSpectrum *ZeSpectrumToolAggregate::outputSpectrum(int channel, int)
{
    // A tool pulling its source gets the frame of its own side, as its
    // channel 0 only: the aggregate hands out nothing but the tools' first
    // frame, so shaping a second copy would be wasted work.
    if (m_leftRunning)
        return channel == 0 ? m_capturedLeft : nullptr;
    if (m_rightRunning)
        return channel == 0 ? m_capturedRight : nullptr;
    // A side that had no input this cycle hands out nothing, so a renderer
    // goes silent instead of repeating the tool's last frame.
    // The plain pointers, never the guarded ones: this runs on the audio thread.
    ZeSpectrumTool *left = m_audioLeft.load(std::memory_order_acquire);
    ZeSpectrumTool *right = m_audioRight.load(std::memory_order_acquire);
    if (channel == 0 && left && m_capturedLeft)
        return left->outputSpectrum(0, 0);
    if (channel == 1 && right && m_capturedRight)
        return right->outputSpectrum(0, 0);
    return nullptr;
}

bool ZeSpectrumToolAggregate::keepsSilence() const
{
    const ZeSpectrumTool *left = m_audioLeft.load(std::memory_order_acquire);
    const ZeSpectrumTool *right = m_audioRight.load(std::memory_order_acquire);
    return (!left || left->keepsSilence()) && (!right || right->keepsSilence());
}

bool ZeSpectrumToolAggregate::process()
{
    if (m_leftRunning || m_rightRunning)
        return true;
    if (!beginCycle())
        return hasOutput();

    m_capturedLeft = nullptr;
    m_capturedRight = nullptr;
    pullSpectrumSources(*this, [this](ZeAudioProcess *source) {
        m_capturedLeft = source->outputSpectrum(0, 0);
        if (source->channelCount() > 1)
            m_capturedRight = source->outputSpectrum(1, 0);
    });

    if (ZeSpectrumTool *left = m_audioLeft.load(std::memory_order_acquire)) {
        m_leftRunning = true;
        left->process();
        m_leftRunning = false;
    }
    if (ZeSpectrumTool *right = m_audioRight.load(std::memory_order_acquire)) {
        m_rightRunning = true;
        right->process();
        m_rightRunning = false;
    }
    return endCycle(true);
}
