#pragma once
#include "util/MessageBox.h"

#include <QPointer>
#include <QWidget>

#include <functional>

// Shows message boxes as QMessageBox, owned by the main window once it is set (before that,
// by the active window). F1 in a box opens its help topic, or that of the window that raised it.
class QtMessagePresenter : public IMessagePresenter
{
public:
    int Show(const MessageBoxRequest &request) override;
    void SetOwner(QWidget *owner) { m_owner = owner; }
    // The owner's topic when it raises a box (the main window's follows the shown view).
    void SetOwnerHelpContext(std::function<int()> context) { m_ownerContext = std::move(context); }

private:
    int RaisersHelpContext() const;

    QPointer<QWidget> m_owner;
    std::function<int()> m_ownerContext;
};
