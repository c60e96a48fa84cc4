/*
 * Two dialogs whose own close() does work before the base class closes the window: one records the
 * selected row, the other returns a borrowed widget. QWidget::close() is not virtual, so that work
 * happens when close() is called through the dialog's own type.
 */
#include "controls/QStringListSelector.h"

#include <QListWidget>
#include <QVBoxLayout>

QStringListSelector::QStringListSelector(const QStringList &items, QWidget *parent) : QDialog(parent)
{
    auto *layout = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    m_list->addItems(items);
    layout->addWidget(m_list);
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this] { close(); });
}

bool QStringListSelector::close()
{
    if (m_list->currentItem())
        m_result = m_list->currentRow();
    return QDialog::close();
}

void QStringListSelector::cancelled()
{
    m_result = -1;
    // Goes straight to the base, since this class's close() would replace the -1 with the current
    // row.
    QDialog::close();
}

int QStringListSelector::getSelection()
{
    return m_result;
}

QUndoListView::QUndoListView(QWidget *content, QWidget *owner, QWidget *parent)
    : QDialog(parent), m_content(content), m_owner(owner)
{
    if (content) {
        auto *layout = new QVBoxLayout(this);
        content->setParent(this);
        layout->addWidget(content);
    }
}

bool QUndoListView::close()
{
    // Either may have been deleted while the dialog was open.
    if (QWidget *content = m_content.data()) {
        if (layout())
            layout()->removeWidget(content);
        if (QWidget *owner = m_owner.data()) {
            content->setParent(owner);
            // setParent() hides a widget, so it has to be shown again under its owner.
            content->show();
        } else {
            content->deleteLater(); // nobody left to take it back
        }
    }
    return QDialog::close();
}
