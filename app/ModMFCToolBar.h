#pragma once
// The frame's two bars: a menu bar that ignores clicks beside its menus, and the toolbar of
// resource 140, trimmed to its visible buttons on the first run, then kept as the user
// customised it (saved in the own profile's workspace).

#include <QDialog>
#include <QList>
#include <QMenuBar>
#include <QPointer>
#include <QToolBar>

#include <functional>

class QListWidget;

class CModMFCMenuBar : public QMenuBar
{
    Q_OBJECT
public:
    using QMenuBar::QMenuBar;

protected:
    // Clicks on the empty part of the bar are dropped.
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};

class CModMFCToolBar : public QToolBar
{
    Q_OBJECT
public:
    static constexpr int kResourceId = 140;
    // The commands the first run removes from the bar.
    static const QList<int> &HiddenCommands();

    // actionOf: the frame's action of a command id (null: the button is left out).
    CModMFCToolBar(const QString &title, std::function<QAction *(int)> actionOf, QWidget *parent = nullptr);

    // The stored resource again, trimmed.
    void ReloadToolBar();
    // On a first run (no complete saved state) the buttons are trimmed and the state saved;
    // false when a saved state was loaded, which then wins.
    bool ResetButtons();
    void RemoveHiddenButtons();
    // True when the profile holds a complete state ("Buttons" and "OriginalItems"); the bar
    // then shows the saved buttons.
    bool LoadState();
    void SaveState() const;
    bool IsStateLoaded() const { return m_bStateLoaded; }
    static QString StateSection();

    // Edition 2 shows text labels under the icons.
    void SetTextLabels(bool on);
    bool TextLabels() const { return m_bTextLabels; }

    // The buttons in order, 0 for a separator.
    const QList<int> &Buttons() const { return m_buttons; }
    void SetButtons(const QList<int> &buttons);
    static QList<int> ResourceButtons();
    // The command ids of the buttons shown, in order.
    QList<int> VisibleCommands() const;

    static QIcon CommandIcon(int id);

private:
    void Rebuild();

    std::function<QAction *(int)> m_actionOf;
    QList<int> m_buttons;
    bool m_bStateLoaded = false;
    bool m_bTextLabels = false;
};

// View > Personalizar la barra de herramientas: every button of the toolbar's resource, checked
// when the bar shows it; a change shows at once. Restore defaults puts the first-run buttons back.
class CToolbarCustomizeDlg : public QDialog
{
    Q_OBJECT
public:
    // Its help page, at the customise command's context.
    static constexpr int kHelpContext = 0x10000 + 126;
    explicit CToolbarCustomizeDlg(CModMFCToolBar *bar, QWidget *parent = nullptr);
    QListWidget *List() const { return m_list; }
    // The bar's buttons into the check marks.
    void Refresh();
    void RestoreDefaults();

private:
    void Apply();

    QPointer<CModMFCToolBar> m_bar;
    QListWidget *m_list = nullptr;
    bool m_filling = false;
};
