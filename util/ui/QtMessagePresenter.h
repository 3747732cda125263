#pragma once
#include "util/MessageBox.h"

#include <QPointer>
#include <QWidget>

// Shows message boxes as QMessageBox, owned by the main window once it is set (before that,
// by the active window).
class QtMessagePresenter : public IMessagePresenter
{
public:
    int Show(const MessageBoxRequest &request) override;
    void SetOwner(QWidget *owner) { m_owner = owner; }

private:
    QPointer<QWidget> m_owner;
};
