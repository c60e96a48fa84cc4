#pragma once

#include <QDialog>
#include <QPointer>
#include <QStringList>

class QListWidget;

// A small dialog for choosing one entry of a list; the result is the chosen
// row, or -1 when cancelled.
class QStringListSelector : public QDialog
{
    Q_OBJECT
public:
    QStringListSelector(const QStringList &items, QWidget *parent = nullptr);

    int result() const { return m_result; }
    QListWidget *list() const { return m_list; }

public slots:
    bool close();
    void cancelled();
    int getSelection();

private:
    QListWidget *m_list = nullptr;
    int m_result = -1;
};

// A dialog that shows an owner's widget for a while and hands it back to the
// owner when it closes.
class QUndoListView : public QDialog
{
    Q_OBJECT
public:
    QUndoListView(QWidget *content, QWidget *owner, QWidget *parent = nullptr);

    QWidget *content() const { return m_content.data(); }

public slots:
    bool close();

private:
    QPointer<QWidget> m_content;
    QPointer<QWidget> m_owner;
};
