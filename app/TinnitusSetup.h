#pragma once

#include <QDialog>
#include <QStringList>

class QComboBox;
class QPushButton;
class QTimer;

// The audio setup: the driver, the output of the mixer's main channel and
// the driver's control panel. Every choice takes effect at once.
class TinnitusSetup : public QDialog
{
    Q_OBJECT
public:
    explicit TinnitusSetup(QWidget *parent = nullptr);
    ~TinnitusSetup() override;

    void fillOutputs();
    QComboBox *driverList() const { return m_driverList; }
    QComboBox *outputList() const { return m_outputList; }
    QPushButton *controlPanelButton() const { return m_panelButton; }

public slots:
    void audioOutputCurrentIndexChanged(const QString &name);
    void asioDeviceSelected(const QString &name);
    void controlPanelClicked();

private:
    void showCurrentDriver();
    void updatePanelButton();
    // Follows what the audio system does meanwhile: a driver that answers
    // later, a list of drivers that arrives.
    void followAudio();

    QComboBox *m_driverList = nullptr;
    QComboBox *m_outputList = nullptr;
    QPushButton *m_panelButton = nullptr;
    bool m_filling = false;
    QTimer *m_follow = nullptr;
    QStringList m_shownDrivers;
    QString m_shownDriver;
    bool m_shownOpen = false;
};
