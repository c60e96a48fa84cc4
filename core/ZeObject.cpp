#include "core/ZeObject.h"

ZeObject::ZeObject(ZeObject *owner)
    : m_typeName(QStringLiteral("ZeObject")), m_label(QStringLiteral("ZeObject")), m_owner(owner)
{
}

ZeObject::ZeObject(const QString &typeName, ZeObject *owner)
    : m_typeName(typeName), m_label(QStringLiteral("ZeObject")), m_owner(owner)
{
}

ZeObject::~ZeObject() = default;

int ZeObject::retain()
{
    return ++m_refCount;
}

ZeObject *ZeObject::release()
{
    if (m_refCount < 1)
        return this; // double release: nothing left to delete
    if (m_refCount == 1) {
        m_refCount = -1000; // marks an object being destroyed
        delete this;
        return nullptr;
    }
    --m_refCount;
    return this;
}

ZeObject *ZeObject::topOwner(bool toTop) const
{
    if (!toTop || m_owner == this)
        return m_owner;
    // Walk up the chain to the last object whose owner is null or itself.
    // A chain that loops back without reaching such an object ends where the
    // loop closes, so a bad chain cannot hang the caller.
    ZeObject *x = m_owner;
    if (!x)
        return nullptr;
    const ZeObject *start = this;
    int guard = 0;
    while (x->m_owner && x->m_owner != x && x->m_owner != start && ++guard < 100000)
        x = x->m_owner;
    return x;
}
