#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

class IGuiPanelItemHandler;

// A widget that builds one named block of skinned controls from an XML
// layout and binds them to the values of its item handler. Built hidden;
// each load adds its block's controls and fixes the panel to their extent.
class ZeGuiPanel : public QWidget
{
    Q_OBJECT
public:
    // Hostile-layout limits: bigger documents and further items are refused
    // or left out (nesting and attributes are bounded like every document's).
    static constexpr int MaxDocumentBytes = 4 * 1024 * 1024;
    static constexpr int MaxItemsPerBlock = 4096;
    static constexpr int MaxTemplatesPerLoad = 4096;

    explicit ZeGuiPanel(IGuiPanelItemHandler *handler, QWidget *parent = nullptr,
                        Qt::WindowFlags flags = Qt::WindowFlags());
    ~ZeGuiPanel() override;

    // True when the named block was found. ":/" names are embedded layouts.
    virtual bool loadPanel(const QString &fileName, const QString &objectName, bool show);
    virtual bool loadPanelFromData(const QByteArray &document, const QString &objectName, bool show);

    // Moves (and, where they can, scales) the controls to the panel's new
    // size, once per load; only when scaling is switched on.
    void rescale();
    void setScalingEnabled(bool on) { m_scalingEnabled = on; }
    bool isScalingEnabled() const { return m_scalingEnabled; }
    double scale() const { return m_scale; }
    int baseWidth() const { return m_baseWidth; }
    int baseHeight() const { return m_baseHeight; }
    IGuiPanelItemHandler *handler() const { return m_handler; }
    // The controls made by the last load, in creation order.
    QList<QWidget *> controls() const;

    // Drops the one cached layout file and the item registry with its templates.
    static void clearCache();
    // Which file the layout cache holds (empty when none).
    static QString cachedFileName();

public slots:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct GeometryRecord
    {
        QPointer<QWidget> control;
        QRect geometry;
    };

    const GeometryRecord *recordFor(const QWidget *control) const;

    int m_baseWidth = -1;
    int m_baseHeight = -1;
    QList<GeometryRecord> m_records;
    double m_scale = 1.0;
    IGuiPanelItemHandler *m_handler;
    bool m_scalingEnabled = false;
    bool m_rescaled = false;
};
