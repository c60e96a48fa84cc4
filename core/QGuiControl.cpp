/*
 * Ties a control to a QGuiValue through a carrier object that holds the signal connections.
 * QGuiControl forwards its calls to its QGuiBaseControl; a new number goes out by setValueSignal
 * to the model, and the model's change signal comes back through the carrier to the owner's
 * valueChanged. A carrier built without a model makes a private value, so the control works before
 * it is bound. After detach, or a rebind to null, there is no model, and reads give fixed
 * fallbacks.
 */
#include "core/QGuiControl.h"

QGuiBaseControl::QGuiBaseControl(QGuiControl *owner, QGuiValue *model)
    : m_owner(owner), m_model(model)
{
    if (m_owner)
        m_owner->m_carrier = this;
    if (!m_model) {
        m_privateValue = new QGuiValue(PrivateValueId, nullptr);
        m_model = m_privateValue.data();
    }
    connectModel();
    // When the QGuiControl constructor makes the carrier, this call runs QGuiControl's own empty
    // valueChanged, because the derived part does not exist yet; a derived control must fetch its
    // starting value itself.
    if (m_model && m_owner)
        m_owner->valueChanged(m_model->value());
}

QGuiBaseControl::~QGuiBaseControl()
{
    disconnectModel();
    deletePrivateValue();
}

void QGuiBaseControl::connectModel()
{
    QGuiValue *model = m_model.data();
    m_boundObject = model;
    if (!model)
        return;
    // Direct delivery means that a model's change has reached the owner before the emit returns;
    // the unique flag refuses a second identical connection.
    const auto type = Qt::ConnectionType(Qt::DirectConnection | Qt::UniqueConnection);
    connect(this, &QGuiBaseControl::setValueSignal, model, &QGuiValue::setValue, type);
    connect(model, &QGuiValue::valueChangedSignal, this, &QGuiBaseControl::valueChanged, type);
    connect(model, &QObject::destroyed, this, &QGuiBaseControl::valueDestroyed, type);
}

void QGuiBaseControl::disconnectModel()
{
    QGuiValue *model = m_model.data();
    if (model) {
        disconnect(this, &QGuiBaseControl::setValueSignal, model, &QGuiValue::setValue);
        disconnect(model, &QGuiValue::valueChangedSignal, this, &QGuiBaseControl::valueChanged);
        disconnect(model, &QObject::destroyed, this, &QGuiBaseControl::valueDestroyed);
    }
    m_model = nullptr;
    m_boundObject = nullptr;
}

void QGuiBaseControl::deletePrivateValue()
{
    if (QGuiValue *p = m_privateValue.data()) {
        // Cleared and disconnected before the delete, so that the value's destroyed signal does
        // not call back into valueDestroyed.
        m_privateValue = nullptr;
        if (m_boundObject == p)
            disconnectModel();
        delete p;
    }
}

void QGuiBaseControl::setValue(double v)
{
    // Nothing is stored here: with no model connected, the number is lost.
    emit setValueSignal(v);
}

double QGuiBaseControl::value()
{
    // Tries the bound model first, then a private value that is still there, which is bound again,
    // and last 0.0.
    if (m_model)
        return m_model->value();
    if (m_privateValue) {
        m_model = m_privateValue.data();
        connectModel();
        return m_model->value();
    }
    return 0.0;
}

void QGuiBaseControl::setId(int id)
{
    if (m_model)
        m_model->setId(id);
}

int QGuiBaseControl::id() const
{
    return m_model ? m_model->id() : 0;
}

void QGuiBaseControl::startEdit()
{
    if (m_model)
        m_model->startEdit();
}

void QGuiBaseControl::endEdit()
{
    if (m_model)
        m_model->endEdit();
}

void QGuiBaseControl::setModel(QGuiValue *model)
{
    // Cut the earlier model's connections, so it neither drives this control
    // nor gets its values any more, and a rebind never connects twice.
    disconnectModel();
    // Binding the private value itself keeps it; binding another model, or null, deletes it.
    if (m_privateValue && m_privateValue.data() != model)
        deletePrivateValue();
    m_model = model;
    if (m_model) {
        connectModel();
        // Shows the new model's value in the control at once, without waiting for its next change.
        valueChanged(m_model.data());
    }
}

void QGuiBaseControl::detach()
{
    disconnectModel();
    deletePrivateValue();
}

void QGuiBaseControl::valueChanged(QGuiValue *model)
{
    if (model && m_owner)
        m_owner->valueChanged(model->value());
}

void QGuiBaseControl::valueDestroyed(QObject *object)
{
    // Qt clears guarded pointers before it emits destroyed, so the sender is compared with
    // m_boundObject and not with m_model. A late signal from an earlier model is ignored.
    if (!object || object != m_boundObject)
        return;
    m_boundObject = nullptr;
    m_model = nullptr;
    if (m_privateValue.data() == object)
        m_privateValue = nullptr;
    // The rest as a rebind to no model.
    setModel(nullptr);
}

// An object that is not a QGuiValue casts to null, and the carrier then makes a private value.
QGuiControl::QGuiControl(QObject *model)
{
    // The carrier makes itself this control's carrier.
    new QGuiBaseControl(this, qobject_cast<QGuiValue *>(model));
}

QGuiControl::~QGuiControl()
{
    QGuiBaseControl *carrier = m_carrier;
    // Cleared first, so that a call reaching this control while the carrier is being deleted finds
    // none and does nothing.
    m_carrier = nullptr;
    delete carrier;
}

void QGuiControl::setModel(QGuiValue *model)
{
    if (m_carrier)
        m_carrier->setModel(model);
}

QGuiValue *QGuiControl::model() const
{
    return m_carrier ? m_carrier->model() : nullptr;
}

void QGuiControl::connectModelTo(QObject *receiver)
{
    // Applies to the model bound now; setModel does not repeat it for a later one.
    if (QGuiValue *m = model())
        m->connectTo(receiver);
}

void QGuiControl::detach()
{
    if (m_carrier)
        m_carrier->detach();
}

void QGuiControl::setValue(double v)
{
    if (m_carrier)
        m_carrier->setValue(v);
}

double QGuiControl::value()
{
    return m_carrier ? m_carrier->value() : 0.0;
}

void QGuiControl::setId(int id)
{
    if (m_carrier)
        m_carrier->setId(id);
}

int QGuiControl::id() const
{
    return m_carrier ? m_carrier->id() : 0;
}

void QGuiControl::valueChanged(double v)
{
    (void)v;
}

void QGuiControl::startEdit()
{
    if (m_carrier)
        m_carrier->startEdit();
}

void QGuiControl::endEdit()
{
    if (m_carrier)
        m_carrier->endEdit();
}

double QGuiControl::defaultValue() const
{
    QGuiValue *m = model();
    // The 0.5 applies only while no model is bound; a private value supplies its own default.
    return m ? m->defaultValue() : 0.5;
}
