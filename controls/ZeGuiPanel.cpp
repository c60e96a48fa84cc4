/*
 * Builds the controls of one named layout block as children of an initially hidden panel and sizes
 * the panel to fit them. A file load only obtains the bytes; the in-memory load parses them, hands
 * templates to the item registry, creates the controls and records their geometry. A later resize
 * computes scaled positions from those records, so rescaling has an effect only after a load. The
 * cached file and the registry are static state shared by all panels.
 */
#include "controls/ZeGuiPanel.h"

#include "core/ZeUtilities.h"

#include <QDomDocument>
#include <QFile>
#include <QMetaMethod>
#include <QResizeEvent>

#include <cmath>

#include "controls/ZeGuiPanelItem.h"
#include "core/IGuiPanelItemHandler.h"
#include "core/ZeNode.h"

namespace {
struct LayoutCache
{
    QString fileName;
    QByteArray contents;
};

LayoutCache &layoutCache()
{
    static LayoutCache cache;
    return cache;
}

// The next element after `e` in document order that lies inside `root`.
QDomElement nextInside(const QDomElement &root, const QDomElement &e)
{
    QDomElement child = e.firstChildElement();
    if (!child.isNull())
        return child;
    // A leaf climbs until some ancestor has a next sibling; reaching `root` ends the walk, so
    // nothing after `root` is visited. For root(a(b), c) the order is a, b, c, then null.
    QDomElement at = e;
    while (!at.isNull() && at != root) {
        QDomElement sibling = at.nextSiblingElement();
        if (!sibling.isNull())
            return sibling;
        at = at.parentNode().toElement();
    }
    return QDomElement();
}

// Elements named `tag` below `root`, at any depth, in document order.
QList<QDomElement> elementsBelow(const QDomElement &root, const QString &tag, int limit)
{
    QList<QDomElement> found;
    for (QDomElement e = nextInside(root, root); !e.isNull() && found.size() < limit; e = nextInside(root, e)) {
        if (e.tagName() == tag)
            found.append(e);
    }
    return found;
}

// Halves go up below zero too: 2.5 gives 3 and -2.5 gives -2, where std::round would give -3.
int roundHalfUp(double v) { return int(std::floor(v + 0.5)); }
} // namespace

ZeGuiPanel::ZeGuiPanel(IGuiPanelItemHandler *handler, QWidget *parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_handler(handler)
{
    // An explicit hide keeps the panel hidden even when its parent is shown.
    hide();
}

ZeGuiPanel::~ZeGuiPanel() = default;

QString ZeGuiPanel::cachedFileName() { return layoutCache().fileName; }

void ZeGuiPanel::clearCache()
{
    layoutCache() = LayoutCache();
    deletePanelItemPrototypes(panelItemRegistry());
}

QList<QWidget *> ZeGuiPanel::controls() const
{
    QList<QWidget *> list;
    for (const GeometryRecord &record : m_records) {
        if (record.control)
            list.append(record.control.data());
    }
    return list;
}

bool ZeGuiPanel::loadPanel(const QString &fileName, const QString &objectName, bool show)
{
    LayoutCache &cache = layoutCache();
    if (fileName == cache.fileName)
        return loadPanelFromData(cache.contents, objectName, show);
    // A layout from a folder may be anything: only a regular file is read
    // (a FIFO would block the open for ever).
    QFile file(fileName);
    if (openRegularFile(file) != ZeFileOpen::Opened)
        return false;
    // One byte more than allowed tells an oversized file from a full one.
    const QByteArray bytes = file.read(qint64(MaxDocumentBytes) + 1);
    if (bytes.size() > MaxDocumentBytes)
        return false;
    // The first file read stays cached until clearCache(), so later changes to it on disk go
    // unseen. Any other file is read again on each load.
    if (cache.fileName.isEmpty()) {
        cache.fileName = fileName;
        cache.contents = bytes;
    }
    return loadPanelFromData(bytes, objectName, show);
}

bool ZeGuiPanel::loadPanelFromData(const QByteArray &document, const QString &objectName, bool show)
{
    // Layouts pass the gate of every document read: bounded nesting (too
    // deep a tree overflows the stack when it is torn down), no DTD (entity
    // expansion), UTF-8 only.
    QDomDocument dom;
    if (!ZeNode::parseDocument(document, QStringLiteral("panel"), dom, MaxDocumentBytes))
        return false;
    const QDomElement root = dom.documentElement();
    if (root.isNull())
        return false;
    const QDomElement panelElement = root.firstChildElement(QStringLiteral("ZeGuiPanel"));
    if (panelElement.isNull())
        return false;

    // The early returns above leave the previous records and size untouched. From here on they are
    // replaced, even if the block turns out to be missing.
    m_records.clear();
    QList<ZeGuiPanelItem *> &registry = panelItemRegistry();
    registerPanelItemTypes(registry);

    // Templates come from the whole panel element before any item is built, so an item may use a
    // template written after it.
    const QList<QDomElement> templates =
        elementsBelow(panelElement, QStringLiteral("guiObject"), MaxTemplatesPerLoad);
    for (const QDomElement &definition : templates) {
        const QString type = definition.attribute(QStringLiteral("type"));
        const QString name = definition.attribute(QStringLiteral("name"));
        for (ZeGuiPanelItem *prototype : registry) {
            if (prototype->typeName() == type) {
                prototype->defineTemplate(name, definition);
                break;
            }
        }
    }

    QDomElement block;
    for (QDomElement e = nextInside(panelElement, panelElement); !e.isNull(); e = nextInside(panelElement, e)) {
        if (e.tagName() == QLatin1String("object") && e.attribute(QStringLiteral("name")) == objectName) {
            block = e;
            break;
        }
    }

    bool found = false;
    if (!block.isNull()) {
        found = true;
        const QList<QDomElement> items = elementsBelow(block, QStringLiteral("item"), MaxItemsPerBlock);
        for (const QDomElement &item : items) {
            if (m_handler && m_handler->handlesItem(item))
                continue;
            const QString condition = item.attribute(QStringLiteral("condition"), QStringLiteral("any"));
            // Without a handler, only items whose condition is "any" or absent are built.
            if (condition != QLatin1String("any") && (!m_handler || !m_handler->conditionMet(condition)))
                continue;
            const QString type = item.attribute(QStringLiteral("type"));
            ZeGuiPanelItem *maker = nullptr;
            for (ZeGuiPanelItem *prototype : registry) {
                maker = prototype->findItem(type);
                if (maker)
                    break;
            }
            if (!maker)
                continue;
            QWidget *control = maker->createWidget(this, m_handler, item);
            if (control)
                m_records.append(GeometryRecord{control, control->geometry()});
        }
    }

    // The extent (not the far corner) of the children that were shown: a
    // control that its item leaves unshown appears with the panel but does
    // not size it.
    QRect extent;
    // Controls 40 wide at x 10 and x 60 give an extent of 90, not 100. With no shown control the
    // extent is null and the panel becomes 0 by 0.
    const QObjectList kids = children();
    for (QObject *child : kids) {
        QWidget *w = qobject_cast<QWidget *>(child);
        if (w && !w->isWindow() && !w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide))
            extent |= w->geometry();
    }
    m_baseWidth = extent.width();
    m_baseHeight = extent.height();
    setFixedSize(m_baseWidth, m_baseHeight);
    // Allows one new rescale, measured against the base size just set.
    m_rescaled = false;
    if (show)
        this->show();
    return found;
}

const ZeGuiPanel::GeometryRecord *ZeGuiPanel::recordFor(const QWidget *control) const
{
    for (const GeometryRecord &record : m_records) {
        if (record.control == control)
            return &record;
    }
    return nullptr;
}

void ZeGuiPanel::resizeEvent(QResizeEvent *event)
{
    // Pins the minimum and maximum to the size just received, so later size changes must go
    // through those limits.
    setFixedSize(event->size());
    rescale();
}

void ZeGuiPanel::rescale()
{
    if (!m_scalingEnabled || m_rescaled || m_baseWidth < 1 || m_baseHeight < 1)
        return;
    const QSize now = size();
    // Returning at the base size does not use up the one rescale of this load.
    if (now == QSize(m_baseWidth, m_baseHeight))
        return;
    // The smaller ratio keeps proportions and fits both ways: a 200x100 base resized to 300x200
    // gives min(1.5, 2.0) = 1.5.
    m_scale = std::min(double(now.width()) / m_baseWidth, double(now.height()) / m_baseHeight);
    const QObjectList kids = children();
    for (QObject *child : kids) {
        QWidget *widget = qobject_cast<QWidget *>(child);
        if (!widget)
            continue;
        const GeometryRecord *record = recordFor(widget);
        if (!record)
            continue;
        const QRect g = record->geometry;
        bool scaled = false;
        // Looked up by signature, so a control takes part just by exposing this method to Qt's
        // meta-object system; others are moved but keep their recorded size.
        if (widget->metaObject()->indexOfMethod("scaleControl(double,double)") >= 0)
            scaled = QMetaObject::invokeMethod(widget, "scaleControl", Qt::DirectConnection, Q_ARG(double, m_scale),
                                               Q_ARG(double, m_scale));
        const int w = scaled ? roundHalfUp(g.width() * m_scale) : g.width();
        const int h = scaled ? roundHalfUp(g.height() * m_scale) : g.height();
        // Always computed from the recorded geometry, so rounding does not build up. At scale 1.5,
        // x 5 becomes 7.5 and lands on 8.
        widget->setGeometry(roundHalfUp(g.x() * m_scale), roundHalfUp(g.y() * m_scale), w, h);
    }
    m_rescaled = true;
}
