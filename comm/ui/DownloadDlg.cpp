#include "comm/ui/DownloadDlg.h"

#include "util/MessageBox.h"
#include "util/NumberText.h"
#include "util/ResString.h"
#include "util/ui/HelpLayer.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

enum { ColName, ColSession, ColFolder, ColSize, ColProgress, ColState, ColumnCount };

} // namespace

CDownloadDlg::CDownloadDlg(QWidget *parent, ITickClock *clock)
    : QDialog(parent, Qt::Window), m_transfer(m_list, clock)
{
    InstallHelpKey(this, kHelpContext);
    setWindowTitle(QStringLiteral("Descarga"));
    setModal(false);
    setAttribute(Qt::WA_DeleteOnClose, false);

    m_listCtrl = new QTreeWidget(this);
    m_listCtrl->setObjectName(QString::number(IDC_LIST));
    m_listCtrl->setRootIsDecorated(false);
    m_listCtrl->setItemsExpandable(false);
    m_listCtrl->setSortingEnabled(false);
    m_listCtrl->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listCtrl->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listCtrl->setAllColumnsShowFocus(true);
    m_listCtrl->setColumnCount(ColumnCount);
    m_listCtrl->setHeaderLabels({LoadResString(Str::k2277_Nombre), LoadResString(Str::k933_NombreSesion),
                                 LoadResString(Str::k2454_Repertorio), LoadResString(Str::k351_Tamano),
                                 LoadResString(Str::k2357_Curso), LoadResString(Str::k2392_Estado)});
    const int widths[ColumnCount] = {140, 150, 80, 90, 70, 80};
    for (int c = 0; c < ColumnCount; ++c)
        m_listCtrl->setColumnWidth(c, widths[c]);
    m_listCtrl->header()->setSectionsClickable(false);

    m_note = new QLabel(QString::fromUtf8("Las descargas quedarán suspendidas en el momento en que se visualizan "
                                          "medidas en tiempo real o el estado del instrumento."),
                        this);
    m_note->setWordWrap(true);
    m_close = new QPushButton(QStringLiteral("Cerrar"), this);
    m_clearAll = new QPushButton(QStringLiteral("Borrar todo"), this);
    m_open = new QPushButton(QStringLiteral("Abrir"), this);
    m_pause = new QPushButton(QStringLiteral("Pausa"), this);
    m_help = new QPushButton(QStringLiteral("Ayuda"), this);
    m_close->setObjectName(QString::number(IDC_CLOSE));
    m_clearAll->setObjectName(QString::number(IDC_CLEAR_ALL));
    m_open->setObjectName(QString::number(IDC_OPEN));
    m_help->setObjectName(QString::number(IDC_HELP));
    m_pause->setObjectName(QString::number(IDC_PAUSE));
    for (QPushButton *b : {m_close, m_clearAll, m_open, m_pause, m_help})
        b->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_open);
    buttons->addWidget(m_pause);
    buttons->addWidget(m_clearAll);
    buttons->addStretch(1);
    buttons->addWidget(m_help);
    buttons->addWidget(m_close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_listCtrl, 1);
    layout->addWidget(m_note);
    layout->addLayout(buttons);
    resize(640, 320);

    connect(m_close, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(m_clearAll, &QPushButton::clicked, this, [this] { OnClearAll(); });
    connect(m_open, &QPushButton::clicked, this, [this] { OnOpen(); });
    connect(m_pause, &QPushButton::clicked, this, [this] { OnPauseResume(); });
    connect(m_help, &QPushButton::clicked, this, [this] { OnHelp(); });
    connect(m_listCtrl, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *item, int) { OnListDblClk(m_listCtrl->indexOfTopLevelItem(item)); });
    connect(m_listCtrl, &QTreeWidget::itemSelectionChanged, this, [this] {
        const QList<QTreeWidgetItem *> sel = m_listCtrl->selectedItems();
        OnListItemChanged(sel.isEmpty() ? -1 : m_listCtrl->indexOfTopLevelItem(sel.first()), !sel.isEmpty());
    });

    m_transfer.OnRefreshRows = [this] { UpdateListRows(); };
    m_transfer.OnRefreshButtons = [this] {
        UpdateOpenButton();
        UpdatePauseButton();
    };
    m_transfer.OnEnableClearAll = [this] { m_clearAll->setEnabled(true); };

    m_timer = new QTimer(this);
    m_timer->setInterval(kTimerPeriod);
    connect(m_timer, &QTimer::timeout, this, [this] {
        OnTimer();
        // Nothing to transfer: a slow look for new work keeps an idle program quiet.
        const bool idle = TransferState() == CDownloadTransfer::StateIdle && !HasActiveDownloads();
        const int period = idle ? kIdleTimerPeriod : kTimerPeriod;
        if (m_timer->interval() != period)
            m_timer->setInterval(period);
    });

    m_open->setEnabled(false);
    m_pause->setEnabled(false);
}

CDownloadDlg::~CDownloadDlg()
{
    OnDestroy();
    m_transfer.CloseFiles();
}

void CDownloadDlg::Create(bool startTimer)
{
    OnInitDialog(startTimer);
    hide();
}

void CDownloadDlg::OnInitDialog(bool startTimer)
{
    m_transfer.SetTransferState(CDownloadTransfer::StateIdle);
    m_open->setEnabled(false);
    m_pause->setEnabled(false);
    if (startTimer)
        m_timer->start();
}

void CDownloadDlg::OnDestroy()
{
    m_timer->stop();
    m_watch.Follow(nullptr);
}

void CDownloadDlg::OnTimer()
{
    m_transfer.Step();
    FollowLink();
}

void CDownloadDlg::OnDataReady()
{
    m_transfer.OnDataReady();
    FollowLink();
}

void CDownloadDlg::FollowLink()
{
    // Only a running transfer takes arrivals; the views read the link otherwise.
    IDownloadLink *link = m_transfer.CurrentInstrument();
    const bool running = m_transfer.TransferState() == CDownloadTransfer::StateRunning && m_timer->isActive();
    m_watch.Follow(running && link && link->HasProtocol() ? link->Port() : nullptr);
}

void CDownloadDlg::LoadDownloadList()
{
    const size_t before = m_list.Entries.size();
    m_list.LoadDownloadList(m_document);
    for (size_t i = before; i < m_list.Entries.size(); ++i)
        AddRow(m_list.Entries[i]);
    UpdateListRows();
    m_clearAll->setEnabled(true);
    hide();
}

void CDownloadDlg::AddRow(const DownloadSessionType &entry)
{
    auto *item = new QTreeWidgetItem(m_listCtrl);
    item->setText(ColName, entry.InstName);
    item->setText(ColSession, entry.SesName);
    item->setText(ColFolder, entry.SesFolder);
    item->setText(ColSize, FormatByteSize(entry.TotalBytes));
    for (int c = 0; c < ColumnCount; ++c)
        FitColumn(c);
}

void CDownloadDlg::FitColumn(int column)
{
    // A column is as wide as the table gives it, or wider when a text needs it.
    const int need = static_cast<const QAbstractItemView *>(m_listCtrl)->sizeHintForColumn(column);
    if (need <= m_listCtrl->columnWidth(column))
        return;
    m_listCtrl->setColumnWidth(column, need);
    int total = 0;
    for (int c = 0; c < ColumnCount; ++c)
        total += m_listCtrl->columnWidth(c);
    m_listCtrl->setMinimumWidth(total + 2 * m_listCtrl->frameWidth()
                                + m_listCtrl->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_listCtrl));
}

int CDownloadDlg::RowCount() const { return m_listCtrl->topLevelItemCount(); }

QString CDownloadDlg::CellText(int row, int column) const
{
    const QTreeWidgetItem *item = m_listCtrl->topLevelItem(row);
    return item ? item->text(column) : QString();
}

void CDownloadDlg::SetCell(int row, int column, const QString &text)
{
    QTreeWidgetItem *item = m_listCtrl->topLevelItem(row);
    if (!item)
        return;
    if (item->text(column) != text) {
        item->setText(column, text);
        FitColumn(column);
    }
}

void CDownloadDlg::UpdateListRows()
{
    // Rows follow entries; a list changed behind the control's back gets its rows back.
    while (RowCount() < int(m_list.Entries.size()))
        AddRow(m_list.Entries[size_t(RowCount())]);
    const bool running = m_transfer.TransferState() == CDownloadTransfer::StateRunning;
    for (int i = 0; i < int(m_list.Entries.size()); ++i) {
        DownloadSessionType &e = m_list.Entries[size_t(i)];
        double percent = 0.0;
        if (e.TotalBytes == 0) {
            e.Paused = e.Error = 1;
        } else
            percent = double(e.DownloadedBytes) / double(e.TotalBytes) * 100.0;
        // "%0.1f %%" with the user's decimal point, as the size beside it.
        SetCell(i, ColProgress, FormatFixedDecimals(percent, 1) + QStringLiteral(" %"));
        if (e.instrument && e.instrument->HasProtocol() && e.instrument->BusyFlags() != 0 && !e.Paused &&
            !(running && e.instrument == m_transfer.CurrentInstrument()))
            e.Stopped = 1;
        QString state;
        QString why;
        if (percent == 100.0) {
            state = LoadResString(Str::k866_Aceptar);
            e.Paused = 0;
            // The link goes back to the views only when the manager is not reading from it now.
            if (e.instrument && e.instrument->HasProtocol() && !(running && e.instrument == m_transfer.CurrentInstrument()))
                e.instrument->BusyFlags() &= ~0x0002;
        } else if (e.Paused && e.Error == DownloadSessionType::kErrorNoAnswer) {
            // Given up after its reconnects: the row says so, the tip what the user can do.
            state = LoadResString(Str::k2471_NoPuedeComunicar);
            why = LoadResString(Str::k205_NoPuedeComunicar);
        } else if (e.Paused) {
            state = LoadResString(e.Error ? Str::k2511_Error : e.Stopped ? Str::k2441_Detenido : Str::k2374_Pausa);
        } else {
            state = LoadResString(i == m_transfer.CurrentEntry() ? Str::k2391_Descargando : Str::k2338_Pendiente);
        }
        SetCell(i, ColState, state);
        if (QTreeWidgetItem *item = m_listCtrl->topLevelItem(i); item && item->toolTip(ColState) != why)
            item->setToolTip(ColState, why);
    }
}

void CDownloadDlg::UpdateOpenButton()
{
    const bool ok = m_selectedRow >= 0 && m_selectedRow < int(m_list.Entries.size()) &&
                    m_list.Entries[size_t(m_selectedRow)].IsComplete();
    m_open->setEnabled(ok);
}

void CDownloadDlg::UpdatePauseButton()
{
    if (m_selectedRow < 0 || m_selectedRow >= int(m_list.Entries.size()) ||
        m_list.Entries[size_t(m_selectedRow)].IsComplete()) {
        m_pause->setEnabled(false);
        m_pause->setText(LoadResString(Str::k2375_Pausa));
        return;
    }
    const DownloadSessionType &e = m_list.Entries[size_t(m_selectedRow)];
    m_pause->setEnabled(true);
    if (e.Paused) {
        m_pause->setText(LoadResString(Str::k2376_Reanudar));
        if (e.Stopped)
            m_pause->setEnabled(false); // such entries resume by themselves
    } else
        m_pause->setText(LoadResString(Str::k2375_Pausa));
}

void CDownloadDlg::OnClearAll()
{
    if ((HasActiveDownloads() || HasPausedDownloads())
        && AppMessageBoxId(Str::k2516_BorradoListaDescargas, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    m_transfer.SetListBusy(true);
    if (m_transfer.InStep()) {
        m_transfer.SetListBusy(false);
        return;
    }
    // The interrupted instrument goes back to the views.
    if (IDownloadLink *link = m_transfer.CurrentInstrument(); link && link->HasProtocol())
        link->BusyFlags() &= ~0x0002;
    m_transfer.ForgetCurrent();
    Select(-1);
    m_listCtrl->clear();
    m_list.Entries.clear();
    m_transfer.SetListBusy(false);
    m_clearAll->setEnabled(true);
    UpdateOpenButton();
    UpdatePauseButton();
}

void CDownloadDlg::OnOpen()
{
    if (m_selectedRow < 0 || m_selectedRow >= int(m_list.Entries.size()))
        return;
    if (!m_list.Entries[size_t(m_selectedRow)].IsComplete()) {
        m_open->setEnabled(false);
        return;
    }
    if (!m_document)
        return;
    const QString path = GetSessionFilePath(m_selectedRow, DownloadFileKind::Session);
    if (!path.isEmpty())
        m_document->OpenSessionFile(path);
    hide();
}

void CDownloadDlg::OnPauseResume()
{
    if (m_selectedRow < 0 || m_selectedRow >= int(m_list.Entries.size()))
        return;
    DownloadSessionType &e = m_list.Entries[size_t(m_selectedRow)];
    if (e.Paused) {
        e.Paused = e.Stopped = e.Error = 0;
        SetCell(m_selectedRow, ColState, QStringLiteral(" "));
        m_pause->setText(LoadResString(Str::k2375_Pausa));
        if (e.instrument && e.instrument->HasProtocol())
            e.instrument->BusyFlags() &= ~0x0002;
        if (m_transfer.TransferState() == CDownloadTransfer::StateIdle)
            m_transfer.StartNextDownload();
    } else {
        e.Paused = 1;
        e.Stopped = e.Error = 0;
        SetCell(m_selectedRow, ColState, LoadResString(Str::k2374_Pausa));
        m_pause->setText(LoadResString(Str::k2376_Reanudar));
        if (e.instrument && e.instrument->HasProtocol()) {
            e.instrument->ResetPollState();
            e.instrument->BusyFlags() |= 0x0002;
        }
    }
    m_transfer.CloseFiles();
    UpdateListRows();
}

void CDownloadDlg::OnListDblClk(int row)
{
    m_selectedRow = row;
    if (row >= 0 && row < int(m_list.Entries.size()))
        OnOpen();
}

void CDownloadDlg::OnListItemChanged(int row, bool selected)
{
    m_selectedRow = selected ? row : -1;
    UpdateOpenButton();
    UpdatePauseButton();
}

void CDownloadDlg::Select(int row)
{
    if (row < 0)
        m_listCtrl->clearSelection();
    else if (QTreeWidgetItem *item = m_listCtrl->topLevelItem(row))
        item->setSelected(true);
    m_selectedRow = row;
}

void CDownloadDlg::OnHelp() { OpenHelpContext(kHelpContext); }

void CDownloadDlg::RemoveInstrumentEntries(const QString &serial)
{
    m_transfer.SetListBusy(true);
    for (int i = int(m_list.Entries.size()) - 1; i >= 0; --i) {
        if (m_list.Entries[size_t(i)].InstFolder != serial)
            continue;
        if (m_selectedRow == i)
            Select(-1);
        else if (m_selectedRow > i)
            --m_selectedRow;
        m_transfer.EntryRemoved(i);
        m_list.Entries.erase(m_list.Entries.begin() + i);
        delete m_listCtrl->takeTopLevelItem(i);
    }
    m_list.SaveDownloadList();
    m_transfer.StartNextDownload();
    m_transfer.SetListBusy(false);
}
