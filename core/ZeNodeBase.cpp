/*
 * Plain storage behind the node properties: setters assign and getters return, with no signal and
 * no check of the value. Ids come from one shared counter, so they follow the order of
 * construction.
 */
#include "core/ZeNodeBase.h"

#include <atomic>

namespace {
// Never reset: node ids stay unique for the whole run.
std::atomic<int> g_nodeCounter{0};
}

// The atomic increment gives nodes built at the same time on different threads different ids.
ZeNodeBase::ZeNodeBase() : m_version(QStringLiteral("0.1.0")), m_nodeId(++g_nodeCounter) {}

ZeNodeBase::~ZeNodeBase() = default;

int ZeNodeBase::nodeID() const { return m_nodeId; }
void ZeNodeBase::setVersion(const QString &version) { m_version = version; }
QString ZeNodeBase::version() const { return m_version; }
void ZeNodeBase::setName(const QString &name) { m_name = name; }
QString ZeNodeBase::name() const { return m_name; }
void ZeNodeBase::setOwner(const QString &owner) { m_owner = owner; }
QString ZeNodeBase::owner() const { return m_owner; }
void ZeNodeBase::setIndex(int index) { m_index = index; }
int ZeNodeBase::index() const { return m_index; }
bool ZeNodeBase::isSelected() const { return m_selected; }
void ZeNodeBase::setSelected(bool selected) { m_selected = selected; }

QDomDocument ZeNodeBase::createDocument(const QString &) { return QDomDocument(); }
QDomDocument ZeNodeBase::document() { return QDomDocument(); }

// Counts destroyed nodes too; 0 before the first node is built.
int ZeNodeBase::lastNodeID() { return g_nodeCounter.load(); }
