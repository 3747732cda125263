/*
 * Runs the dialog that edits one logger's configuration on a private copy, m_config, which the tab
 * pages share by pointer. The constructor copies the link's configuration and builds the pages,
 * InitSheet() drops the tabs the model does not use, and DoModal() runs the dialog and returns
 * IDOK or IDCANCEL. OK first commits the pages into the copy and then checks it, and both endings
 * record their result in m_ended and m_endResult. While the sheet is open, a timer keeps the link
 * alive, except during a read from the instrument. Reading and loading replace the copy as a
 * whole, so the pages are refreshed afterwards.
 */
#include "comm/ui/ConfigInstSheet.h"

#include "comm/ui/ConfigPageAlarms.h"
#include "comm/ui/ConfigPageChannel.h"
#include "comm/ui/ConfigPageGeneral.h"
#include "comm/ui/ConfigPageRecording.h"
#include "comm/ui/ConfigPageScales.h"
#include "data/ChannelDefTable.h"
#include "data/RangeOptionTable.h"
#include "util/MessageBox.h"
#include "util/ResString.h"
#include "util/TickClock.h"
#include "util/ui/SiblingProgramsUi.h"

#include <QCloseEvent>

#include <algorithm>
#include <QDialogButtonBox>
#include <QFile>
#include <QKeyEvent>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// FillChannelList() cuts lines to one less than this, 77 characters.
constexpr int kLineChars = 78;
} // namespace

CConfigInstSheet::CConfigInstSheet(IConfigSheetLink *link, int recordingOnly, ITickClock *clock)
    : QDialog(nullptr), m_link(link), m_clock(clock), m_bRecordingOnly(std::uint8_t(recordingOnly))
{
    setObjectName(QStringLiteral("configSheet"));
    setWindowTitle(LoadResString(Str::k364_ConfigurarInstrumento));
    // The pages are created without a parent. Those added to the tabs get one there, while the
    // others stay unowned until the destructor deletes them.
    m_pageGeneral = new CConfigPageGeneral;
    m_pageRecording = new CConfigPageRecording;
    m_pageChannel = new CConfigPageChannel;
    m_pageAlarms = new CConfigPageAlarms;
    m_pageScales = new CConfigPageScales;

    auto *top = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    top->addWidget(m_tabs);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    m_buttons->button(QDialogButtonBox::Ok)->setText(LoadResString(Str::k866_Aceptar));
    m_buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));
    m_buttons->button(QDialogButtonBox::Help)->setText(QStringLiteral("Ayuda"));
    top->addWidget(m_buttons);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &CConfigInstSheet::OnOk);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_buttons, &QDialogButtonBox::helpRequested, this, [this] {
        if (CConfigPage *page = ActivePage())
            page->OnHelpInfo();
    });
    // Switching tabs initialises the page before activating it. Code that moves the tabs with
    // signals blocked has to make these two calls itself.
    connect(m_tabs, &QTabWidget::currentChanged, this, [this] {
        if (CConfigPage *page = ActivePage()) {
            page->EnsureInitialised();
            page->OnSetActive();
        }
    });

    m_timer = new QTimer(this);
    m_timer->setInterval(kKeepAliveMs);
    connect(m_timer, &QTimer::timeout, this, &CConfigInstSheet::OnTimer);

    m_lastKeepAlive = 0;
    // Without a link the sheet works on a default configuration.
    if (m_link)
        m_config.CopyFrom(m_link->InstrumentConfig());
    SetupPages();
    for (CConfigPage *page : {static_cast<CConfigPage *>(m_pageGeneral), static_cast<CConfigPage *>(m_pageRecording),
                              static_cast<CConfigPage *>(m_pageChannel), static_cast<CConfigPage *>(m_pageAlarms),
                              static_cast<CConfigPage *>(m_pageScales)})
        page->m_bInitialised = 0;
}

CConfigInstSheet::~CConfigInstSheet()
{
    m_timer->stop();
    // The pages write into the copy as they go, so they go first.
    delete m_pageGeneral;
    delete m_pageRecording;
    delete m_pageChannel;
    delete m_pageAlarms;
    delete m_pageScales;
}

// The clock passed in wins over the real one, so the keep-alive timing can be driven from outside.
std::uint32_t CConfigInstSheet::Tick() const
{
    return m_clock ? m_clock->GetTickCount() : m_realClock.GetTickCount();
}

void CConfigInstSheet::SetupPages()
{
    // The pages get their sheet and configuration pointers before any tab is added, because
    // activating a page may use them.
    for (CConfigPage *page : {static_cast<CConfigPage *>(m_pageRecording), static_cast<CConfigPage *>(m_pageChannel),
                              static_cast<CConfigPage *>(m_pageAlarms), static_cast<CConfigPage *>(m_pageGeneral)}) {
        page->m_pSheet = this;
        page->m_pConfig = &m_config;
    }
    if (m_config.ModelRow.words[kWordSensorRatio] != 2) {
        m_pageScales->m_pSheet = this;
        m_pageScales->m_pConfig = &m_config;
    }
    // A recording-only sheet gets a single tab, with its start-now flag already set.
    if (m_bRecordingOnly) {
        AddPage(m_pageRecording);
        m_pageRecording->m_bStartNow = 1;
    } else {
        AddPage(m_pageGeneral);
        AddPage(m_pageRecording);
        AddPage(m_pageChannel);
        AddPage(m_pageAlarms);
        AddPage(m_pageScales);
    }
}

void CConfigInstSheet::AddPage(CConfigPage *page)
{
    // Adding the first tab makes it current and would emit currentChanged, activating a page while
    // the sheet is still being built.
    const QSignalBlocker block(m_tabs);
    m_tabs->addTab(page, page->Title());
}

void CConfigInstSheet::RemovePage(CConfigPage *page)
{
    const int index = m_tabs->indexOf(page);
    if (index < 0)
        return;
    const QSignalBlocker block(m_tabs);
    m_tabs->removeTab(index);
    // removeTab() does not delete the page. Clearing its parent leaves it to the destructor, which
    // deletes all five pages whether shown or not.
    page->setParent(nullptr);
}

bool CConfigInstSheet::HasPage(const CConfigPage *page) const
{
    return m_tabs->indexOf(const_cast<CConfigPage *>(page)) >= 0;
}

int CConfigInstSheet::PageCount() const { return m_tabs->count(); }

CConfigPage *CConfigInstSheet::PageAt(int index) const
{
    return qobject_cast<CConfigPage *>(m_tabs->widget(index));
}

CConfigPage *CConfigInstSheet::ActivePage() const
{
    return qobject_cast<CConfigPage *>(m_tabs->currentWidget());
}

void CConfigInstSheet::ActivatePage(CConfigPage *page)
{
    if (!HasPage(page))
        return;
    // Setting the widget that is already current emits no currentChanged, so the page is activated
    // by hand here. Otherwise the signal does it.
    if (m_tabs->currentWidget() == page) {
        page->EnsureInitialised();
        page->OnSetActive();
    } else {
        m_tabs->setCurrentWidget(page);
    }
}

QPushButton *CConfigInstSheet::OkButton() const { return m_buttons->button(QDialogButtonBox::Ok); }

// A start time later than the instrument's clock means the recording is set but has not begun.
// With the clock at 100 and the start at 160, this is true even though IsRecording() is false.
bool CConfigInstSheet::IsPendingOrRecording() const
{
    if (!m_link)
        return false;
    return m_link->IsRecording() || m_link->GetRecordingStartTime() > m_link->InstrumentConfig().InstrumentClock;
}

// Trims the tabs, activates the first page and, for a recording-only sheet, offers to stop a
// running or pending recording. False means the sheet has already ended, and DoModal() must not
// open it.
bool CConfigInstSheet::InitSheet()
{
    // StopOrCancelRecording() reads this flag to tell a No given during start-up, which ends the
    // sheet, from a No given on a page.
    m_inInit = true;
    m_bKeepAliveSuspended = 0;
    m_timer->start();
    if (m_bRecordingOnly)
        setWindowTitle(LoadResString(Str::k2440_ConfigurarRegistro));
    if (!m_bRecordingOnly) {
        if (m_config.ModelRow.words[kWordEventLogger] == 0)
            RemovePage(m_pageScales);
        else if (m_config.ModelRow.words[kWordEventLogger] == 1)
            RemovePage(m_pageChannel);
        // The channel page may already have been removed just above; RemovePage() ignores a page
        // that has no tab.
        if (m_config.ModelRow.words[kWordSensorRatio] == 2)
            RemovePage(m_pageChannel);
    }
    if (PageCount() > 0) {
        // The signal is blocked so that the first page is activated once, by the explicit calls
        // below, whether or not the index changes.
        const QSignalBlocker block(m_tabs);
        m_tabs->setCurrentIndex(0);
    }
    if (CConfigPage *page = ActivePage()) {
        page->EnsureInitialised();
        page->OnSetActive();
    }
    m_lastKeepAlive = Tick();
    // Taken before the prompt, so a sheet that opened on a busy logger keeps OK disabled even if
    // the state changes while the question is open.
    const bool busy = IsPendingOrRecording();
    // A return of 0 alone is not enough: it also comes back when polling could not be suspended,
    // and then the sheet stays open with OK disabled.
    if (m_bRecordingOnly && StopOrCancelRecording() == 0 && m_ended) {
        m_inInit = false;
        return false;
    }
    m_bMainWindowModal = 1;
    // Whatever happened above, the logger must not be reconfigured under a running recording.
    OkButton()->setEnabled(!busy && !IsPendingOrRecording());
    m_inInit = false;
    return true;
}

// Maps each way out to IDOK or IDCANCEL, so the initial m_endResult of 0 reads as a cancel.
int CConfigInstSheet::DoModal()
{
    if (!InitSheet())
        return m_endResult == IDOK ? IDOK : IDCANCEL;
    if (m_ended)
        return m_endResult == IDOK ? IDOK : IDCANCEL;
    if (m_driver) {
        m_driver(*this);
        if (!m_ended)
            End(IDCANCEL);
        return m_endResult == IDOK ? IDOK : IDCANCEL;
    }
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// Ends the sheet with an IDOK or IDCANCEL result. It calls the base done() directly because the
// result is already recorded here.
void CConfigInstSheet::End(int result)
{
    m_ended = true;
    m_endResult = result;
    m_timer->stop();
    QDialog::done(result == IDOK ? QDialog::Accepted : QDialog::Rejected);
}

// QDialog::reject() arrives here, so Cancel and Escape also stop the timer and mark the sheet as
// ended.
void CConfigInstSheet::done(int r)
{
    m_ended = true;
    m_endResult = r == QDialog::Accepted ? IDOK : IDCANCEL;
    m_timer->stop();
    QDialog::done(r);
}

void CConfigInstSheet::OnTimer()
{
    // The logger being identified is left alone meanwhile.
    if (m_bKeepAliveSuspended || !m_link || m_link->IsConnecting())
        return;
    const std::uint32_t now = Tick();
    // The timer fires every 2000 ms but the gap must reach 3000 ms. After a send at 0, the tick
    // near 2000 is skipped and the one near 4000 sends.
    if (TickDelta(m_lastKeepAlive, now) < std::uint32_t(kKeepAliveMinGapMs))
        return;
    m_link->SendKeepAlive();
    m_lastKeepAlive = now;
}

// Rebuilds the list from the copy, one tab-separated line per slot, such as "\t1\tlabel
// range\t(REC)" for an enabled first input. The row index is kept across the rebuild if the new
// list still has it.
void CConfigInstSheet::FillChannelList(QListWidget *list)
{
    if (!list)
        return;
    const int selection = list->currentRow();
    const QString rec = QStringLiteral("REC");
    list->clear();
    const auto &rows = m_config.FunctionTable.Channels;
    const int model = m_config.InstrumentModel;
    // The slots the model has; the block's own count only while the model is unknown. A
    // damaged block may claim any count; no logger has more slots than a block can describe.
    const int modelSlots = m_config.ModelRow.modelId != 0 ? m_config.ModelRow.words[kWordChannelCount] : 0;
    // A known model with 8 slots gives 8 whatever the block claims. With no model count, a claimed
    // -1 becomes 0 and a huge count stops at kMaxBlockWords.
    const int slotCount = std::clamp(modelSlots > 0 ? modelSlots : m_config.ChannelCapacity, 0,
                                     CInstConfig::kMaxBlockWords);
    for (int i = 0; i < slotCount; ++i) {
        QString line;
        // A slot beyond the function table still gets a line, labelled with definition 0, so that
        // row numbers and slot numbers stay in step.
        if (i < int(rows.size())) {
            const FunctionType &row = rows[std::size_t(i)];
            const int def = FindChannelDef(row.FunctionCode, row.FunctionIndex, model);
            line = QStringLiteral("\t%1\t%2").arg(i + 1).arg(def >= 0 ? GetChannelDefLabel(def) : QString());
            // Only the first kInputs slots have an entry in InputGainChannel, so the range label
            // is limited to them.
            if (i < CInstConfig::kInputs) {
                const QString range = GetRangeLabel(i, model, m_config.InputGainChannel[std::size_t(i)]);
                if (!range.isEmpty())
                    line += QLatin1Char(' ') + range;
            }
            if (row.Enabled)
                line += QStringLiteral("\t(%1)").arg(rec);
        } else {
            line = QStringLiteral("\t%1\t%2").arg(i + 1).arg(GetChannelDefLabel(0));
        }
        list->addItem(line.left(kLineChars - 1));
    }
    if (selection >= 0 && selection < list->count())
        list->setCurrentRow(selection);
}

// Moves the edits of the pages on the tabs into m_config; pages without a tab are skipped. The
// recording-only sheet stops after the first page.
void CConfigInstSheet::CommitAll(bool stopAfterRecording)
{
    if (HasPage(m_pageRecording))
        m_pageRecording->CommitToConfig(0);
    if (stopAfterRecording)
        return;
    if (HasPage(m_pageChannel))
        m_pageChannel->CommitToConfig(1);
    if (HasPage(m_pageAlarms))
        m_pageAlarms->CommitToConfig(0);
    if (HasPage(m_pageGeneral) && m_pageGeneral->m_bInitialised)
        m_pageGeneral->ReadControls();
    if (HasPage(m_pageScales))
        m_pageScales->CommitToConfig(0);
}

// Always returns true, so whether OK closes the sheet rests on ValidateConfiguration().
bool CConfigInstSheet::CommitPages()
{
    CommitAll(m_bRecordingOnly != 0);
    return true;
}

// Checks the copy page by page and stops at the first failure, showing a message and bringing the
// page concerned to the front. Pages that were not initialised are passed over, since their
// controls hold nothing to check.
bool CConfigInstSheet::ValidateConfiguration()
{
    if (HasPage(m_pageGeneral) && m_pageGeneral->m_bInitialised)
        m_pageGeneral->ReadControls();
    CConfigPageRecording *rec = m_pageRecording;
    if (HasPage(rec) && rec->m_bInitialised) {
        // Shared exit for the recording checks: it shows the message, activates the page and
        // returns the false that the caller passes on.
        auto fail = [this, rec](unsigned id) {
            AppMessageBoxId(id, MB_OK);
            ActivatePage(rec);
            return false;
        };
        // When there are too few identity registers for an estimate, these stay 0. A start is then
        // refused with 224, while the question about memory below cannot come up.
        int freeBytes = 0, needed = 0, total = 0, page = 0;
        if (m_config.IdentityRegs.size() > std::size_t(RegisterMap::Dir::EstimateB))
            m_config.EstimateMemoryUse(freeBytes, needed, total, page);
        const bool starting = rec->m_bStartNow || rec->m_bSchedule;
        if (starting && freeBytes == 0)
            return fail(224);
        // Modes 0, 1 and 2 each have their own question, and Yes accepts a recording larger than
        // the memory. Mode 3 is not asked.
        if (m_config.RecordingMode < 3 && needed > total) {
            const unsigned question = m_config.RecordingMode == 0 ? 225 : m_config.RecordingMode == 1 ? 226 : 227;
            if (AppMessageBoxId(question, MB_YESNO) != IDYES) {
                ActivatePage(rec);
                return false;
            }
        }
        const std::int64_t start = rec->PickerStart();
        const std::int64_t end = rec->PickerEnd();
        if (end < start)
            return fail(2389);
        // A start already behind the logger's clock matters only if a recording is to be started
        // or scheduled; otherwise the old times may stand.
        if (m_config.InstrumentClock > start && starting)
            return fail(2167);
        // The rate is stored as a whole part plus 65536ths: 1 and 32768 make 1.5. The span must
        // hold two periods, so 2 is refused and 3 passes.
        const double period = m_config.FunctionTable.StorageRateWholePart
            + m_config.FunctionTable.StorageRateFractPart / 65536.0;
        if (2.0 * period > double(end - start))
            return fail(368);
    }
    if (HasPage(m_pageChannel) && m_pageChannel->m_bInitialised)
        m_pageChannel->ReadControls();
    if (HasPage(m_pageAlarms) && m_pageAlarms->m_bInitialised) {
        m_pageAlarms->ReadControls();
        bool anyAlarm = false;
        for (const FunctionType &row : m_config.FunctionTable.Channels) {
            // Alarm types 3 and 4 use both limits, and the low one must be strictly below the high
            // one. This applies to disabled channels too.
            if ((row.AlarmType == 3 || row.AlarmType == 4) && row.LowLimit >= row.HighLimit) {
                AppMessageBoxId(Str::k213_ValorLimiteSuperior, MB_OK);
                ActivatePage(m_pageAlarms);
                return false;
            }
            if (row.Enabled && row.AlarmType != 0)
                anyAlarm = true;
        }
        // Recording mode 3 needs an alarm on at least one enabled channel; alarms on disabled
        // channels do not count.
        if (m_config.RecordingMode == 3 && !anyAlarm) {
            AppMessageBoxId(Str::k230_TodasAlarmasCanales, MB_OK);
            ActivatePage(m_pageAlarms);
            return false;
        }
    }
    return true;
}

void CConfigInstSheet::OnOk()
{
    if (CommitPages() && ValidateConfiguration())
        End(IDOK);
}

// Returns 1 when the caller may go on: no link, nothing recording or pending, or a No given from a
// page. It returns 0 when the sheet has ended or polling could not be suspended.
int CConfigInstSheet::StopOrCancelRecording()
{
    if (!m_link)
        return 1;
    m_lastKeepAlive = Tick();
    int state = m_link->GetRecordingState();
    // State 2 is set here for an idle logger whose start time is still ahead, and selects the
    // question about a pending recording instead of a running one.
    if (state == 0 && m_link->GetRecordingStartTime() > m_link->InstrumentConfig().InstrumentClock)
        state = 2;
    unsigned question = 0;
    if (state == 1)
        question = 2435;
    else if (state == 2)
        question = 2436;
    else
        return 1;
    if (AppMessageBoxId(question, MB_YESNO) != IDYES) {
        // Only the recording-only start ends here; from the page a No keeps the user's edits.
        if (m_inInit) {
            End(IDCANCEL);
            return 0;
        }
        return 1;
    }
    // Polling must be off before the link is used for the writes below. If that fails, nothing has
    // been changed and the sheet stays open.
    if (!m_link->SuspendPolling())
        return 0;
    m_link->SetConfigBusy(true);
    // This is the link's own configuration, not the sheet's copy, so the user's edits are not sent
    // along with the stop.
    CInstConfig &cfg = m_link->InstrumentConfig();
    // Moves the recording back to the logger's epoch and keeps its length: a span from 1000 to
    // 1600 becomes epoch to epoch + 600, so the start no longer lies ahead.
    const std::int64_t length = cfg.RecordingEndTime - cfg.RecordingStartTime;
    cfg.RecordingStartTime = CInstConfig::LoggerEpoch();
    cfg.RecordingEndTime = cfg.RecordingStartTime + length;
    m_link->SendConfiguration();
    m_link->WriteCommandRegister(kRegStartCommand, 2);
    m_link->SetConfigBusy(false);
    m_link->ResumePolling();
    // The sheet ends as cancelled even after a successful stop, so its copy, taken before the
    // change, is not applied.
    End(IDCANCEL);
    return 0;
}

// Hands the replaced copy to the pages on the tabs. Skipping this would leave old values in the
// controls, and the next commit would write them back.
void CConfigInstSheet::RefreshPages()
{
    // The copy was replaced as a whole: its alarms belong to its own ranges.
    m_pageAlarms->m_bAlarmsReset = 0;
    if (HasPage(m_pageRecording))
        m_pageRecording->UpdateFromConfig();
    if (HasPage(m_pageChannel))
        m_pageChannel->UpdateFromConfig();
    if (HasPage(m_pageAlarms))
        m_pageAlarms->UpdateFromConfig();
    if (HasPage(m_pageGeneral))
        m_pageGeneral->UpdateFromConfig();
    if (HasPage(m_pageScales))
        m_pageScales->UpdateFromConfig();
}

// Starts a read that may finish later. The timer stays stopped and m_bReadInProgress stays set
// until ReadConnected() runs, so a second request in between does nothing.
void CConfigInstSheet::ReadFromInstrument()
{
    m_timer->stop();
    if (m_bReadInProgress || !m_link)
        return;
    m_bReadInProgress = 1;
    if (!m_link->IsPortOpen())
        m_link->ConnectInstrument();
    if (m_link->IsConnecting()) {
        // The read follows the identification's outcome; the sheet stays usable meanwhile.
        QPointer<CConfigInstSheet> self(this);
        // The guarded pointer covers a sheet destroyed before the connection has its outcome; the
        // callback then does nothing.
        m_link->WhenConnected([self] {
            if (self)
                self->ReadConnected();
        });
        return;
    }
    ReadConnected();
}

// Second half of the read. Each way out clears the in-progress flag and restarts the timer, or
// later reads and keep-alives would stay blocked.
void CConfigInstSheet::ReadConnected()
{
    if (!m_link->SuspendPolling()) {
        m_bReadInProgress = 0;
        m_timer->start();
        return;
    }
    // Only an operation that ended with OK replaces the copy, and with it the edits made so far.
    // Otherwise the sheet keeps what it had.
    if (m_link->RunConnectOperation()) {
        m_config.CopyFrom(m_link->InstrumentConfig());
        RefreshPages();
    }
    m_link->ResumePolling();
    m_bReadInProgress = 0;
    // The connect operation has just used the link, so the keep-alive gap is counted from here.
    m_lastKeepAlive = Tick();
    m_timer->start();
}

void CConfigInstSheet::SaveConfigFile()
{
    QString path;
    if (BrowseConfigFile(path, false) != 1)
        return;
    // Brings the edits still in the controls into the copy, since the file is written from
    // m_config.
    CommitAll(false);
    // A file beside the old one takes its place only when every byte is written: a failed
    // save leaves the old file as it was. The last bytes can fail as they leave the buffer,
    // which commit() alone does not report.
    QSaveFile file(path);
    // The steps run in order and stop at the first failure, so commit() is not reached after an
    // incomplete write.
    const bool saved = file.open(QIODevice::WriteOnly) && m_config.SaveConfigText(&file) && file.flush() &&
                       file.commit();
    if (!saved) {
        file.cancelWriting();
        ShowMessageBox(LoadResString(Str::k602_NoPuedeAbrir).replace(QLatin1String("%s"), path), QString(), MB_ICONERROR);
    }
}

// Reads a file into the sheet's copy and refreshes the pages. Cancelling the choice or failing to
// open the file leaves the copy as it was, and nothing is sent to the logger here.
void CConfigInstSheet::LoadConfigFile()
{
    QString path;
    if (BrowseConfigFile(path, true) != 1)
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ShowMessageBox(LoadResString(Str::k601_NoPuedeAbrir).replace(QLatin1String("%s"), path), QString(), MB_ICONERROR);
        return;
    }
    m_config.LoadConfigText(&file);
    file.close();
    RefreshPages();
}

void CConfigInstSheet::OnClose()
{
    CommitPages();
    reject();
}

void CConfigInstSheet::closeEvent(QCloseEvent *event)
{
    // A sheet that has already ended must not be committed again, because its result has been
    // settled.
    if (!m_ended)
        CommitPages();
    QDialog::closeEvent(event);
}

void CConfigInstSheet::keyPressEvent(QKeyEvent *event)
{
    // F1 goes to the page in front, like the Help button, and is consumed here. Other keys keep
    // the dialog's own handling, where Escape rejects.
    if (event->key() == Qt::Key_F1) {
        if (CConfigPage *page = ActivePage())
            page->OnHelpInfo();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
