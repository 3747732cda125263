// The main frame's menus, accelerators and toolbar, the enable rules' state and the routing of
// each command to the document, the application, the tree or the shown view.

#include "app/MainFrame.h"

#include "app/DataTreeView.h"
#include "app/DisplayDataView.h"
#include "app/FrameCommandRules.h"
#include "app/ModMFCToolBar.h"
#include "app/ReportCommands.h"
#include "app/TsxApp.h"
#include "app/TsxDoc.h"
#include "app/UpdateCheck.h"
#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"
#include "res/FrameResources.h"
#include "util/AppProfile.h"
#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/ui/HelpLayer.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QWhatsThis>

#include <algorithm>

namespace C = FrameCommand;

// CreateCommandBars asks for this once, while the window is being built, so the menus do not
// follow a later change of DistType.
int CMainFrame::MenuTemplateId() { return TsrProfile().DistType() == 2 ? 127 : 128; }

// Looks up with find rather than operator[], so asking for an unknown id does not leave a null
// entry in m_actions; the loops over that map use each action without a null check.
QAction *CMainFrame::CommandAction(int id) const
{
    const auto it = m_actions.find(id);
    return it == m_actions.end() ? nullptr : it->second;
}

// Get-or-create: an id has one action, shared by the menus and the accelerators, so enabling or
// renaming it once shows everywhere. The first caller's text wins. CreateCommandBars therefore
// builds the menus first and may then pass an empty text for the accelerators without losing the
// menu's wording.
QAction *CMainFrame::MakeAction(int id, const QString &text)
{
    if (QAction *existing = CommandAction(id))
        return existing;
    auto *action = new QAction(text, this);
    action->setObjectName(QStringLiteral("cmd%1").arg(id));
    action->setData(id);
    // The string of the same number: the status-bar prompt, then the tooltip.
    const QStringList tip = LoadResString(unsigned(id)).split(u'\n');
    if (!tip.value(0).isEmpty())
        action->setStatusTip(tip.value(0));
    // "A\nB" gives prompt A and tooltip B; "A" alone serves as both. An empty string splits into
    // one empty part, so neither is set.
    const QString shortTip = tip.value(1, tip.value(0));
    if (!shortTip.isEmpty()) {
        action->setToolTip(shortTip);
        action->setIconText(shortTip);
    }
    action->setIcon(CModMFCToolBar::CommandIcon(id));
    action->setIconVisibleInMenu(false);
    // Disabled until UpdateCommandStates, the last call of CreateCommandBars, works out the first
    // real state.
    action->setEnabled(false);
    connect(action, &QAction::triggered, this, [this, id] { RunCommand(id); });
    // Shortcuts work whether or not a menu or the toolbar shows the action.
    addAction(action);
    m_actions[id] = action;
    return action;
}

// Builds in a fixed order: menus, accelerators, toolbar, handlers, then the first state refresh.
// OnCreate calls this before the status pane, the tree and the views exist, so whatever is reached
// from here must cope with those pointers still being null.
void CMainFrame::CreateCommandBars()
{
    auto *bar = new CModMFCMenuBar(this);
    bar->setObjectName(QStringLiteral("menubar"));
    setMenuBar(bar);
    for (const FrameResources::Popup &popup : FrameResources::Menu(MenuTemplateId())) {
        QMenu *menu = bar->addMenu(popup.title);
        menu->setObjectName(QStringLiteral("menu-%1").arg(FrameResources::WithoutMnemonic(popup.title)));
        // Refreshed just before the menu opens, so it shows the state of this moment and not that
        // of the last heartbeat.
        connect(menu, &QMenu::aboutToShow, this, [this] {
            UpdateRecentFiles();
            UpdateCommandStates();
        });
        for (const FrameResources::MenuItem &item : popup.items) {
            switch (item.kind) {
            case FrameResources::MenuItem::Separator:
                menu->addSeparator();
                break;
            case FrameResources::MenuItem::Recent:
                // Both ends of the id range are included. The entries stay hidden until
                // UpdateRecentFiles has a path for them.
                for (int id = item.id; id <= item.lastId; ++id) {
                    QAction *recent = MakeAction(id, QString());
                    recent->setVisible(false);
                    menu->addAction(recent);
                }
                break;
            case FrameResources::MenuItem::Command:
                menu->addAction(MakeAction(item.id, item.text));
                // Taken from the template's text now, because UpdateCommandStates later replaces
                // the item's text and has to put the same letter back.
                if (item.id == C::Recording)
                    m_recordingMnemonic = FrameResources::Mnemonic(item.text);
                break;
            }
        }
    }
    // Relies on the menu loop above having made this action, so the menu template in use must
    // contain the ZoomTool command.
    CommandAction(C::ZoomTool)->setCheckable(true);

    // Accelerator table 128 serves both editions.
    std::map<int, QList<QKeySequence>> keys;
    // Collected per id first, because setShortcuts replaces an action's whole list: setting the
    // keys one at a time would leave a command that has two accelerators with only the second.
    for (const FrameResources::Accelerator &accel : FrameResources::Accelerators(128))
        keys[accel.id] << QKeySequence::fromString(accel.keys, QKeySequence::PortableText);
    // The menu shows Ctrl+C beside Copiar: the key does what the item says.
    keys[C::Copy] << QKeySequence(Qt::CTRL | Qt::Key_C);
    // Finds the menu's action where there is one; an id that only the accelerator table knows gets
    // a new action with no text.
    for (const auto &[id, sequences] : keys)
        MakeAction(id, QString())->setShortcuts(sequences);

    // Kept out of m_actions, so the enable rules do not touch it and it stays enabled;
    // OnVersionShortcut checks the shown view itself.
    m_versionAction = new QAction(this);
    m_versionAction->setObjectName(QStringLiteral("versionshortcut"));
    m_versionAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F8));
    connect(m_versionAction, &QAction::triggered, this, &CMainFrame::OnVersionShortcut);
    addAction(m_versionAction);

    // The bar gets its actions by id through the callback, so its buttons share state with the
    // menus. The menus and accelerators have to be made before it for the lookup to find them.
    m_toolBar = new CModMFCToolBar(LoadResString(Str::k124_BarraHerramientasEstandar),
                                   [this](int id) { return CommandAction(id); }, this);
    addToolBar(m_toolBar);
    // A saved (customised) bar wins; otherwise the first run's trimming.
    m_toolBar->LoadState();
    m_toolBar->ResetButtons();

    // Must come before UpdateCommandStates, whose enable rule asks whether each id has a handler.
    RouteCommands();
    m_pollTimer.SetAfterTick([this] { UpdateCommandStatesIfChanged(); });
    UpdateCommandStates();
}

void CMainFrame::SetCommandHandler(int id, std::function<void()> handler)
{
    if (handler)
        m_handlers[id] = std::move(handler);
    else
        m_handlers.erase(id);
    // Whether an id has a handler is not among the facts CollectProgramState gathers, so a
    // comparison would miss this change. Dropping the applied state makes the next heartbeat
    // refresh every action.
    m_appliedState.reset();
}

// The handlers keep the bare pointer, so the object must outlive them or be withdrawn first by
// passing null, which removes both.
void CMainFrame::SetReportCommands(IReportCommands *commands)
{
    if (!commands) {
        SetCommandHandler(C::SuiteReport, {});
        SetCommandHandler(C::SelectTemplate, {});
        return;
    }
    SetCommandHandler(C::SuiteReport, [commands] { commands->OnFileQuadrelReport(); });
    SetCommandHandler(C::SelectTemplate, [commands] { commands->OnToolsSelectTemplate(); });
}

// CollectProgramState and RunCommand both ask here, so the view whose answer enables a command is
// also the one that would run it.
CDisplayDataView *CMainFrame::CommandView(int id) const
{
    if ((id == C::Print || id == C::PrintPreview) && m_pTreeView && PrintTarget() == m_pTreeView)
        return nullptr;
    return m_pActiveView;
}

void CMainFrame::RunCommand(int id)
{
    // A command runs only when its state allows it now, whatever sent it (a key, the bar).
    UpdateCommandStates();
    QAction *action = CommandAction(id);
    // An id without an action is not stopped here; it can still reach the view or the handler
    // table.
    if (action && !action->isEnabled())
        return;
    // The shown view first: its own handler knows what the command changes in what it shows
    // (the live table after a clock write, the stored sessions after an erase).
    if (CDisplayDataView *view = CommandView(id); view && view->HandlesCommand(id)) {
        // Returning afterwards keeps the command from also running the table's handler.
        view->OnCommand(id);
        UpdateCommandStates();
        return;
    }
    const auto it = m_handlers.find(id);
    if (it == m_handlers.end())
        return;
    // Called through a copy, since a handler may replace or erase its own entry through
    // SetCommandHandler, which would destroy the function while it runs.
    const std::function<void()> handler = it->second;
    handler();
    UpdateCommandStates();
}

void CMainFrame::RouteCommands()
{
    CTsxDoc *doc = &m_doc;
    // The application is looked up at each call and not captured; without an instance these
    // commands do nothing.
    auto app = [] { return CTsxApp::Instance(); };
    // Archivo
    SetCommandHandler(C::FileOpen, [app] {
        if (CTsxApp *a = app())
            a->OnFileOpen();
    });
    SetCommandHandler(C::CloseSession, [doc] { doc->OnFileClose(); });
    SetCommandHandler(C::FileSave, [doc] { doc->DoFileSave(); });
    SetCommandHandler(C::FileSaveAs, [doc] { doc->DoSave(QString(), true); });
    SetCommandHandler(C::Print, [this] { OnFilePrint(false); });
    SetCommandHandler(C::PrintPreview, [this] { OnFilePrint(true); });
    SetCommandHandler(C::PrintSetup, [app] {
        if (CTsxApp *a = app())
            a->OnFilePrintSetup();
    });
    SetCommandHandler(C::WordReport, [doc] { doc->OnFileWordReport(); });
    SetCommandHandler(C::Spreadsheet, [doc] { doc->OnFileExportSpreadsheet(); });
    // Each handler captures its own id by value and turns it into a zero-based index:
    // FirstRecentFile opens entry 0, the next id entry 1.
    for (int id = C::FirstRecentFile; id <= C::LastRecentFile; ++id) {
        SetCommandHandler(id, [app, id] {
            if (CTsxApp *a = app())
                a->OpenRecentFile(id - C::FirstRecentFile);
        });
    }
    SetCommandHandler(C::Exit, [this] { close(); });
    // Edición
    SetCommandHandler(C::AddressBook, [doc] { doc->OnEditAddressBook(); });
    SetCommandHandler(C::SessionProperties, [doc] { doc->OnEditSessionProperties(); });
    SetCommandHandler(C::Copy, [this] { OnEditCopy(); });
    // Ver
    SetCommandHandler(C::Customize, [this] { OnToolbarCustomize(); });
    // Needs the zoom ids to be consecutive, as OnZoomCommand gets the zoom type by subtracting
    // ZoomTool.
    for (int id = C::ZoomTool; id <= C::ZoomTo; ++id)
        SetCommandHandler(id, [this, id] { OnZoomCommand(id); });
    for (int id : {int(C::Back), int(C::BrowserBack)})
        SetCommandHandler(id, [this] {
            if (m_pTreeView)
                m_pTreeView->GoBack();
        });
    for (int id : {int(C::Forward), int(C::BrowserForward)})
        SetCommandHandler(id, [this] {
            if (m_pTreeView)
                m_pTreeView->GoForward();
        });
    // Instrumento
    SetCommandHandler(C::AddInstrument, [doc] { doc->OnInstrumentAdd(); });
    SetCommandHandler(C::RemoveInstrument, [doc] { doc->OnInstrumentRemove(); });
    SetCommandHandler(C::Disconnect, [doc] { doc->OnInstrumentDisconnect(); });
    SetCommandHandler(C::Reconnect, [doc] { doc->OnInstrumentReconnect(); });
    SetCommandHandler(C::Configure, [doc] { doc->OnInstrumentConfigure(); });
    SetCommandHandler(C::SetClock, [doc] { doc->OnInstrumentSetDateTime(); });
    SetCommandHandler(C::Recording, [doc] { doc->OnInstrumentStartRecording(); });
    SetCommandHandler(C::EraseMemory, [doc] { doc->OnInstrumentEraseMemory(); });
    SetCommandHandler(C::Status, [doc] { doc->OnInstrumentStatus(); });
    SetCommandHandler(C::Download, [doc] { doc->OnInstrumentDownload(); });
    // Herramientas
    SetCommandHandler(C::Colors, [doc] { doc->OnToolsColors(); });
    SetCommandHandler(C::Options, [doc] { doc->OnToolsOptions(); });
    // Ayuda
    SetCommandHandler(C::HelpIndex, [this] { OnHelpIndex(); });
    SetCommandHandler(C::Manual, [doc] { doc->OnHelpManual(); });
    SetCommandHandler(C::CheckUpdates, [] { CUpdateCheck::ForApplication().OnHelpCheckUpdates(); });
    SetCommandHandler(C::About, [app] {
        if (CTsxApp *a = app())
            a->OnAppAbout();
    });
    SetCommandHandler(C::Help, [app] {
        if (CTsxApp *a = app())
            a->OnHelpCommand();
    });
    SetCommandHandler(C::ContextHelp, [] { QWhatsThis::enterWhatsThisMode(); });
    SetCommandHandler(C::NextPane, [this] { OnNextPane(); });
    SetCommandHandler(C::PreviousPane, [this] { OnNextPane(); });
}

// Takes a snapshot without changing anything. Each fact is read only if what it depends on exists
// (tree, selected instrument, document entry, link); otherwise the field keeps its default. This
// is why it can run before the tree and views are made.
FrameProgramState CMainFrame::CollectProgramState() const
{
    FrameProgramState s;
    if (const CDataTreeView *tree = m_pTreeView) {
        s.sessionSelected = tree->IsSessionSelected();
        s.sessionOwnFile = tree->IsSelectedSessionOwnFile();
        s.sessionModified = tree->IsSelectedSessionModified();
        s.instrumentSelected = tree->IsInstrumentSelected();
        s.canGoBack = tree->CanGoBack();
        s.canGoForward = tree->CanGoForward();
        if (s.instrumentSelected) {
            if (CInstConnected *entry = m_doc.FindInstrument(tree->GetSelectedInstrumentId())) {
                s.instrumentFound = true;
                s.connectionState = entry->GetConnectionState();
                s.instrumentStateText = entry->GetStateText();
                if (CInstCommTsr *comm = entry->GetInstComm()) {
                    s.hasProtocol = true;
                    s.linkOpen = comm->IsOpen();
                    s.recording = comm->IsRecording() != 0;
                    s.recordingState = comm->GetRecordingState();
                    // Compares with the clock value held in the instrument's configuration, not
                    // the computer's time. A start at 1000 with the clock at 900 is still to come;
                    // equal times are not.
                    s.startLater = comm->GetRecordingStartTime().GetTime() > comm->m_Config.InstrumentClock;
                    s.memoryUsed = comm->m_Config.GetMemoryUsed() != 0;
                }
            }
        }
    }
    s.checkedSessions = int(std::count_if(m_doc.Sessions().begin(), m_doc.Sessions().end(),
                                          [](const auto &entry) { return entry.second->m_checked; }));
    if (m_pActiveView) {
        s.viewShown = true;
        for (int i = 0; i < kViewSlotCount; ++i)
            if (m_views[std::size_t(i)] == m_pActiveView)
                s.shownView = ViewSlot(i);
        s.rowSelected = m_pActiveView->HasSelectedRow();
        // Only type 0, the zoom tool, has a mark, so only it passes a place for the checked flag.
        for (int type = 0; type < 6; ++type)
            s.zoomEnabled[type] = UpdateZoomCommand(type, type == 0 ? &s.zoomToolOn : nullptr);
    }
    // m_actions is ordered by id, so the two lists fill in the same order each time and equal
    // states compare equal. Print and preview are skipped while the tree is what prints.
    for (const auto &[id, action] : m_actions) {
        const CDisplayDataView *view = CommandView(id);
        if (!view)
            continue;
        if (view->HandlesCommand(id))
            s.viewCommands.push_back(id);
        // An empty optional means the view has no opinion; no entry is added, which differs from
        // an entry saying false.
        if (const std::optional<bool> enabled = view->CommandEnabled(id))
            s.viewEnabled.emplace_back(id, *enabled);
    }
    return s;
}

bool CMainFrame::UpdateZoomCommand(int type, bool *checked) const
{
    if (checked)
        *checked = m_pActiveView && m_pActiveView->IsZoomToolOn();
    return m_pActiveView && m_pActiveView->CanZoomCommand(type);
}

void CMainFrame::UpdateCommandStatesIfChanged()
{
    // No applied state counts as changed, which is how SetCommandHandler forces a refresh.
    if (m_appliedState && *m_appliedState == CollectProgramState())
        return;
    UpdateCommandStates();
}

// Everything below is derived from one snapshot, which is also stored as the applied state, so the
// next comparison is made against exactly what the actions show.
void CMainFrame::UpdateCommandStates()
{
    const FrameProgramState s = CollectProgramState();
    m_appliedState = std::make_unique<FrameProgramState>(s);
    for (const auto &[id, action] : m_actions)
        action->setEnabled(IsRoutedCommandEnabled(id, s, HasCommandHandler(id)));
    if (QAction *zoomTool = CommandAction(C::ZoomTool))
        zoomTool->setChecked(IsZoomToolChecked(s));
    if (QAction *recording = CommandAction(C::Recording)) {
        const QString text = FrameResources::WithMnemonic(LoadResString(RecordingCommandTextId(s)), m_recordingMnemonic);
        if (recording->text() != text)
            recording->setText(text);
    }
    const QString status = StatusPaneShowsInstrument(s) ? s.instrumentStateText : QString();
    // The label is still null on the first call, which comes from CreateCommandBars before
    // OnCreate makes the pane.
    if (m_statusPane && m_statusPane->text() != status)
        m_statusPane->setText(status);
}

void CMainFrame::UpdateRecentFiles()
{
    const CTsxApp *app = CTsxApp::Instance();
    const QStringList files = app ? app->RecentFiles() : QStringList();
    for (int id = C::FirstRecentFile; id <= C::LastRecentFile; ++id) {
        QAction *action = CommandAction(id);
        if (!action)
            continue;
        const int index = id - C::FirstRecentFile;
        action->setVisible(index < files.size());
        // Index 0 with R&D.x gives "&1 R&&D.x": the digit is the mnemonic and the doubled
        // ampersand shows as one. The path goes in last, so a percent sign followed by a digit in
        // it is not taken for a placeholder.
        if (index < files.size())
            action->setText(QStringLiteral("&%1 %2").arg(index + 1).arg(QDir::toNativeSeparators(files.at(index)).replace(u'&', QStringLiteral("&&"))));
    }
}

void CMainFrame::OnZoomCommand(int id)
{
    if (m_pActiveView && id >= C::ZoomTool && id <= C::ZoomTo)
        m_pActiveView->OnZoomCommand(id - C::ZoomTool);
}

void CMainFrame::OnEditCopy()
{
    if (m_pActiveView)
        m_pActiveView->CopyToClipboard();
}

void CMainFrame::OnVersionShortcut()
{
    const bool sessionView = m_pActiveView == View(ViewSlot::Session) || m_pActiveView == View(ViewSlot::Trend) ||
                             m_pActiveView == View(ViewSlot::Waveform) || m_pActiveView == View(ViewSlot::Harmonics);
    // The null test matters even when sessionView is true: before the views are made, the active
    // view and the slots are all null and compare equal.
    if (!m_pActiveView || !sessionView)
        return;
    AppMessageBox(FormatResString(Str::k371_UltimoRegistroVersion, {m_pActiveView->GetSessionVersion()}), MB_OK);
}

void CMainFrame::OnHelpIndex() { OpenHelpContents(); }

CToolbarCustomizeDlg *CMainFrame::CustomizeDialog() const { return m_customizeDlg.data(); }

void CMainFrame::OnToolbarCustomize()
{
    // The dialog deletes itself on closing and the QPointer then turns null, so the next call
    // makes a new one. While it is open, the same dialog is refreshed and brought forward.
    if (!m_customizeDlg) {
        m_customizeDlg = new CToolbarCustomizeDlg(m_toolBar, this);
        m_customizeDlg->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_customizeDlg->Refresh();
    m_customizeDlg->show();
    m_customizeDlg->raise();
    m_customizeDlg->activateWindow();
}

void CMainFrame::OnFilePrint(bool preview)
{
    QWidget *target = PrintTarget();
    if (target && target == m_pTreeView)
        preview ? m_pTreeView->OnFilePrintPreview() : m_pTreeView->OnFilePrint();
    else if (m_pActiveView)
        preview ? m_pActiveView->OnFilePrintPreview() : m_pActiveView->OnFilePrint();
}

void CMainFrame::OnNextPane()
{
    // Two panes: each key moves the focus to the other one.
    QWidget *focus = QApplication::focusWidget();
    // Focus on a child of the tree counts as being in the tree. From anywhere else, including no
    // focus at all, the key goes to the tree. When the tree gains focus this way, eventFilter also
    // makes it the print target.
    const bool inTree = m_pTreeView && focus && (focus == m_pTreeView || m_pTreeView->isAncestorOf(focus));
    if (inTree && m_pActiveView)
        m_pActiveView->setFocus(Qt::OtherFocusReason);
    else if (m_pTreeView)
        m_pTreeView->setFocus(Qt::OtherFocusReason);
}
