/*
 * Keeps a navigation tree of instruments and open sessions in step with the document, and turns a
 * selection into a view of the main frame. Items carry an integer code, an object's id or a fixed
 * constant, and lookups go by it. A selection is held back while items are rebuilt; otherwise it
 * chooses the view and, for sessions, their data and instruments, records a history step. Back and
 * forward select the step's item again and hand its saved view state on. OnInitialUpdate must run
 * first, as the rebuilds do nothing without the root items. Printing paints the tree into one
 * picture and cuts it into page bands.
 */
#include "util/ui/WholeTextTips.h"
#include "app/DataTreeView.h"

#include "app/DisplayDataView.h"
#include "app/MainFrame.h"
#include "app/PrintInfo.h"
#include "app/PrintJob.h"
#include "app/TsxApp.h"
#include "comm/InstCommTsr.h"
#include "comm/InstConnected.h"
#include "data/RecSession.h"
#include "util/MessageBox.h"
#include "util/PrintPageLayout.h"
#include "util/ResString.h"
#include "util/ui/ThemeIcons.h"

#include <QApplication>
#include <QHeaderView>
#include <QPaintDevice>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <map>

namespace {

// A logger's picture with its link state as a dot in the corner.
QIcon StateIcon(const QColor &fill)
{
    const QIcon logger = ThemeIcon(QStringLiteral("media-flash"));
    QIcon icon;
    for (int size : {16, 22, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing, true);
        // A theme without this icon gives a null one; a plain grey box then stands in, so the
        // state dot still has something to sit on.
        if (!logger.isNull()) {
            p.drawPixmap(0, 0, logger.pixmap(size, size));
        } else {
            p.setPen(QColor(0x40, 0x40, 0x40));
            p.setBrush(QColor(0xE0, 0xE0, 0xE0));
            p.drawRoundedRect(QRectF(1.5, 3.5, size * 0.62, size * 0.56), 1.5, 1.5);
        }
        // The dot is 42 % of the side and sits half a pixel in from the bottom right: at 32 pixels
        // it is 13.44 wide and starts at 32 - 13.44 - 0.5 = 18.06.
        const qreal dot = size * 0.42;
        p.setPen(QColor(0x30, 0x30, 0x30));
        p.setBrush(fill);
        p.drawEllipse(QRectF(size - dot - 0.5, size - dot - 0.5, dot, dot));
        // Painting ends before the pixmap is handed over, so the icon shares a finished picture
        // and not one that still has a painter on it.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QString InstrumentName(const CInstConnected *entry)
{
    // Never a blank label: a logger without a name shows its model code and serial number.
    return entry ? entry->GetInstrumentName() : QString();
}

} // namespace

CDataTreeView::CDataTreeView(QWidget *parent) : QTreeWidget(parent)
{
    setObjectName(QStringLiteral("tree"));
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setItemsExpandable(true);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAcceptDrops(false);
    // An item a narrow pane cuts shows its whole text when the pointer rests on it.
    InstallWholeTextTips(this);
    connect(this, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem *current, QTreeWidgetItem *) { OnSelChanged(current); });
}

// Numbers from 20 to 22 are 20 plus an instrument's state image, while 2 is used for an instrument
// without a link; 2 and 22 therefore look the same. An unknown number gives a null icon, which
// leaves the item without a picture.
QIcon CDataTreeView::ImageIcon(int image)
{
    QStyle *s = QApplication::style();
    switch (image) {
    case 0: return ThemeIcon(QStringLiteral("computer"), [s] { return s->standardIcon(QStyle::SP_ComputerIcon); });
    case 1: return ThemeIcon(QStringLiteral("network-wired"), [s] { return s->standardIcon(QStyle::SP_DriveNetIcon); });
    case 3: return ThemeIcon(QStringLiteral("view-statistics"), [s] { return s->standardIcon(QStyle::SP_MediaPlay); });
    case 4: return ThemeIcon(QStringLiteral("folder-documents"), [s] { return s->standardIcon(QStyle::SP_DirIcon); });
    case 6: return ThemeIcon(QStringLiteral("view-media-visualization"),
                             [s] { return s->standardIcon(QStyle::SP_FileDialogContentsView); });
    case 7: return ThemeIcon(QStringLiteral("office-chart-line"),
                             [s] { return s->standardIcon(QStyle::SP_FileDialogDetailedView); });
    case 12: return ThemeIcon(QStringLiteral("folder-open"), [s] { return s->standardIcon(QStyle::SP_DirOpenIcon); });
    case 13: return ThemeIcon(QStringLiteral("text-x-generic"), [s] { return s->standardIcon(QStyle::SP_FileIcon); });
    case 20: return StateIcon(QColor(0xF0, 0xB0, 0x20));   // no reply yet
    case 21: return StateIcon(QColor(0x20, 0xA0, 0x40));   // talking
    case 2:
    case 22: return StateIcon(QColor(0x90, 0x90, 0x90));   // closed
    default: return QIcon();
    }
}

// A null item reads as 0, so a caller can pass the parent of a top-level item without testing it
// first.
int CDataTreeView::ItemData(const QTreeWidgetItem *item)
{
    return item ? item->data(0, Qt::UserRole).toInt() : 0;
}

int CDataTreeView::ItemImage(const QTreeWidgetItem *item)
{
    return item ? item->data(0, kImageRole).toInt() : -1;
}

// The number is stored beside the icon because it cannot be read back from a QIcon; ItemImage
// relies on it.
void CDataTreeView::SetItemImage(QTreeWidgetItem *item, int image)
{
    item->setData(0, kImageRole, image);
    item->setIcon(0, ImageIcon(image));
}

// The code and picture are set before the item joins the tree, so no lookup can meet an item
// without its code. Once added, the item belongs to its parent or to the tree.
QTreeWidgetItem *CDataTreeView::InsertItem(const QString &text, int image, int itemData, QTreeWidgetItem *parent)
{
    auto *item = new QTreeWidgetItem();
    item->setText(0, text);
    item->setData(0, Qt::UserRole, itemData);
    SetItemImage(item, image);
    if (parent)
        parent->addChild(item);
    else
        addTopLevelItem(item);
    viewport()->update();
    return item;
}

void CDataTreeView::OnInitialUpdate()
{
    setIndentation(indentation());
    // The work place comes first because the other two roots are inserted below it; with a null
    // parent they would land at the top level.
    m_pWorkPlace = InsertItem(LoadResString(Str::k618_PuestoTrabajo), 0, kWorkPlace, nullptr);
    m_pInstrumentsRoot = InsertItem(LoadResString(Str::k619_RedTessaroII), 1, kInstruments, m_pWorkPlace);
    m_pSessionsRoot = InsertItem(LoadResString(Str::k620_MisSesionesAbiertas), 12, kOpenSessions, m_pWorkPlace);
    m_pWorkPlace->setExpanded(true);
}

void CDataTreeView::OnUpdate(const void *, ViewHint hint, const ViewHintPayload &payload)
{
    // A call that arrives while another is being handled is dropped, not queued. Selecting an item
    // below runs view code, and this keeps an update raised from there from starting a second pass
    // over the items.
    if (m_bUpdateGuard)
        return;
    m_bUpdateGuard = true;
    const int instrumentId = payload.instrument ? payload.instrument->m_nInstrumentId : 0;
    switch (hint) {
    case ViewHint::SessionListChanged:
    case ViewHint::SessionClosed:
        RebuildSessionItems();
        break;
    case ViewHint::ShowSession:
        if (payload.session)
            SelectSession(payload.session->GetSessionId());
        break;
    case ViewHint::ShowInstrumentStatus:
        if (payload.instrument)
            SelectInstrument(instrumentId);
        break;
    case ViewHint::SelectSavedSessions:
        if (payload.instrument)
            SelectSavedSessionsItem(instrumentId);
        break;
    case ViewHint::SelectRealtime:
        if (payload.instrument)
            SelectRealtimeItem(instrumentId);
        break;
    case ViewHint::OptionsChanged:
        RenameSessionItems();
        break;
    case ViewHint::InstrumentsChanged:
        RebuildInstrumentItems();
        break;
    default:
        viewport()->update();
        break;
    }
    // The cases leave by break so that this line is reached. A return inside the switch would keep
    // the guard set, and later updates would be ignored.
    m_bUpdateGuard = false;
}

int CDataTreeView::GetSelectedSessionKey() const
{
    // The id is looked up again on each call, so a session that the document no longer has gives 0
    // even while the selection fields still name it.
    return m_bSessionSelected && FindSessionObject(m_nSelectedSessionId) ? m_nSelectedSessionId : 0;
}

bool CDataTreeView::IsSelectedSessionModified() const
{
    const CRecSession *s = m_bSessionSelected ? FindSessionObject(m_nSelectedSessionId) : nullptr;
    return s && s->m_modified;
}

CRecSession *CDataTreeView::GetSelectedSession() const
{
    // Goes by the id and not by m_pSelectedSession, which may outlive the session it points to.
    return m_bSessionSelected ? FindSessionObject(m_nSelectedSessionId) : nullptr;
}

CRecSession *CDataTreeView::FindSessionObject(int id) const
{
    return m_pDoc ? m_pDoc->FindSession(id) : nullptr;
}

CInstConnected *CDataTreeView::FindInstrumentObject(int id) const
{
    return m_pDoc ? m_pDoc->FindInstrument(id) : nullptr;
}

// Looks at direct children only and returns the first match. A null parent gives null, so calls
// can be nested, as in FindChild(FindInstrumentItem(id), kRealtime), without a test between them.
QTreeWidgetItem *CDataTreeView::FindChild(QTreeWidgetItem *parent, int itemData)
{
    if (!parent)
        return nullptr;
    for (int i = 0; i < parent->childCount(); ++i)
        if (ItemData(parent->child(i)) == itemData)
            return parent->child(i);
    return nullptr;
}

QTreeWidgetItem *CDataTreeView::FindSessionItem(int id) const
{
    // Instruments and sessions share one number space, split at kLastInstrumentIdRange. An id
    // above it is sought only among sessions, any other only among instruments, so neither finder
    // can return the other's item.
    return id <= CTsxDoc::kLastInstrumentIdRange ? nullptr : FindChild(m_pSessionsRoot, id);
}

QTreeWidgetItem *CDataTreeView::FindInstrumentItem(int id) const
{
    return id > CTsxDoc::kLastInstrumentIdRange ? nullptr : FindChild(m_pInstrumentsRoot, id);
}

void CDataTreeView::SelectInstrument(int id)
{
    if (QTreeWidgetItem *item = FindInstrumentItem(id))
        setCurrentItem(item);
}

void CDataTreeView::SelectSession(int id)
{
    if (QTreeWidgetItem *item = FindSessionItem(id))
        setCurrentItem(item);
}

// The place is kept as a row, a scroll value and a code, not as item pointers, so it still makes
// sense after the item has been deleted and built again. The selected code is the session's id for
// its own item and the child's code for a data item below it. A selection elsewhere leaves that
// field at its default, and an unknown session returns the defaults throughout.
SessionItemPlace CDataTreeView::GetSessionItemPlace(int sessionId) const
{
    SessionItemPlace place;
    QTreeWidgetItem *item = FindSessionItem(sessionId);
    if (!item)
        return place;
    place.row = m_pSessionsRoot->indexOfChild(item);
    place.scroll = verticalScrollBar()->value();
    QTreeWidgetItem *current = currentItem();
    if (current == item)
        place.selectedCode = ItemData(item);
    else if (current && current->parent() == item)
        place.selectedCode = ItemData(current);
    return place;
}

void CDataTreeView::RestoreSessionItemPlace(int sessionId, const SessionItemPlace &place)
{
    QTreeWidgetItem *item = FindSessionItem(sessionId);
    if (!item || place.row < 0)
        return;
    // Sessions may have closed since the place was saved. Row 4 with three items left becomes
    // min(4, 3 - 1) = 2, the last row.
    const int row = std::min(place.row, m_pSessionsRoot->childCount() - 1);
    if (m_pSessionsRoot->indexOfChild(item) != row) {
        // Taking the item out moves the selection: nothing is shown for the moves themselves.
        m_bRebuildGuard = true;
        // Must be asked before takeChild, which makes another item current.
        const bool wasCurrent = currentItem() == item;
        m_pSessionsRoot->takeChild(m_pSessionsRoot->indexOfChild(item));
        m_pSessionsRoot->insertChild(row, item);
        // The view forgets the expanded state of an item that is taken out, so it is set again.
        item->setExpanded(true);
        if (wasCurrent)
            setCurrentItem(item);
        // The rebuilds replay a pending selection, but here it is dropped: it came from the move
        // and not from a choice of the user.
        m_pPendingItem = nullptr;
        m_bRebuildGuard = false;
    }
    // A code equal to the session id means the session's own item; any other is sought among its
    // children. Code 0, or a child that no longer exists, leaves the current selection alone.
    QTreeWidgetItem *selected = place.selectedCode == sessionId ? item : FindChild(item, place.selectedCode);
    if (selected && place.selectedCode != 0)
        setCurrentItem(selected);
    // The tree stays where the user had it, unless that no longer shows the item.
    if (place.scroll >= 0)
        verticalScrollBar()->setValue(place.scroll);
    scrollToItem(currentItem() ? currentItem() : item);
}

void CDataTreeView::SelectSavedSessionsItem(int instrumentId)
{
    if (QTreeWidgetItem *item = FindChild(FindInstrumentItem(instrumentId), kSavedSessions))
        setCurrentItem(item);
}

void CDataTreeView::SelectRealtimeItem(int instrumentId)
{
    if (QTreeWidgetItem *item = FindChild(FindInstrumentItem(instrumentId), kRealtime))
        setCurrentItem(item);
}

// State images start at picture 20, so state 1 gives picture 21. An id without an item is ignored.
void CDataTreeView::SetInstrumentStateImage(int instrumentId, int stateImage)
{
    if (QTreeWidgetItem *item = FindInstrumentItem(instrumentId))
        SetItemImage(item, stateImage + 20);
}

void CDataTreeView::DeleteItemTree(QTreeWidgetItem *item)
{
    if (!item)
        return;
    // Deleting a child takes it out of its parent, so child(0) is a new item each time and the
    // count falls to zero. Children go through this method too, because each of them may also be
    // the last selected item, the pending one or part of the history.
    while (item->childCount() > 0)
        DeleteItemTree(item->child(0));
    if (m_pLastSelected == item)
        m_pLastSelected = nullptr;
    if (m_pPendingItem == item)
        m_pPendingItem = nullptr;
    // The history holds item pointers. Its entries must go before the item is deleted, or going
    // back would select freed memory.
    RemoveHistoryEntries(item);
    delete item;
}

void CDataTreeView::RebuildInstrumentItems()
{
    if (!m_pDoc || !m_pInstrumentsRoot)
        return;
    // Deleting items can move the current selection. While the guard is set OnSelChanged only
    // notes the newest item, so no view opens on a half-built tree.
    m_bRebuildGuard = true;
    m_pPendingItem = nullptr;
    // Runs from the end because a deletion shifts the items after it; those still to be visited
    // keep their indexes.
    for (int i = m_pInstrumentsRoot->childCount() - 1; i >= 0; --i) {
        QTreeWidgetItem *item = m_pInstrumentsRoot->child(i);
        if (CInstConnected *entry = FindInstrumentObject(ItemData(item))) {
            const QString name = InstrumentName(entry);
            if (item->text(0) != name)
                item->setText(0, name);
        } else {
            DeleteItemTree(item);
        }
    }
    for (const auto &[id, entry] : m_pDoc->Instruments()) {
        // Items that still have their instrument are kept and not made anew, so their expansion,
        // selection and history entries survive.
        if (FindInstrumentItem(id))
            continue;
        // An entry that already has its link shows its state at once, not only at its next change.
        const int image = entry->GetInstComm() ? 20 + entry->GetStateImage() : 2;
        QTreeWidgetItem *item = InsertItem(InstrumentName(entry.get()), image, id, m_pInstrumentsRoot);
        InsertItem(LoadResString(Str::k635_SesionesGuardadas), 4, kSavedSessions, item);
        InsertItem(LoadResString(Str::k636_DatosTiempoReal), 3, kRealtime, item);
        item->setExpanded(true);
        m_pInstrumentsRoot->setExpanded(true);
    }
    m_bRebuildGuard = false;
    // Only the last selection noted is acted on, and only now that the tree is complete. The field
    // is cleared first, so the item is not handled twice.
    if (QTreeWidgetItem *pending = m_pPendingItem) {
        m_pPendingItem = nullptr;
        OnItemSelected(pending);
    }
}

void CDataTreeView::RebuildSessionItems()
{
    if (!m_pDoc || !m_pSessionsRoot)
        return;
    m_bRebuildGuard = true;
    m_pPendingItem = nullptr;
    for (int i = m_pSessionsRoot->childCount() - 1; i >= 0; --i) {
        QTreeWidgetItem *item = m_pSessionsRoot->child(i);
        CRecSession *session = FindSessionObject(ItemData(item));
        if (!session) {
            DeleteItemTree(item);
            continue;
        }
        // A session that is already listed gets the data items it lacks. This matters for
        // waveforms, whose item is made only when the session has some, and that may come true
        // after the session was first added.
        if (!FindChild(item, kTrend))
            InsertItem(LoadResString(Str::k626_Tendencia), 7, kTrend, item);
        if (!FindChild(item, kWaveform) && !session->GetWaveforms().empty())
            InsertItem(LoadResString(Str::k355_DatosFormaOnda), 6, kWaveform, item);
    }
    for (const auto &[id, session] : m_pDoc->Sessions()) {
        if (FindSessionItem(id))
            continue;
        // The label is worked out before the item is inserted; otherwise the new item's own text
        // would count as taken.
        QTreeWidgetItem *item = InsertItem(MakeUniqueSessionLabel(session->GetDisplayName()), 13, id, m_pSessionsRoot);
        InsertItem(LoadResString(Str::k626_Tendencia), 7, kTrend, item);
        if (!session->GetWaveforms().empty())
            InsertItem(LoadResString(Str::k355_DatosFormaOnda), 6, kWaveform, item);
        item->setExpanded(true);
        m_pSessionsRoot->setExpanded(true);
    }
    m_bRebuildGuard = false;
    if (QTreeWidgetItem *pending = m_pPendingItem) {
        m_pPendingItem = nullptr;
        OnItemSelected(pending);
    }
}

namespace {

// The label, or "label (n)" with the first n from 1 that no text of taken holds. One pass over
// the texts is not enough: a later text can take the number an earlier match moved to.
QString FirstFreeLabel(const QString &label, const QStringList &taken)
{
    QString result = label;
    // With "A" and "A (1)" taken, the result goes from "A" to "A (1)" to "A (2)" and stops there.
    // The loop must end, as the list is finite and each counter gives a new text.
    for (int counter = 1; taken.contains(result); ++counter)
        result = QStringLiteral("%1 (%2)").arg(label).arg(counter);
    return result;
}

} // namespace

QString CDataTreeView::MakeUniqueSessionLabel(const QString &label) const
{
    QStringList taken;
    // Without the sessions root nothing counts as taken, and the label comes back unchanged.
    for (int i = 0; m_pSessionsRoot && i < m_pSessionsRoot->childCount(); ++i)
        taken << m_pSessionsRoot->child(i)->text(0);
    return FirstFreeLabel(label, taken);
}

void CDataTreeView::RenameSessionItems()
{
    if (!m_pSessionsRoot)
        return;
    QStringList given;
    for (int i = 0; i < m_pSessionsRoot->childCount(); ++i) {
        QTreeWidgetItem *item = m_pSessionsRoot->child(i);
        CRecSession *session = FindSessionObject(ItemData(item));
        if (!session)
            continue;
        // Numbers are given afresh in tree order: only labels already handed out in this pass
        // count, not the old texts. Two sessions both named "A" become "A" and "A (1)", whatever
        // they were called before.
        const QString candidate = FirstFreeLabel(session->GetDisplayName(), given);
        given << candidate;
        if (item->text(0) != candidate)
            item->setText(0, candidate);
    }
}

void CDataTreeView::OnSelChanged(QTreeWidgetItem *current)
{
    // The current item becomes null when the tree loses its last one; the view that is open then
    // stays.
    if (!current)
        return;
    if (m_bRebuildGuard)
        m_pPendingItem = current;
    else
        OnItemSelected(current);
}

void CDataTreeView::OnItemSelected(QTreeWidgetItem *item)
{
    if (!item) {
        ShowItemView(0, kWorkPlace);
        return;
    }
    const int code = ItemData(item);
    const int parentCode = ItemData(item->parent());
    // A session's own item lies below kOpenSessions, so its code is the id. For an item one level
    // deeper the parent's code is the id: kTrend below an item with code 2005 gives 2005. An item
    // directly below the instruments root first gets that root's code and is corrected in the
    // default case.
    int id = parentCode == kOpenSessions ? code : parentCode;
    switch (code) {
    case kWorkPlace:
    case kInstruments:
    case kOpenSessions:
    case kSavedSessions:
    case kRealtime:
        // True here means that the user chose to stay, so nothing is shown or remembered.
        if (!ConfirmLeaveRealtimeView(id, code)) {
            // The state has to be read while the old view is still active, that is, before
            // ShowItemView replaces it.
            SaveLeavingState(m_pLastSelected);
            ShowItemView(id, code);
            m_pLastSelected = item;
        }
        // Returns before the history is touched: group items, saved sessions and real-time data
        // make no step, so going back passes over them.
        return;
    case kTrend:
    case kWaveform:
        break;
    default:
        id = code;
        break;
    }
    if (ConfirmLeaveRealtimeView(id, code))
        return;
    SaveLeavingState(m_pLastSelected);
    m_pLastSelected = item;
    // Ids from 1000 to 1999 are shown as instruments, all others as sessions. Only the session
    // branch takes the pending view state.
    if (id < 1000 || id > 1999)
        ShowSessionItemView(id, code, m_pPendingViewState);
    else
        ShowItemView(id, code);
    // While a step is being restored the history already stands on it; recording would add the
    // same step again.
    if (!m_bRestoring) {
        ViewState state;
        CDisplayDataView *active = ActiveDataView();
        state.saved = active && active->SaveViewState(&state);
        m_history.Record(item, state);
    }
    // Clearing the pointer marks the state as used. GoToStep and SelectSiblingDataItem test it
    // afterwards and restore the state themselves only if it is still set.
    m_pPendingViewState = nullptr;
}

CDisplayDataView *CDataTreeView::ActiveDataView() const
{
    return m_pMainFrame ? m_pMainFrame->ActiveView() : nullptr;
}

void CDataTreeView::SaveLeavingState(QTreeWidgetItem *leaving)
{
    // A step keeps the state its view had when the user left it, not only the one it opened
    // with: going back then shows what was last seen there.
    NavigationDataType *current = m_history.Current();
    // The current step must belong to the item being left. Group items have no step, so after one
    // of them the history still stands on an earlier item, whose state must not be overwritten by
    // the group's view.
    if (m_bRestoring || !leaving || !current || current->item != leaving)
        return;
    ViewState state;
    if (CDisplayDataView *active = ActiveDataView(); active && active->SaveViewState(&state)) {
        state.saved = true;
        current->viewState = state;
    }
}

void CDataTreeView::RemoveHistoryEntries(QTreeWidgetItem *item)
{
    m_history.Remove(item);
}

void CDataTreeView::GoBack()
{
    if (!m_history.CanGoBack())
        return;
    // Must come before Back, which moves the current step away from the one whose state is saved
    // here.
    SaveLeavingState(m_pLastSelected);
    // Refused (a recording real-time view stays): the history stays where the tree is.
    if (!GoToStep(m_history.Back()))
        m_history.Forward();
}

void CDataTreeView::GoForward()
{
    if (!m_history.CanGoForward())
        return;
    SaveLeavingState(m_pLastSelected);
    // The mirror of GoBack: if the step is refused, the history is moved back to where it was.
    if (!GoToStep(m_history.Forward()))
        m_history.Back();
}

bool CDataTreeView::GoToStep(const NavigationDataType *step)
{
    if (!step)
        return false;
    setFocus();
    m_bRestoring = true;
    // Selecting the item runs handlers that may change the history, so the rest works on a copy
    // and not through the pointer.
    const NavigationDataType copy = *step;
    m_pendingStateCopy = copy.viewState;
    m_pPendingViewState = copy.viewState.saved ? &m_pendingStateCopy : nullptr;
    setCurrentItem(copy.item);
    // The item was already selected: no selection change handed the state on.
    if (m_pPendingViewState) {
        if (CDisplayDataView *active = ActiveDataView())
            active->RestoreViewState(m_pPendingViewState);
    }
    m_pPendingViewState = nullptr;
    m_bRestoring = false;
    // If the user refuses to leave a recording, ConfirmLeaveRealtimeView puts the former item
    // back. The comparison then fails, and the caller undoes its move in the history.
    return currentItem() == copy.item;
}

// Starts from the item of the current history step, not from the tree's selection, and searches
// its siblings for a trend or waveform item. If both flags are set, the first sibling that fits
// either one wins. Without a step, a parent or a match nothing changes.
void CDataTreeView::SelectSiblingDataItem(const ViewState *state, bool trend, int, bool waveform)
{
    NavigationDataType *current = m_history.Current();
    if (!current || !current->item)
        return;
    QTreeWidgetItem *parent = current->item->parent();
    QTreeWidgetItem *found = nullptr;
    for (int i = 0; parent && i < parent->childCount() && !found; ++i) {
        const int code = ItemData(parent->child(i));
        if ((trend && code == kTrend) || (waveform && code == kWaveform))
            found = parent->child(i);
    }
    if (!found)
        return;
    const bool same = found == current->item;
    if (state) {
        m_pendingStateCopy = *state;
        m_pPendingViewState = &m_pendingStateCopy;
    }
    setCurrentItem(found);
    // Still set when setCurrentItem caused no selection change, as happens when the item was
    // already current; the open view then gets the state directly.
    if (m_pPendingViewState) {
        if (CDisplayDataView *active = ActiveDataView())
            active->RestoreViewState(m_pPendingViewState);
    }
    m_pPendingViewState = nullptr;
    // For the step's own item a second step is pushed, so its earlier state stays in the history
    // and can be returned to. For another item the selection has recorded the step, and only its
    // state is replaced.
    if (same) {
        m_history.Push(NavigationDataType{found, state ? *state : ViewState{}});
    } else if (NavigationDataType *step = m_history.Current()) {
        if (state)
            step->viewState = *state;
        else
            step->viewState.saved = false;
    }
}

void CDataTreeView::Activate(CDisplayDataView *view)
{
    if (m_pMainFrame && view && m_pMainFrame->HideActiveView(view))
        m_pMainFrame->ActivateView(view);
}

void CDataTreeView::ShowItemView(int id, int itemCode)
{
    // Takes the id for an instrument's at first. In the three root cases below it is only 0 or a
    // parent's code, so they set the id and the flag back.
    m_bInstrumentSelected = id != 0;
    m_nCurrentItemCode = itemCode;
    m_bSessionSelected = false;
    m_bOwnFile = false;
    m_pSelectedSession = nullptr;
    m_nSelectedSessionId = 0;
    m_nSelectedInstrumentId = id;
    if (!m_pMainFrame)
        return;
    switch (itemCode) {
    case kWorkPlace:
        m_pMainFrame->ShowDirView();
        m_nSelectedInstrumentId = 0;
        m_bInstrumentSelected = false;
        break;
    case kInstruments: {
        m_pMainFrame->SetHelpContext(CMainFrame::SlotHelpContext(ViewSlot::InstrumentPanel));
        CDisplayDataView *view = m_pMainFrame->View(ViewSlot::InstrumentPanel);
        view->RequestRefresh(0);
        Activate(view);
        m_nSelectedInstrumentId = 0;
        m_bInstrumentSelected = false;
        break;
    }
    case kOpenSessions: {
        // No one session is shown: the caption names none.
        if (m_pDoc)
            m_pDoc->SetPathAndTitle(QString());
        m_pMainFrame->SetHelpContext(CMainFrame::SlotHelpContext(ViewSlot::OpenSessions));
        CDisplayDataView *view = m_pMainFrame->View(ViewSlot::OpenSessions);
        view->RequestRefresh(0);
        Activate(view);
        view->RecalcLayout();
        m_nSelectedInstrumentId = 0;
        m_bInstrumentSelected = false;
        break;
    }
    case kSavedSessions: {
        m_pMainFrame->SetHelpContext(CMainFrame::SlotHelpContext(ViewSlot::RecordedSessions));
        CDisplayDataView *view = m_pMainFrame->View(ViewSlot::RecordedSessions);
        // The instrument is attached before the view is activated, so the view does not come up
        // with the one it showed last.
        view->AttachInstrument(id);
        Activate(view);
        view->RecalcLayout();
        break;
    }
    case kRealtime: {
        m_pMainFrame->SetHelpContext(CMainFrame::SlotHelpContext(ViewSlot::RealtimeLive));
        CDisplayDataView *view = m_pMainFrame->View(ViewSlot::RealtimeLive);
        view->AttachInstrument(id);
        Activate(view);
        break;
    }
    default:
        // Reached for an instrument's own item, where the code and the id are the same number.
        m_pMainFrame->ShowRealtimeView2(id);
        break;
    }
}

void CDataTreeView::ShowSessionItemView(int sessionId, int itemCode, const ViewState *state)
{
    // If the session is gone, the method returns before any field changes, so the former selection
    // and view stay as they were.
    CRecSession *session = FindSessionObject(sessionId);
    if (!session || !m_pMainFrame)
        return;
    // The caption names the file of the session shown, as it did when the file was opened.
    if (m_pDoc)
        m_pDoc->SetPathName(session->GetSessionName(), false);
    m_bSessionSelected = true;
    m_bOwnFile = session->m_writtenByThisProgram;
    m_bLoaded = session->m_present;
    m_pSelectedSession = session;
    m_nSelectedSessionId = sessionId;
    m_nSelectedInstrumentId = 0;
    m_bInstrumentSelected = false;
    m_nCurrentItemCode = itemCode;
    // The session's own item has its id as code and keeps this slot. Trend and waveform have
    // theirs, and any other code falls back to the directory view.
    ViewSlot slot = ViewSlot::Session;
    if (itemCode == kTrend) {
        slot = ViewSlot::Trend;
    } else if (itemCode == kWaveform) {
        slot = ViewSlot::Waveform;
    } else if (itemCode != sessionId) {
        m_pMainFrame->ShowDirView();
        return;
    }
    m_pMainFrame->SetHelpContext(CMainFrame::SlotHelpContext(slot));
    CDisplayDataView *view = m_pMainFrame->View(slot);
    // The session view has no use for a saved view state; a state passed for it is not handed on.
    if (slot == ViewSlot::Session)
        view->SelectSession(sessionId, 0);
    else
        view->SelectSessionWithState(sessionId, state);
    if (m_pMainFrame->HideActiveView(view)) {
        m_pMainFrame->ActivateView(view);
        view->RecalcLayout();
    }
}

// Returns true when the move must not take place, that is, when a recording is running and the
// user answers No. In all other cases, including when no question is needed, it returns false and
// the caller goes on.
bool CDataTreeView::ConfirmLeaveRealtimeView(int newId, int newItemCode)
{
    CDisplayDataView *live = m_pMainFrame ? m_pMainFrame->View(ViewSlot::RealtimeLive) : nullptr;
    if (!live || !live->IsRecordingToPc())
        return false;
    // The live data counts as shown for the real-time item and also for the instrument's own item,
    // whose code equals the selected instrument id.
    const bool showingRealtime = m_nCurrentItemCode == kRealtime ||
                                 (m_nSelectedInstrumentId != 0 && m_nCurrentItemCode == m_nSelectedInstrumentId);
    // From the real-time item of instrument 1001, going to 1001 itself is not leaving, but going
    // to 1002 or to the saved sessions of 1001 is.
    const bool leaving = newId != m_nSelectedInstrumentId || newItemCode == kSavedSessions;
    if (!showingRealtime || !leaving)
        return false;
    if (AppMessageBoxId(Str::k407_RealTimeRecording, MB_YESNO | MB_ICONWARNING) != IDNO)
        return false;
    if (m_pLastSelected) {
        // The tree has already moved to the new item. Going back with signals on would run
        // OnSelChanged and show the old item's view again, although it never closed.
        const QSignalBlocker block(this);
        setCurrentItem(m_pLastSelected);
    }
    viewport()->update();
    return true;
}

void CDataTreeView::OnFilePrint()
{
    QPrinter own(QPrinter::HighResolution);
    QPrinter &printer = SharedPrinter(own);
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    PrintReplacingFile(printer, [&] { return PrintTo(printer, [&printer] { return printer.newPage(); }) > 0; });
}

void CDataTreeView::OnFilePrintPreview()
{
    QPrinter own(QPrinter::HighResolution);
    QPrinter &printer = SharedPrinter(own);
    RunPrintPreview(printer, this, [this](QPrinter *p) { PrintTo(*p, [p] { return p->newPage(); }); });
}

// Printing and preview share this path and differ only in the device and in how a new page is
// started. OnBeginPrinting has to run first, as it prepares the picture, scale and page count that
// OnPrint reads.
int CDataTreeView::PrintTo(QPaintDevice &device, const std::function<bool()> &newPage)
{
    return RunPrintJob(
        device, newPage,
        [this](QPainter &painter, CPrintInfo &info) {
            OnBeginPrinting(painter, &info);
            return info.GetMaxPage();
        },
        [this](QPainter &painter, CPrintInfo &info) { OnPrint(painter, &info); },
        [this](QPainter &painter, CPrintInfo &info) { OnEndPrinting(painter, &info); });
}

void CDataTreeView::OnBeginPrinting(QPainter &painter, CPrintInfo *info)
{
    // An empty tree returns with these values: one page, and a null picture for which OnPrint
    // draws nothing.
    m_printPicture = QPixmap();
    m_nPrintPages = 1;
    m_nPrintRows = 0;
    info->SetMaxPage(1);
    QTreeWidgetItem *first = topLevelItem(0);
    if (!first)
        return;
    // The first row's height is taken for all rows, in the picture's size as well as in the page
    // split.
    m_nPrintRowHeight = std::max(1, rowHeight(indexFromItem(first)));
    // A row that is not laid out yet reports no height; the size hint is used then, with 1 as the
    // floor so that no later step works with zero.
    if (rowHeight(indexFromItem(first)) <= 0)
        m_nPrintRowHeight = std::max(1, sizeHintForRow(0));
    // itemBelow follows the rows as displayed, so children of a collapsed item are neither counted
    // nor printed.
    for (QTreeWidgetItem *it = first; it; it = itemBelow(it))
        ++m_nPrintRows;
    const int width = std::max(sizeHintForColumn(0), viewport()->width());
    const int height = m_nPrintRowHeight * m_nPrintRows;

    // The tree paints itself whole into a picture the size of all its rows, on white.
    const QRect saved = geometry();
    const Qt::ScrollBarPolicy h = horizontalScrollBarPolicy();
    const Qt::ScrollBarPolicy v = verticalScrollBarPolicy();
    const QPalette palette = this->palette();
    QPalette white = palette;
    white.setColor(QPalette::Base, Qt::white);
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The frame is added on both sides so that the viewport itself gets the full size: a width of
    // 300 with a frame of 1 needs 302. The scroll bars are switched off before this, as they would
    // take space from it.
    resize(width + 2 * frameWidth(), height + 2 * frameWidth());
    scrollToTop();
    m_printPicture = QPixmap(width, height);
    m_printPicture.fill(Qt::white);
    viewport()->render(&m_printPicture, QPoint(), QRegion(0, 0, width, height));
    setPalette(palette);
    setHorizontalScrollBarPolicy(h);
    setVerticalScrollBarPolicy(v);
    // Comes after the scroll bar policies are back, so the widget is laid out at its old size with
    // its usual bars.
    setGeometry(saved);

    // The true printer/screen ratio: a whole-number one would give each page more rows than
    // its paper holds.
    QPaintDevice *device = painter.device();
    m_dPrintScale = PrintScale(device->logicalDpiY(), logicalDpiY());
    m_nLinesPerPage = BandLinesPerPage(device->height(), m_dPrintScale, m_nPrintRowHeight);
    m_nPrintPages = BandPageCount(m_nPrintRows, m_nLinesPerPage);
    info->SetMaxPage(unsigned(m_nPrintPages));
}

void CDataTreeView::OnPrint(QPainter &painter, CPrintInfo *info)
{
    if (m_printPicture.isNull())
        return;
    painter.save();
    // From here on coordinates are in screen pixels, the unit of the picture and the row height.
    painter.scale(m_dPrintScale, m_dPrintScale);
    QFont f = font();
    f.setPixelSize(std::max(1, m_nPrintRowHeight - 1));
    painter.setFont(f);
    PrintPageHeader(painter, info);
    const int page = int(info->m_nCurPage);
    const int rh = m_nPrintRowHeight;
    // With 40 lines a page and rows of 20 pixels, page 3 starts at 40 * 2 * 20 = 1600 in the
    // picture.
    const int start = m_nLinesPerPage * (page - 1) * rh;
    int band = rh * (m_nLinesPerPage + 1);
    if (page >= m_nPrintPages)
        band = m_printPicture.height() - start;
    // Keeps the band inside the picture. A page that starts at or beyond its end gets zero or less
    // and draws no rows.
    band = std::min(band, m_printPicture.height() - start);
    // Drawn one row down, which leaves the first row of the page free.
    if (band > 0)
        painter.drawPixmap(QPoint(0, rh), m_printPicture, QRect(0, start, m_printPicture.width(), band));
    // Undoes the scale and font, so the next page does not start with the scale applied twice.
    painter.restore();
}

void CDataTreeView::PrintPageHeader(QPainter &painter, CPrintInfo *info)
{
    QPaintDevice *device = painter.device();
    // The painter is already scaled by OnPrint, so the device size is divided by the same factor:
    // 6000 dots at a scale of 6.25 are 960 units. The text goes into the last row of the page,
    // despite the method's name.
    const int width = int(device->width() / m_dPrintScale);
    const int height = int(device->height() / m_dPrintScale);
    painter.drawText(QRect(0, height - m_nPrintRowHeight, width, m_nPrintRowHeight),
                     Qt::AlignCenter | Qt::TextSingleLine,
                     QStringLiteral("%1/%2").arg(info->m_nCurPage).arg(m_nPrintPages));
}

void CDataTreeView::OnEndPrinting(QPainter &, CPrintInfo *)
{
    // Frees a picture that can be large. Until the next OnBeginPrinting, OnPrint finds it null and
    // draws nothing.
    m_printPicture = QPixmap();
    viewport()->update();
}
