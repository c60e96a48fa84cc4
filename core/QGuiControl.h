#pragma once

#include <QObject>
#include <QPointer>

#include "core/QGuiValue.h"

class QGuiControl;

// The QObject companion of a QGuiControl: carries the connections between
// the control and its model value.
class QGuiBaseControl : public QObject
{
    Q_OBJECT
public:
    // Id of the private value a control works on while it has no model.
    static constexpr int PrivateValueId = 123456789;

    QGuiBaseControl(QGuiControl *owner, QGuiValue *model);
    ~QGuiBaseControl() override;

    virtual void setValue(double v);
    virtual double value();
    virtual void setId(int id);
    virtual int id() const;
    virtual void startEdit();
    virtual void endEdit();
    // Binds a new model; the previous one is detached first.
    virtual void setModel(QGuiValue *model);
    virtual void detach();

    QGuiValue *model() const { return m_model.data(); }
    QGuiValue *privateValue() const { return m_privateValue.data(); }

signals:
    void setValueSignal(double value);

public slots:
    virtual void valueChanged(QGuiValue *model);
    virtual void valueDestroyed(QObject *object);

private:
    void connectModel();
    void disconnectModel();
    void deletePrivateValue();

    QGuiControl *m_owner;
    QPointer<QGuiValue> m_model;
    QPointer<QGuiValue> m_privateValue;
    // Identity of the bound model, kept to recognise its destroyed() signal
    // (the guarded pointer already reads null by then). Never dereferenced.
    QObject *m_boundObject = nullptr;
};

// Mix-in for widgets that show and edit one QGuiValue. valueChanged(double)
// is the display hook every control overrides.
class QGuiControl
{
public:
    explicit QGuiControl(QObject *model = nullptr);
    virtual ~QGuiControl();

    QGuiControl(const QGuiControl &) = delete;
    QGuiControl &operator=(const QGuiControl &) = delete;

    virtual void setModel(QGuiValue *model);
    virtual QGuiValue *model() const;
    virtual void connectModelTo(QObject *receiver);
    virtual void detach();
    virtual void setValue(double v);
    virtual double value();
    virtual void setId(int id);
    virtual int id() const;
    virtual void valueChanged(double v);
    virtual void startEdit();
    virtual void endEdit();
    virtual double defaultValue() const;

    QGuiBaseControl *baseControl() const { return m_carrier; }

private:
    friend class QGuiBaseControl;
    QGuiBaseControl *m_carrier = nullptr;
};
