#include "app/MainFrame.h"

#include "app/DataTreeView.h"
#include "app/DisplayDataView.h"
#include "app/FrameCommandRules.h"
#include "app/TsxApp.h"
#include "app/TsxDirView.h"
#include "app/TsxDoc.h"
#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"
#include "util/AppProfile.h"
#include "util/ResString.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFocusEvent>
#include <QLabel>
#include <QMenuBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>


namespace {

const QString kWorkspaceSection = QStringLiteral("Workspace");
const QString kPlacementSection = kWorkspaceSection + QStringLiteral("/WindowPlacement");
const QString kSplitterEntry = QStringLiteral("SplitterDivision");

// The document's hints reach each right-hand view after the tree, in the views' order.
class CViewHintRoute : public IDocumentView
{
public:
    explicit CViewHintRoute(CDisplayDataView *view) : m_view(view) {}
    void OnUpdate(const void *sender, ViewHint hint, const ViewHintPayload &payload) override
    {
        m_view->OnUpdate(sender, hint, payload);
    }

private:
    CDisplayDataView *m_view;
};

struct SlotInfo
{
    int formId;
    int helpContext;
};

constexpr SlotInfo kSlots[kViewSlotCount] = {
    {317, 0x40004}, {319, 0x40002}, {319, 0x40001}, {374, 0x4000c}, {317, 0x40005},
    {316, 0x40006}, {351, 0x40003}, {313, 0x40008}, {369, 0x4000a}, {480, 0},
};

} // namespace

CMainFrame::CMainFrame(CTsxDoc &doc, ViewFactory factory, QWidget *parent)
    : QMainWindow(parent), m_doc(doc), m_portWatcher(doc.Services())
{
    setObjectName(QStringLiteral("mainframe"));
    setWindowTitle(m_doc.FrameTitle());
    OnCreate();
    OnCreateClient(factory);
    m_doc.SetMainFrame(this);
    // The caption follows the document's title, and the File menu the recent-file list.
    connect(&m_doc, &CTsxDoc::TitleChanged, this, &QWidget::setWindowTitle);
    if (CTsxApp *app = CTsxApp::Instance())
        app->SetRecentFilesListener([this] { UpdateRecentFiles(); });
}

CMainFrame::~CMainFrame()
{
    m_pollTimer.Stop();
    m_portWatcher.Stop();
    if (CTsxApp *app = CTsxApp::Instance())
        app->SetRecentFilesListener({});
    // What the document keeps on this window (the download manager, the dialogs' parent)
    // leaves it before the children go.
    m_doc.ReleaseMainFrame(this);
    if (m_doc.GetTree() == m_pTreeView)
        m_doc.SetTree(nullptr);
    if (m_pTreeView)
        m_doc.RemoveView(m_pTreeView);
    for (const auto &route : m_hintRoutes)
        m_doc.RemoveView(route.get());
}

int CMainFrame::SlotFormId(ViewSlot slot)
{
    return kSlots[int(slot)].formId;
}

int CMainFrame::SlotHelpContext(ViewSlot slot)
{
    return kSlots[int(slot)].helpContext;
}

void CMainFrame::DeleteWorkspaceOnce()
{
    // A one-shot request: the bars and placement an older version saved go once. It is served
    // even when nothing was saved yet, so the workspace of this version's first run survives.
    if (TsrProfile().GetProfileInt(QStringLiteral("Settings"), QStringLiteral("NeedToDeleteWorkSpace"), 1) != 1)
        return;
    TsrProfile().DeleteSectionTree(kWorkspaceSection);
    TsrProfile().WriteProfileInt(QStringLiteral("Settings"), QStringLiteral("NeedToDeleteWorkSpace"), 0);
}

bool CMainFrame::OnCreate()
{
    DeleteWorkspaceOnce();
    CreateCommandBars();
    setStatusBar(new QStatusBar(this));
    m_statusPane = new QLabel(statusBar());
    m_statusPane->setObjectName(QStringLiteral("141"));
    m_statusPane->setFixedWidth(300);
    statusBar()->addPermanentWidget(m_statusPane);
    return true;
}

bool CMainFrame::OnCreateClient(const ViewFactory &factory)
{
    m_nTreeWidth = TsrProfile().GetProfileInt(kPlacementSection, kSplitterEntry, kDefaultTreeWidth);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setObjectName(QStringLiteral("splitter"));
    m_splitter->setChildrenCollapsible(false);
    m_pTreeView = new CDataTreeView(m_splitter);
    m_pTreeView->SetMainFrame(this);
    m_pTreeView->SetDocument(&m_doc);
    m_rightPane = new QStackedWidget(m_splitter);
    m_rightPane->setObjectName(QStringLiteral("rightpane"));
    m_splitter->addWidget(m_pTreeView);
    m_splitter->addWidget(m_rightPane);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setSizes({m_nTreeWidth, std::max(100, width() - m_nTreeWidth)});
    setCentralWidget(m_splitter);

    for (int i = 0; i < kViewSlotCount; ++i) {
        const auto slot = ViewSlot(i);
        CDisplayDataView *view = factory ? factory(slot, m_rightPane) : nullptr;
        if (!view)
            view = slot == ViewSlot::Directory ? new CTsxDirView(m_rightPane)
                                               : new CDisplayDataView(SlotFormId(slot), m_rightPane);
        m_views[std::size_t(i)] = view;
        m_rightPane->addWidget(view);
        view->SetViewDocument(&m_doc);
        view->OnInitialUpdate();
    }
    m_pActiveView = m_views[std::size_t(ViewSlot::Harmonics)];
    m_pTreeView->OnInitialUpdate();
    // A click in the tree that shows no view, or the focus moving to the tree, makes the tree
    // what prints; the focus moving into the right pane gives printing back to the view.
    m_pTreeView->installEventFilter(this);
    m_pTreeView->viewport()->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        if (now && m_rightPane->isAncestorOf(now))
            m_bTreeIsPrintTarget = false;
    });
    m_doc.SetTree(m_pTreeView);
    m_doc.AddView(m_pTreeView);
    for (CDisplayDataView *view : m_views) {
        m_hintRoutes.push_back(std::make_unique<CViewHintRoute>(view));
        m_doc.AddView(m_hintRoutes.back().get());
    }
    ShowDirView();

    m_pollTimer.SetDocument(&m_doc);
    m_pollTimer.SetPollViews([this] { PollViews(); });
    m_pollTimer.SetHasWork([this] { return HasPollWork(); });
    m_pollTimer.Start();
    connect(&m_portWatcher, &CPortWatcher::portRemoved, this, &CMainFrame::OnPortRemoved);
    m_portWatcher.Start();
    return true;
}

int CMainFrame::TreeWidth() const
{
    const QList<int> sizes = m_splitter->sizes();
    return sizes.isEmpty() ? m_nTreeWidth : sizes.first();
}

void CMainFrame::ShowDirView()
{
    m_helpContext = SlotHelpContext(ViewSlot::Directory);
    CDisplayDataView *dir = View(ViewSlot::Directory);
    if (HideActiveView(dir))
        ActivateView(dir);
}

void CMainFrame::ShowRealtimeView2(int instrumentId)
{
    m_helpContext = SlotHelpContext(ViewSlot::RealtimeStatus);
    CDisplayDataView *view = View(ViewSlot::RealtimeStatus);
    view->AttachInstrument(instrumentId);
    if (HideActiveView(view))
        ActivateView(view);
}

bool CMainFrame::HideActiveView(CDisplayDataView *next)
{
    // The view about to be shown is what the user now looks at and prints.
    m_bTreeIsPrintTarget = false;
    if (next == m_pActiveView && m_rightPane->currentWidget() == next) {
        m_splitter->refresh();
        return false;
    }
    if (m_pActiveView)
        m_pActiveView->hide();
    m_pActiveView = nullptr;
    return true;
}

void CMainFrame::ActivateView(CDisplayDataView *view)
{
    if (!view)
        return;
    m_rightPane->setCurrentWidget(view);
    view->show();
    m_splitter->refresh();
    m_pActiveView = view;
}

QWidget *CMainFrame::PrintTarget() const
{
    if (m_bTreeIsPrintTarget || !m_pActiveView)
        return m_pTreeView;
    return m_pActiveView;
}

bool CMainFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (m_pTreeView && watched == m_pTreeView->viewport() && event->type() == QEvent::MouseButtonPress)
        m_bTreeIsPrintTarget = true;
    // The focus coming back from a menu or a dialog is not the user turning to the tree.
    if (m_pTreeView && watched == m_pTreeView && event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason)
            m_bTreeIsPrintTarget = true;
    }
    return QMainWindow::eventFilter(watched, event);
}

void CMainFrame::PollViews()
{
    if (m_bDeviceRemoved) {
        m_doc.DisconnectRemovedPorts();
        m_portWatcher.ClearDeviceRemoved();
        m_bDeviceRemoved = false;
    }
    if (m_pActiveView)
        m_pActiveView->OnPollTimer();
    WatchOpenPorts();
}

bool CMainFrame::HasPollWork() const
{
    if (m_bDeviceRemoved)
        return true;
    for (const auto &[id, entry] : m_doc.Instruments()) {
        const CInstCommTsr *comm = entry->GetInstComm();
        if (comm && comm->IsOpen())
            return true;
    }
    return false;
}

void CMainFrame::WatchOpenPorts()
{
    for (const auto &[id, entry] : m_doc.Instruments()) {
        CInstCommTsr *comm = entry->GetInstComm();
        if (!comm || !comm->IsOpen())
            continue;
        const int com = comm->m_Connection.PortNum + 1;
        if (com > 0 && !m_portWatcher.IsWatching(com))
            m_portWatcher.Watch(com);
    }
}

void CMainFrame::OnPortRemoved(int)
{
    // Which links used the port is the document's to find out, from the ports still present.
    m_bDeviceRemoved = true;
    m_pollTimer.Wake();
}

void CMainFrame::OnOpenHandedOverFile(const QString &path)
{
    if (isMinimized())
        showMaximized();
    // An open dialog of this copy stays in front of its frame.
    if (!QApplication::activeModalWidget()) {
        raise();
        activateWindow();
    }
    m_doc.OpenSessionFile(path);
}

void CMainFrame::closeEvent(QCloseEvent *event)
{
    // The width is kept even when closing is then refused.
    TsrProfile().WriteProfileInt(kPlacementSection, kSplitterEntry, TreeWidth());
    if (!m_doc.CanCloseFrame(this)) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}
