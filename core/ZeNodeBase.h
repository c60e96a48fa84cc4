/*
 * Holds the identity and selection state of a node and declares how these and a subclass's own
 * values travel to and from DOM elements. The plain properties are stored here, while reading and
 * writing attributes is pure virtual, so the class cannot be instantiated alone. ZeNode takes on
 * that half and combines it with QObject and ZeObject.
 */
#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QString>

// The named properties every node carries, behind one abstract interface.
class ZeNodeBase
{
public:
    ZeNodeBase();
    virtual ~ZeNodeBase();

    // A copy would carry its source's m_nodeId, and two nodes would then share one id.
    ZeNodeBase(const ZeNodeBase &) = delete;
    ZeNodeBase &operator=(const ZeNodeBase &) = delete;

    virtual int nodeID() const;
    virtual void setVersion(const QString &version);
    virtual QString version() const;
    virtual void setName(const QString &name);
    virtual QString name() const;
    virtual void setOwner(const QString &owner);
    virtual QString owner() const;
    virtual void setIndex(int index);
    virtual int index() const;
    virtual bool isSelected() const;
    virtual void setSelected(bool selected);

    // Subclasses store their own attributes on the "properties" element (and
    // may add elements to the node element).
    virtual bool writeProperties(QDomElement &nodeElement, QDomElement &propertiesElement) = 0;

    virtual void writeInt64Attribute(QDomElement &element, const QString &name, qint64 value) const = 0;
    virtual void writeIntAttribute(QDomElement &element, const QString &name, int value) const = 0;
    // Default arguments follow the static type of the call, so ZeNode's override repeats the 0;
    // change both together.
    virtual void writeDoubleAttribute(QDomElement &element, const QString &name, double value,
                                      int precision = 0) const = 0;
    virtual void writeStringAttribute(QDomElement &element, const QString &name, const QString &value) const = 0;

    virtual bool readProperties(const QDomElement &nodeElement, const QDomElement &propertiesElement) = 0;

    virtual qint64 readInt64Attribute(const QDomElement &element, const QString &name, qint64 defaultValue) const = 0;
    virtual int readIntAttribute(const QDomElement &element, const QString &name, int defaultValue) const = 0;
    virtual double readDoubleAttribute(const QDomElement &element, const QString &name, double defaultValue) const = 0;
    virtual QString readStringAttribute(const QDomElement &element, const QString &name,
                                        const QString &defaultValue) const = 0;

    // The base versions of these two return a null QDomDocument; ZeNode overrides both.
    virtual QDomDocument createDocument(const QString &documentType);
    virtual QDomDocument document();

    // The process-wide counter that gives every node its id (the first is 1).
    static int lastNodeID();

protected:
    QString m_version;
    QString m_name;
    QString m_owner;
    int m_index = 0;
    // The constructor replaces this 0 with the next counter value. There is no setter, and a
    // subclass that wrote here could break uniqueness.
    int m_nodeId = 0;
    bool m_selected = false;
};
