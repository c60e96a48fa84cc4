#include "app/TinnitusSetup.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>

#include "app/TinnitusMainOutput.h"
#include "app/TinnitusProcess.h"
#include "app/TinnitusWindow.h"
#include "audio/ZeAbstractAudio.h"
#include "audio/ZeAudioSys.h"
#include "audio/ZeMediaDevice.h"
#include "core/ZeSettings.h"

namespace {
const QString kMainOutputKey = QStringLiteral("audio/mainOutput");
}

TinnitusSetup::TinnitusSetup(QWidget *parent) : QDialog(parent)
{
    m_driverList = new QComboBox(this);
    m_driverList->setObjectName(QStringLiteral("drivers"));
    m_driverList->setGeometry(20, 40, 311, 21);
    showCurrentDriver();
    connect(m_driverList, &QComboBox::textActivated, this, &TinnitusSetup::asioDeviceSelected);
    auto *driverLabel = new QLabel(tr("Audio Device"), this);
    driverLabel->setGeometry(20, 20, 121, 16);

    m_outputList = new QComboBox(this);
    m_outputList->setObjectName(QStringLiteral("outputs"));
    m_outputList->setGeometry(20, 90, 311, 21);
    connect(m_outputList, &QComboBox::currentTextChanged, this, &TinnitusSetup::audioOutputCurrentIndexChanged);
    auto *outputLabel = new QLabel(tr("Output"), this);
    outputLabel->setGeometry(20, 70, 121, 16);

    m_panelButton = new QPushButton(tr("Control Panel"), this);
    m_panelButton->setObjectName(QStringLiteral("controlPanel"));
    m_panelButton->setGeometry(20, 140, 311, 23);
    // Not the dialog's default button: Return must not open a driver's panel.
    m_panelButton->setAutoDefault(false);
    connect(m_panelButton, &QPushButton::clicked, this, &TinnitusSetup::controlPanelClicked);
    updatePanelButton();

    fillOutputs();
    const QString stored = ZeSettings().value(kMainOutputKey).toString();
    if (!stored.isEmpty())
        applyMainOutput(stored);

    // Cheap looks at the audio system's state, only while the dialog is open.
    m_follow = new QTimer(this);
    connect(m_follow, &QTimer::timeout, this, &TinnitusSetup::followAudio);
    m_follow->start(200);
}

void TinnitusSetup::followAudio()
{
    ZeAudioSys *sys = ZeAudioSys::instance();
    if (!sys || !sys->backend() || sys->backend()->isOpening())
        return;
    ZeAbstractAudio *backend = sys->backend();
    if (backend->driverNames() == m_shownDrivers && backend->currentDriverName() == m_shownDriver
        && sys->isOpen() == m_shownOpen)
        return;
    const bool outputsChanged = backend->currentDriverName() != m_shownDriver || sys->isOpen() != m_shownOpen;
    showCurrentDriver();
    if (outputsChanged)
        fillOutputs();
}

TinnitusSetup::~TinnitusSetup() = default;

void TinnitusSetup::showCurrentDriver()
{
    const QSignalBlocker blocker(m_driverList);
    m_driverList->clear();
    ZeAudioSys *sys = ZeAudioSys::instance();
    updatePanelButton();
    if (!sys || !ZeMediaDevices::instance() || !sys->backend())
        return;
    const QString current = sys->backend()->currentDriverName();
    const QStringList names = sys->backend()->driverNames();
    m_driverList->addItems(names);
    m_driverList->setCurrentIndex(names.indexOf(current));
    m_shownDrivers = names;
    m_shownDriver = current;
    m_shownOpen = sys->isOpen();
}

void TinnitusSetup::updatePanelButton()
{
    // Only a driver with a panel of its own gets a button that does something.
    ZeAudioSys *sys = ZeAudioSys::instance();
    if (m_panelButton)
        m_panelButton->setEnabled(sys && sys->backend() && sys->backend()->hasControlPanel());
}

void TinnitusSetup::fillOutputs()
{
    // Filling applies the chosen output once, at the end, not per entry.
    m_filling = true;
    {
        const QSignalBlocker blocker(m_outputList);
        m_outputList->clear();
        const QString stored = ZeSettings().value(kMainOutputKey).toString();
        QStringList names;
        if (ZeMediaDevices *devices = ZeMediaDevices::instance())
            names = devices->outputChannelNames(1, QStringList());
        m_outputList->addItems(names);
        const int index = names.indexOf(stored);
        m_outputList->setCurrentIndex(index >= 0 ? index : (names.isEmpty() ? -1 : 0));
    }
    m_filling = false;
    if (m_outputList->count() > 0)
        applyMainOutput(m_outputList->currentText());
}

void TinnitusSetup::audioOutputCurrentIndexChanged(const QString &name)
{
    if (!m_filling)
        applyMainOutput(name);
}

void TinnitusSetup::asioDeviceSelected(const QString &name)
{
    ZeAudioSys *sys = ZeAudioSys::instance();
    if (!sys || !sys->backend())
        return;
    const QString previous = sys->backend()->currentDriverName();
    // The shown driver chosen again is tried again when it does not play
    // (its sound server went away, say); one that plays is left alone.
    const bool act = name != previous || !sys->isOpen();
    const auto change = [&] {
        // A failed switch falls back to what worked; one that answers
        // later does so itself.
        if (act && !sys->setDriver(name) && !sys->backend()->isOpening() && !previous.isEmpty()
            && sys->backend()->currentDriverName() != previous)
            sys->setDriver(previous);
        showCurrentDriver();
        fillOutputs();
    };
    // What plays fades out before the old driver closes and in again on the
    // new one, its main output already in place.
    auto *window = qobject_cast<TinnitusWindow *>(parentWidget());
    TinnitusProcess *process = window ? window->process() : nullptr;
    if (process && act)
        process->changeAudioSetup(change);
    else
        change();
}

void TinnitusSetup::controlPanelClicked()
{
    if (ZeAudioSys *sys = ZeAudioSys::instance())
        if (ZeAbstractAudio *backend = sys->backend())
            backend->showControlPanel();
}
