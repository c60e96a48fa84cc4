#pragma once

#include <QString>

class ZeObject;

// Root interface of the framework.
class ZeListener
{
public:
    virtual ~ZeListener() = default;
    // Module start-up reports its steps through this hook.
    virtual void notify(ZeObject *sender, const char *message)
    {
        (void)sender;
        (void)message;
    }
};

// Base object: type name, label, owner pointer and a hand-kept
// reference count (1 after construction, deleted when it reaches 0).
// Only the GUI thread counts.
class ZeObject : public ZeListener
{
public:
    explicit ZeObject(ZeObject *owner = nullptr);
    ZeObject(const QString &typeName, ZeObject *owner);
    ~ZeObject() override;

    ZeObject(const ZeObject &) = delete;
    ZeObject &operator=(const ZeObject &) = delete;

    virtual void setOwnerObject(ZeObject *owner) { m_owner = owner; }
    virtual int retain();
    virtual ZeObject *release();

    const QString &typeName() const { return m_typeName; }
    void setTypeName(const QString &name) { m_typeName = name; }
    const QString &label() const { return m_label; }
    void setLabel(const QString &label) { m_label = label; }
    ZeObject *ownerObject() const { return m_owner; }
    ZeObject *topOwner(bool toTop) const;
    int referenceCount() const { return m_refCount; }

private:
    QString m_typeName;
    QString m_label;
    ZeObject *m_owner = nullptr;
    int m_refCount = 1;
};

// Mix-in of the process-wide modules: the constructor publishes the one
// instance of T, the destructor clears it.
template <class T>
class ZeSingleton
{
public:
    // The base pointer is stored: T is not yet constructed here, so casting
    // down now would name an object that does not exist yet.
    explicit ZeSingleton(ZeObject *creator) : m_creator(creator) { s_instance = this; }
    ~ZeSingleton()
    {
        if (s_instance == this)
            s_instance = nullptr;
    }
    ZeSingleton(const ZeSingleton &) = delete;
    ZeSingleton &operator=(const ZeSingleton &) = delete;

    static T *instance() { return static_cast<T *>(s_instance); }
    ZeObject *creatorObject() const { return m_creator; }

private:
    ZeObject *m_creator;
    static inline ZeSingleton *s_instance = nullptr;
};
