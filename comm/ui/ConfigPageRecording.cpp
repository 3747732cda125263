#include "comm/ui/ConfigPageRecording.h"

#include "comm/ui/ChannelListBox.h"
#include "comm/ui/ConfigInstSheet.h"
#include "comm/ui/ConfigPageAlarms.h"
#include "comm/ui/ConfigPageChannel.h"
#include "data/InputRangeChange.h"
#include "data/InstConfig.h"
#include "data/RangeOptionTable.h"
#include "util/DateTimeText.h"
#include "util/MessageBox.h"
#include "util/NumberLocale.h"
#include "util/NumberText.h"
#include "util/ResString.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTime>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cmath>

const std::array<StoragePeriodRow, kStoragePeriodRows + 1> StoragePeriodTable{{
    {1, u"125 ms", 0, 8192}, {2, u"250 ms", 0, 16384}, {3, u"500 ms", 0, 32768}, {4, u"1 s", 1, 0},
    {5, u"2 s", 2, 0}, {6, u"5 s", 5, 0}, {7, u"10 s", 10, 0}, {8, u"15 s", 15, 0}, {9, u"30 s", 30, 0},
    {10, u"1 min", 60, 0}, {11, u"2 min", 120, 0}, {12, u"5 min", 300, 0}, {13, u"10 min", 600, 0},
    {14, u"15 min", 900, 0}, {15, u"30 min", 1800, 0}, {16, u"1 h", 3600, 0}, {17, u"2 h", 7200, 0},
    {18, u"4 h", 14400, 0}, {19, u"8 h", 28800, 0}, {20, u"12 h", 43200, 0}, {21, u"1 day", 86400, 0},
    {-1, u"", 0, 0},
}};

const std::array<DurationRow, kDurationRows + 1> DurationTable{{
    {1, u"15 min", 900, 1000, 1}, {2, u"30 min", 1800, 1000, 1}, {3, u"1 hr", 3600, 1000, 1},
    {4, u"2 hrs", 7200, 1000, 1}, {5, u"3 hrs", 10800, 1000, 1}, {6, u"4 hrs", 14400, 1000, 1},
    {7, u"8 hrs", 28800, 1000, 1}, {8, u"12 hrs", 43200, 1000, 1}, {9, u"24 hrs", 86400, 1000, 1},
    {10, u"48 hrs", 172800, 1000, 1}, {11, u"72 hrs", 259200, 1000, 1}, {12, u"1 week", 604800, 1000, 1},
    {13, u"2 weeks", 1209600, 1000, 1}, {14, u"3 weeks", 1814400, 1000, 1},
    {15, u"4 weeks", 2419200, 1000, 1}, {16, u"8 weeks", 4838400, 1000, 1}, {-1, u"", 0, 0, 0},
}};

const std::array<DurationStringRow, kDurationRows + 1> DurationStringTable{{
    {2155, 900}, {2157, 1800}, {2159, 3600}, {328, 7200}, {329, 10800}, {330, 14400}, {2042, 28800},
    {2126, 43200}, {2127, 86400}, {2128, 172800}, {2129, 259200}, {2130, 604800}, {2131, 1209600},
    {2132, 1814400}, {2144, 2419200}, {476, 4838400}, {0, 0},
}};

QString CustomPeriodText(std::int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    const std::int64_t parts[4] = {seconds / 86400, seconds / 3600 % 24, seconds / 60 % 60, seconds % 60};
    const QString units[4] = {QStringLiteral("d"), LoadResString(Str::k613_H), LoadResString(Str::k614_Min),
                              LoadResString(Str::k615_S)};
    QStringList values, names;
    for (int k = 0; k < 4; ++k) {
        if (parts[k] == 0)
            continue;
        values << (k == 0 ? QString::number(parts[k]) : QString::asprintf("%02lld", (long long)parts[k]));
        names << units[k];
    }
    if (values.isEmpty()) {
        // A rate below one second still gets a readable item.
        values << QStringLiteral("00");
        names << units[3];
    }
    return values.join(QLatin1Char(':')) + QStringLiteral(" (") + names.join(QLatin1Char(':'))
        + QLatin1Char(')');
}

namespace {

QDateTime Local(std::int64_t t) { return QDateTime::fromSecsSinceEpoch(t); }

} // namespace

CConfigPageRecording::CConfigPageRecording(QWidget *parent)
    : CConfigPage(IDD, QStringLiteral("Registro"), parent)
{
    auto *top = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    m_periodLabel = new QLabel(QStringLiteral("Periodo de almacena.:"), this);
    Name(m_periodLabel, IDC_PERIOD_LABEL);
    m_period = new QComboBox(this);
    Name(m_period, IDC_PERIOD);
    form->addRow(m_periodLabel, m_period);
    m_duration = new QComboBox(this);
    Name(m_duration, IDC_DURATION);
    form->addRow(QStringLiteral("Duración:"), m_duration);
    // Dates in the user's order with the whole year.
    const QString dateFormat = ShortDateFormat(NumberLocale::Current());
    m_startDate = new QDateEdit(this);
    Name(m_startDate, IDC_START_DATE);
    m_startTime = new QTimeEdit(this);
    Name(m_startTime, IDC_START_TIME);
    m_startTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    m_endDate = new QDateEdit(this);
    Name(m_endDate, IDC_END_DATE);
    m_endTime = new QTimeEdit(this);
    Name(m_endTime, IDC_END_TIME);
    m_endTime->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    for (QDateEdit *d : {m_startDate, m_endDate}) {
        d->setLocale(NumberLocale::Current());
        d->setDisplayFormat(dateFormat);
    }
    form->addRow(QStringLiteral("Fecha de inicio:"), m_startDate);
    form->addRow(QStringLiteral("Hora de inicio:"), m_startTime);
    form->addRow(QStringLiteral("Fecha de fin:"), m_endDate);
    form->addRow(QStringLiteral("Hora de fin:"), m_endTime);

    m_schedule = new QCheckBox(QStringLiteral("Planificar un registro"), this);
    Name(m_schedule, IDC_SCHEDULE);
    m_startNow = new QCheckBox(QStringLiteral("Iniciar un registro inmediato"), this);
    Name(m_startNow, IDC_START_NOW);
    m_restore = new QPushButton(QStringLiteral("Restaurar la fecha y la hora"), this);
    Name(m_restore, IDC_RESTORE);
    m_cancelRec = new QPushButton(QStringLiteral("Cancelar el registro"), this);
    Name(m_cancelRec, IDC_CANCEL_REC);
    // Left: when the recording runs and how it starts.
    auto *when = new QVBoxLayout;
    when->addLayout(form);
    when->addWidget(m_schedule);
    when->addWidget(m_startNow);
    auto *timeButtons = new QHBoxLayout;
    timeButtons->addWidget(m_restore);
    timeButtons->addWidget(m_cancelRec);
    timeButtons->addStretch(1);
    when->addLayout(timeButtons);
    when->addStretch(1);

    auto radioBox = [this](const QString &title, int boxId, QButtonGroup *&group,
                           std::initializer_list<std::pair<int, const char16_t *>> radios) {
        auto *box = new QGroupBox(title, this);
        Name(box, boxId);
        auto *l = new QHBoxLayout(box);
        group = new QButtonGroup(this);
        int k = 0;
        for (const auto &r : radios) {
            auto *b = new QRadioButton(QString::fromUtf16(r.second), box);
            Name(b, r.first);
            group->addButton(b, k++);
            l->addWidget(b);
        }
        l->addStretch(1);
        return box;
    };
    // Right: the modes and the memory the set-up needs.
    auto *modes = new QVBoxLayout;
    modes->addWidget(radioBox(QStringLiteral("Modo de inicio"), IDC_START_MODE_GROUP, m_startGroup,
                              {{IDC_START_NORMAL, u"Normal"}, {IDC_START_SYNC, u"Sincrónico"}}));
    modes->addWidget(radioBox(QStringLiteral("Modo de registro"), IDC_MODE_GROUP, m_modeGroup,
                              {{IDC_MODE_STARTSTOP, u"Comenzar/Parar"}, {IDC_MODE_FIFO, u"FIFO"},
                               {IDC_MODE_XRM, u"XRM"}, {IDC_MODE_ALARM, u"Alarma"}}));
    // Each figure under its own caption: the values never take the captions' place.
    auto *memBox = new QGroupBox(LoadResString(Str::k250_Memoria), this);
    auto *mem = new QGridLayout(memBox);
    m_total = new QLabel(memBox);
    Name(m_total, IDC_MEM_TOTAL);
    m_free = new QLabel(memBox);
    Name(m_free, IDC_MEM_FREE);
    m_needed = new QLabel(memBox);
    Name(m_needed, IDC_MEM_NEEDED);
    const char16_t *const captions[3] = {u"Total", u"Disponible", u"Necesaria"};
    QLabel *const values[3] = {m_total, m_free, m_needed};
    for (int k = 0; k < 3; ++k) {
        mem->addWidget(new QLabel(QString::fromUtf16(captions[k]), memBox), 0, k);
        mem->addWidget(values[k], 1, k);
        mem->setColumnStretch(k, 1);
    }
    modes->addWidget(memBox);
    modes->addStretch(1);

    auto *upper = new QHBoxLayout;
    upper->addLayout(when, 1);
    upper->addLayout(modes, 1);
    top->addLayout(upper);

    // Below: the channels, and the recording and range of the one selected.
    auto *row = new QHBoxLayout;
    m_list = new CChannelListBox(this);
    Name(m_list, IDC_LIST);
    row->addWidget(m_list, 1);
    auto *right = new QVBoxLayout;
    m_enabledCheck = new QCheckBox(QStringLiteral("Activado"), this);
    Name(m_enabledCheck, IDC_ENABLED);
    right->addWidget(m_enabledCheck);
    m_rangeBox = new QGroupBox(QStringLiteral("Canal"), this);
    Name(m_rangeBox, IDC_RANGE_GROUP);
    auto *rl = new QVBoxLayout(m_rangeBox);
    m_rangeGroup = new QButtonGroup(this);
    for (int k = 0; k < 6; ++k) {
        auto *b = new QRadioButton(QStringLiteral("Ganancia %1").arg(k + 1), m_rangeBox);
        Name(b, IDC_RANGE0 + k);
        m_rangeGroup->addButton(b, k);
        rl->addWidget(b);
    }
    right->addWidget(m_rangeBox);
    right->addStretch(1);
    row->addLayout(right, 1);
    top->addLayout(row, 1);
    AddFileButtons(top);

    connect(m_period, &QComboBox::activated, this, [this] { OnPeriodSelChange(); });
    connect(m_duration, &QComboBox::activated, this, [this] { OnDurationSelChange(); });
    connect(m_startDate, &QDateEdit::dateChanged, this, [this] { if (!m_showing) OnStartChanged(); });
    connect(m_startTime, &QTimeEdit::timeChanged, this, [this] { if (!m_showing) OnStartChanged(); });
    connect(m_endDate, &QDateEdit::dateChanged, this, [this] { if (!m_showing) OnEndChanged(); });
    connect(m_endTime, &QTimeEdit::timeChanged, this, [this] { if (!m_showing) OnEndChanged(); });
    connect(m_schedule, &QCheckBox::clicked, this, [this] { OnScheduleClick(); });
    connect(m_startNow, &QCheckBox::clicked, this, [this] { OnStartNowClick(); });
    connect(m_restore, &QPushButton::clicked, this, [this] { OnRestore(); });
    connect(m_cancelRec, &QPushButton::clicked, this, [this] {
        if (m_pSheet)
            m_pSheet->StopOrCancelRecording();
    });
    connect(m_modeGroup, &QButtonGroup::idClicked, this, [this] { OnModeClick(); });
    connect(m_list, &QListWidget::currentRowChanged, this, [this] { if (!m_showing) OnChannelSelChange(); });
    connect(m_enabledCheck, &QCheckBox::clicked, this, [this] { OnEnabledClick(); });
    connect(m_rangeGroup, &QButtonGroup::idClicked, this, [this](int k) { OnRangeButton(k); });
}

void CConfigPageRecording::OnInitDialog()
{
    m_bInitialised = 1;
    m_list->clear();
    UpdateFromConfig();
    if (!m_pConfig)
        return;
    const int modes = m_pConfig->ModelRow.words[kWordRecordingModes];
    m_modeGroup->button(0)->setEnabled(modes & 1);
    m_modeGroup->button(1)->setEnabled(modes & 2);
    m_modeGroup->button(2)->setEnabled(modes & 4);
    m_modeGroup->button(3)->setEnabled((modes & 8) && m_pConfig->FirmwareVersion >= kAlarmFirmware);
    if (m_pConfig->ModelRow.words[kWordEventModel] == 1)
        m_periodLabel->setText(LoadResString(Str::k215_PeriodoMuestreo));
    EnableStartTimeControls();
    ShowValues();
}

void CConfigPageRecording::UpdateFromConfig()
{
    if (!m_bInitialised || !m_pConfig)
        return;
    CInstConfig &cfg = *m_pConfig;
    m_range = cfg.InputGainChannel[0];
    m_showing = true;
    if (m_pSheet)
        m_pSheet->FillChannelList(m_list);
    m_list->setCurrentRow(m_list->count() > 0 ? 0 : -1);
    m_showing = false;
    m_rateWhole = cfg.FunctionTable.StorageRateWholePart;
    m_rateFract = cfg.FunctionTable.StorageRateFractPart;
    IConfigSheetLink *link = m_pSheet ? m_pSheet->Link() : nullptr;
    m_cancelRec->setVisible(cfg.IsRecordingActive()
                            || (link && link->GetRecordingStartTime() > cfg.InstrumentClock));

    const std::int64_t duration = cfg.RecordingEndTime - cfg.RecordingStartTime;
    m_bCustomDuration = 0;
    m_duration->clear();
    int durationRow = -1;
    for (int k = 0; k < kDurationRows; ++k) {
        m_duration->addItem(QString::fromUtf16(DurationTable[std::size_t(k)].text));
        if (DurationTable[std::size_t(k)].seconds == duration && durationRow < 0)
            durationRow = k;
    }
    if (durationRow >= 0)
        m_duration->setCurrentIndex(durationRow);
    else
        FillDurationListCustom(duration);
    FillStoragePeriodList();

    const std::int64_t start = cfg.InstrumentClock + 300;
    SetStartPickers(start);
    SetEndPickers(start + duration);
    m_startMode = cfg.RecordingStartMode;
    const int modes = cfg.ModelRow.words[kWordRecordingModes];
    m_recMode = cfg.RecordingMode;
    if ((m_recMode >= 1 && !(modes & 2)) || (m_recMode >= 2 && !(modes & 4)) || (m_recMode >= 3 && !(modes & 8)))
        m_recMode = 0;
    m_selected = std::max(0, m_list->currentRow());
    m_enabled = m_selected < int(cfg.FunctionTable.Channels.size())
        ? cfg.FunctionTable.Channels[std::size_t(m_selected)].Enabled : 1;
    SetupRangeButtons();
    ShowMemoryFigures();
    if (isEnabled())
        ShowValues();
}

void CConfigPageRecording::FillStoragePeriodList()
{
    if (!m_pConfig)
        return;
    m_period->clear();
    const InstModelType &model = m_pConfig->ModelRow;
    const int minimum = model.modelId != 0 ? model.words[kWordMinStoragePeriod] : kDefaultMinStoragePeriod;
    const int whole = m_pConfig->FunctionTable.StorageRateWholePart;
    const int fract = m_pConfig->FunctionTable.StorageRateFractPart;
    int selected = -1;
    for (int k = 0; k < kStoragePeriodRows; ++k) {
        const auto &row = StoragePeriodTable[std::size_t(k)];
        if (std::int64_t(row.whole) * 65536 + row.fraction < minimum)
            continue;
        m_period->addItem(QString::fromUtf16(row.text), k);
        if (row.whole == whole && row.fraction == fract)
            selected = m_period->count() - 1;
    }
    if (selected >= 0) {
        m_period->setCurrentIndex(selected);
        const auto &row = StoragePeriodTable[std::size_t(m_period->itemData(selected).toInt())];
        m_rateWhole = row.whole;
        m_rateFract = row.fraction;
    } else {
        m_customWhole = whole;
        m_customFract = fract;
        AddCustomPeriodItem(whole, m_period);
        m_rateWhole = whole;
        m_rateFract = fract;
    }
    ShowMemoryFigures();
}

void CConfigPageRecording::AddCustomPeriodItem(std::int64_t seconds, QComboBox *list)
{
    list->addItem(CustomPeriodText(seconds), -1);
    list->setCurrentIndex(list->count() - 1);
}

void CConfigPageRecording::FillDurationListCustom(std::int64_t seconds)
{
    m_bCustomDuration = 1;
    m_duration->clear();
    for (int k = 0; k < kDurationRows; ++k)
        m_duration->addItem(LoadResString(DurationStringTable[std::size_t(k)].stringId));
    if (seconds <= 0) {
        m_duration->addItem(QStringLiteral("---"));
    } else {
        m_customDuration = seconds;
        m_duration->addItem(CustomPeriodText(seconds));
    }
    m_duration->setCurrentIndex(m_duration->count() - 1);
}

void CConfigPageRecording::ShowMemoryFigures()
{
    if (!m_pConfig)
        return;
    m_pConfig->SetStorageRate(m_rateWhole, m_rateFract);
    int freeBytes = 0, needed = 0, total = 0, page = 0;
    if (m_pConfig->IdentityRegs.size() > std::size_t(RegisterMap::Dir::EstimateB))
        m_pConfig->EstimateMemoryUse(freeBytes, needed, total, page);
    if (m_recMode > 0 && needed > freeBytes)
        needed = std::max(freeBytes, 2 * page);
    m_memTotal = total;
    m_memFree = freeBytes;
    m_memNeeded = needed;
    m_total->setText(FormatByteSize(std::uint64_t(std::max(0, total))));
    m_free->setText(FormatByteSize(std::uint64_t(std::max(0, freeBytes))));
    m_needed->setText(FormatByteSize(std::uint64_t(std::max(0, needed))));
}

void CConfigPageRecording::SetupRangeButtons()
{
    m_rangeFlags.fill(0);
    for (auto &l : m_rangeLabels)
        l.clear();
    if (!m_pConfig)
        return;
    const int c = m_selected;
    for (const auto &row : GetRangeOptions(c, m_pConfig->InstrumentModel, kRangeOptionRange)) {
        const int k = int(row.value);
        if (k < 0 || k > 5)
            continue;
        m_rangeFlags[std::size_t(k)] = 1;
        m_rangeLabels[std::size_t(k)] = QString::fromUtf16(row.label);
    }
    const int gain = c >= 0 && c < CInstConfig::kInputs ? m_pConfig->InputGainChannel[std::size_t(c)] : -1;
    m_range = gain >= 0 && gain <= 5 && m_rangeFlags[std::size_t(gain)] ? gain : -1;
    bool any = false;
    for (int k = 0; k < 6; ++k) {
        QAbstractButton *b = m_rangeGroup->button(k);
        b->setEnabled(m_rangeFlags[std::size_t(k)]);
        b->setVisible(m_rangeFlags[std::size_t(k)]);
        if (m_rangeFlags[std::size_t(k)])
            b->setText(m_rangeLabels[std::size_t(k)]);
        any = any || m_rangeFlags[std::size_t(k)];
    }
    m_rangeBox->setVisible(any);
    m_rangeGroup->setExclusive(false);
    for (int k = 0; k < 6; ++k)
        m_rangeGroup->button(k)->setChecked(k == m_range);
    m_rangeGroup->setExclusive(true);
}

std::int64_t CConfigPageRecording::PickerStart() const
{
    const std::int64_t date = QDateTime(m_startDate->date(), QTime(0, 0)).toSecsSinceEpoch();
    const std::int64_t time = QDateTime(m_startDate->date(), m_startTime->time()).toSecsSinceEpoch();
    return CombineDateAndTime(date, time).value_or(time);
}

std::int64_t CConfigPageRecording::PickerEnd() const
{
    const std::int64_t date = QDateTime(m_endDate->date(), QTime(0, 0)).toSecsSinceEpoch();
    const std::int64_t time = QDateTime(m_endDate->date(), m_endTime->time()).toSecsSinceEpoch();
    return CombineDateAndTime(date, time).value_or(time);
}

void CConfigPageRecording::SetStartPickers(std::int64_t t)
{
    const bool was = m_showing;
    m_showing = true;
    const QDateTime d = Local(t);
    m_startDate->setDate(d.date());
    m_startTime->setTime(d.time());
    m_showing = was;
}

void CConfigPageRecording::SetEndPickers(std::int64_t t)
{
    const bool was = m_showing;
    m_showing = true;
    const QDateTime d = Local(t);
    m_endDate->setDate(d.date());
    m_endTime->setTime(d.time());
    m_showing = was;
}

bool CConfigPageRecording::ReadControls()
{
    if (m_startGroup->checkedId() >= 0)
        m_startMode = m_startGroup->checkedId();
    if (m_modeGroup->checkedId() >= 0)
        m_recMode = m_modeGroup->checkedId();
    m_range = m_rangeGroup->checkedId();
    m_enabled = m_enabledCheck->isChecked() ? 1 : 0;
    m_bStartNow = m_startNow->isChecked() ? 1 : 0;
    m_bSchedule = m_schedule->isChecked() ? 1 : 0;
    return true;
}

void CConfigPageRecording::ShowValues()
{
    const bool was = m_showing;
    m_showing = true;
    if (QAbstractButton *b = m_startGroup->button(m_startMode))
        b->setChecked(true);
    if (QAbstractButton *b = m_modeGroup->button(m_recMode))
        b->setChecked(true);
    m_rangeGroup->setExclusive(false);
    for (int k = 0; k < 6; ++k)
        m_rangeGroup->button(k)->setChecked(k == m_range);
    m_rangeGroup->setExclusive(true);
    m_enabledCheck->setChecked(m_enabled != 0);
    m_startNow->setChecked(m_bStartNow != 0);
    m_schedule->setChecked(m_bSchedule != 0);
    m_showing = was;
}

void CConfigPageRecording::EnableStartTimeControls()
{
    const bool on = m_bSchedule && !m_bStartNow;
    for (QWidget *w : {static_cast<QWidget *>(m_startDate), static_cast<QWidget *>(m_startTime),
                       static_cast<QWidget *>(m_endDate), static_cast<QWidget *>(m_endTime),
                       static_cast<QWidget *>(m_restore)})
        w->setEnabled(on);
}

void CConfigPageRecording::CommitToConfig(int)
{
    if (!m_bInitialised || !m_pConfig || !ReadControls())
        return;
    CInstConfig &cfg = *m_pConfig;
    cfg.RecordingStartMode = m_startMode;
    cfg.RecordingMode = m_recMode;
    cfg.SetStorageRate(m_rateWhole, m_rateFract);
    if (m_bSchedule) {
        cfg.RecordingStartTime = PickerStart();
        cfg.RecordingEndTime = PickerEnd();
    } else if (m_bStartNow) {
        const std::int32_t d = std::int32_t(PickerEnd() - PickerStart());
        const std::int64_t start = CInstConfig::Now() + cfg.ClockOffset + 15;
        cfg.RecordingStartTime = start;
        cfg.RecordingEndTime = start + d;
        SetStartPickers(start);
        SetEndPickers(start + d);
    } else {
        const std::int32_t d = std::int32_t(cfg.RecordingEndTime - cfg.RecordingStartTime);
        const std::int64_t start = CInstConfig::LoggerEpoch();
        cfg.RecordingStartTime = start;
        cfg.RecordingEndTime = start + d;
        SetStartPickers(start);
        SetEndPickers(start + d);
    }
    cfg.UpdateLinearity();
}

void CConfigPageRecording::OnPeriodSelChange()
{
    const int item = m_period->currentIndex();
    const int row = m_period->itemData(item).toInt();
    if (row >= 0 && row < kStoragePeriodRows) {
        m_rateWhole = StoragePeriodTable[std::size_t(row)].whole;
        m_rateFract = StoragePeriodTable[std::size_t(row)].fraction;
    } else {
        m_rateWhole = m_customWhole;
        m_rateFract = m_customFract;
    }
    ShowMemoryFigures();
}

void CConfigPageRecording::OnDurationSelChange()
{
    if (!m_pConfig)
        return;
    ReadControls();
    const std::int64_t start = PickerStart();
    m_pConfig->RecordingStartTime = start;
    const int item = m_duration->currentIndex();
    std::int64_t seconds = 0;
    if (m_bCustomDuration && item == kDurationRows)
        seconds = m_customDuration;
    else if (item >= 0 && item < kDurationRows)
        seconds = DurationTable[std::size_t(item)].seconds;
    m_pConfig->RecordingEndTime = start + seconds;
    SetEndPickers(start + seconds);
    ShowMemoryFigures();
    ShowValues();
    FillStoragePeriodList();
}

void CConfigPageRecording::OnStartChanged()
{
    if (!m_pConfig)
        return;
    ReadControls();
    m_pConfig->RecordingStartTime = PickerStart();
    m_pConfig->RecordingEndTime = PickerEnd();
    FillDurationListCustom(m_pConfig->RecordingEndTime - m_pConfig->RecordingStartTime);
    FillStoragePeriodList();
    ShowMemoryFigures();
    ShowValues();
}

void CConfigPageRecording::OnEndChanged() { OnStartChanged(); }

void CConfigPageRecording::OnScheduleClick()
{
    ReadControls();
    if (m_bSchedule)
        m_bStartNow = 0;
    EnableStartTimeControls();
    ShowValues();
}

void CConfigPageRecording::OnStartNowClick()
{
    ReadControls();
    if (m_bStartNow)
        m_bSchedule = 0;
    EnableStartTimeControls();
    ShowValues();
}

void CConfigPageRecording::OnRestore()
{
    ReadControls();
    const std::int64_t t = CInstConfig::Now() + 60;
    const int item = m_duration->currentIndex();
    std::int64_t seconds = 0;
    if (m_bCustomDuration && item == kDurationRows)
        seconds = m_customDuration;
    else if (item >= 0 && item < kDurationRows)
        seconds = DurationStringTable[std::size_t(item)].seconds;
    SetStartPickers(t);
    SetEndPickers(t + seconds);
    ShowMemoryFigures();
    ShowValues();
    FillStoragePeriodList();
}

void CConfigPageRecording::OnModeClick()
{
    ReadControls();
    ShowMemoryFigures();
    ShowValues();
}

void CConfigPageRecording::OnChannelSelChange()
{
    if (!m_pConfig)
        return;
    ReadControls();
    m_selected = std::max(0, m_list->currentRow());
    SetupRangeButtons();
    m_enabled = m_selected < int(m_pConfig->FunctionTable.Channels.size())
        ? m_pConfig->FunctionTable.Channels[std::size_t(m_selected)].Enabled : 1;
    ShowValues();
}

void CConfigPageRecording::OnEnabledClick()
{
    if (!m_pConfig)
        return;
    ReadControls();
    auto &rows = m_pConfig->FunctionTable.Channels;
    if (m_selected >= 0 && m_selected < int(rows.size())) {
        rows[std::size_t(m_selected)].Enabled = m_enabled;
        if (m_pConfig->CountEnabledChannels() == 0) {
            AppMessageBoxId(Str::k216_MenosCanalDebe, MB_OK);
            rows[std::size_t(m_selected)].Enabled = 1;
            m_enabled = 1;
        }
    }
    m_showing = true;
    if (m_pSheet)
        m_pSheet->FillChannelList(m_list);
    m_list->setCurrentRow(m_selected);
    m_showing = false;
    ShowMemoryFigures();
    ShowValues();
}

void CConfigPageRecording::OnRangeButton(int k)
{
    if (!m_pConfig || m_selected < 0 || m_selected >= CInstConfig::kInputs)
        return;
    if (m_pConfig->InputGainChannel[std::size_t(m_selected)] == k)
        return;
    // What the change does to the alarms and scales is InputRangeChange's; the other pages show it.
    CConfigPageAlarms *alarms = m_pSheet ? m_pSheet->m_pageAlarms : nullptr;
    if (alarms)
        alarms->OnInputRangeChanged();
    bool resetScales = false;
    const int keep = ConfirmScalesReset(resetScales);
    InputRangeChange::Apply(*m_pConfig, m_selected, k, resetScales);
    m_range = k;
    if (CConfigPageChannel *channel = m_pSheet ? m_pSheet->m_pageChannel : nullptr)
        channel->OnInputRangeChanged(keep);
    m_showing = true;
    if (m_pSheet)
        m_pSheet->FillChannelList(m_list);
    m_list->setCurrentRow(m_selected);
    m_showing = false;
    ShowValues();
}

int CConfigPageRecording::ConfirmScalesReset(bool &resetScales)
{
    resetScales = false;
    CConfigPageChannel *channel = m_pSheet ? m_pSheet->m_pageChannel : nullptr;
    if (!channel || !m_pConfig || !InputRangeChange::HasScales(*m_pConfig))
        return 0;
    if (!InputRangeChange::ScalesDiffer(channel->EditedScales()))
        return 0;
    if (AppMessageBoxId(Str::k233_EsteCambioAfectara, MB_YESNO | MB_ICONSTOP) != IDYES)
        return 1;
    resetScales = true;
    return 0;
}
